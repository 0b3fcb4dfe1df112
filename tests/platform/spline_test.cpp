#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiodsp/utility/Spline.h"

namespace dsp::utility {
namespace {

using Point = Spline::Point;

std::vector<Point> Render(const std::vector<Point>& control, float smoothing, unsigned count)
{
    Spline spline;
    spline.SetControlPoints(control.data(), unsigned(control.size()));
    spline.SetSmoothing(smoothing);
    std::vector<Point> out(count + 1);
    spline.Render(out.data(), count);
    return out;
}

// The segment of the control polyline that holds x (the first when x is a shared corner).
std::size_t SegmentOf(const std::vector<Point>& control, float x)
{
    std::size_t k = 0;
    while (k + 2 < control.size() && x > control[k + 1].x) ++k;
    return k;
}

const std::vector<Point> kCurve = {{0, 250}, {44, 131}, {118, 117}, {148, 70}, {173, 46}, {250, 26}};

TEST(Spline, ZeroSmoothingRendersTheStraightSegmentsWithExactCorners)
{
    const auto out = Render(kCurve, 0.0f, 600);
    EXPECT_EQ(out.front(), kCurve.front());
    EXPECT_EQ(out.back(), kCurve.back());
    for (const auto& c : kCurve) EXPECT_NE(std::find(out.begin(), out.end(), c), out.end()) << c.x;
    for (std::size_t j = 1; j < out.size(); ++j) {
        ASSERT_GT(out[j].x, out[j - 1].x);
        const auto k = SegmentOf(kCurve, out[j].x);
        const Point a = kCurve[k], b = kCurve[k + 1];
        const double line = a.y + (double(out[j].x) - a.x) / (b.x - a.x) * (b.y - a.y);
        EXPECT_NEAR(out[j].y, line, 1e-3) << out[j].x;
    }
}

TEST(Spline, FullSmoothingIsSmoothMonotoneAndStaysInEachSegmentsRange)
{
    // Falling points: the curve must fall everywhere and never leave any segment's y range.
    const std::vector<Point> falling = {{0, 250}, {27, 134}, {91, 61}, {161, 39}, {165, 27}, {250, 0}};
    for (float smoothing : {0.3f, 1.0f}) {
        const auto out = Render(falling, smoothing, 1000);
        for (const auto& c : falling) EXPECT_NE(std::find(out.begin(), out.end(), c), out.end());
        for (std::size_t j = 1; j < out.size(); ++j) {
            ASSERT_GT(out[j].x, out[j - 1].x);
            EXPECT_LE(out[j].y, out[j - 1].y);
            const auto k = SegmentOf(falling, out[j].x);
            EXPECT_LE(out[j].y, std::max(falling[k].y, falling[k + 1].y));
            EXPECT_GE(out[j].y, std::min(falling[k].y, falling[k + 1].y));
        }
    }
    // At a smooth corner the slope changes little between neighbouring rendered intervals;
    // straight segments keep the full kink.
    auto kink = [&](float smoothing) {
        const auto out = Render(falling, smoothing, 1000);
        const auto at = std::find(out.begin(), out.end(), falling[2]) - out.begin();
        const double before = (out[at].y - out[at - 1].y) / (out[at].x - out[at - 1].x);
        const double after = (out[at + 1].y - out[at].y) / (out[at + 1].x - out[at].x);
        return std::fabs(after - before);
    };
    EXPECT_LT(kink(1.0f), 0.05 * kink(0.0f));
}

TEST(Spline, ExtremaAreNotOvershot)
{
    // A peak between two lower points: the smooth curve flattens at the peak instead of
    // rising above it.
    const std::vector<Point> peak = {{0, 250}, {100, 10}, {101, 240}, {250, 0}};
    const auto out = Render(peak, 1.0f, 800);
    for (const auto& p : out) {
        EXPECT_GE(p.y, 0.0f);
        EXPECT_LE(p.y, 250.0f);
    }
}

TEST(Spline, DegenerateInputsStayDefined)
{
    // Fewer intervals than segments: the range is sampled evenly.
    const auto coarse = Render(kCurve, 0.5f, 3);
    ASSERT_EQ(coarse.size(), 4u);
    EXPECT_FLOAT_EQ(coarse.front().x, 0.0f);
    EXPECT_FLOAT_EQ(coarse.back().x, 250.0f);
    // A vertical step keeps both of its y values.
    const std::vector<Point> step = {{0, 250}, {50, 250}, {50, 0}, {250, 0}};
    const auto out = Render(step, 1.0f, 400);
    EXPECT_NE(std::find(out.begin(), out.end(), Point{50, 250}), out.end());
    EXPECT_NE(std::find(out.begin(), out.end(), Point{50, 0}), out.end());
    // One point is repeated; none leaves the buffer as it was.
    const auto single = Render({{3, 4}}, 0.0f, 2);
    for (const auto& p : single) EXPECT_EQ(p, (Point{3, 4}));
    const auto none = Render({}, 0.0f, 2);
    for (const auto& p : none) EXPECT_EQ(p, (Point{0, 0}));
    Spline s;
    s.SetSmoothing(NAN);
    EXPECT_EQ(s.GetSmoothing(), 0.0f);
    s.SetSmoothing(7.0f);
    EXPECT_EQ(s.GetSmoothing(), 1.0f);
}

}  // namespace
}  // namespace dsp::utility
