#include "zelaudiodsp/CBezier.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace dsp {
namespace {

TEST(CBezier, PassesThroughEveryPointAndHoldsTheEnds)
{
    const std::vector<double> xy{-100, -100, -40, -30, -20, -18, 0, -6};
    CBezier curve;
    EXPECT_TRUE(curve.SetPoints(4, xy.data()));
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(curve.GetBezier(xy[2 * i]), xy[2 * i + 1], 1e-5) << "point " << i;
    EXPECT_FLOAT_EQ(curve.GetBezier(-150.0), -100.0f);
    EXPECT_FLOAT_EQ(curve.GetBezier(10.0), -6.0f);
    EXPECT_FLOAT_EQ(curve.GetBezier(std::nan("")), -100.0f);
}

TEST(CBezier, NeverOvershootsAndStaysMonotoneBetweenPoints)
{
    // Rising, flat, falling and steep stretches: every segment stays between its end values,
    // and the curve rises wherever the points rise.
    const std::vector<double> xy{-100, -100, -60, -90, -55, -10, -30, -10, -20, -40, 0, 0};
    CBezier curve;
    ASSERT_TRUE(curve.SetPoints(6, xy.data()));
    for (std::size_t s = 0; s + 1 < 6; ++s) {
        const double x0 = xy[2 * s], y0 = xy[2 * s + 1], x1 = xy[2 * s + 2], y1 = xy[2 * s + 3];
        double previous = y0;
        for (int k = 0; k <= 200; ++k) {
            const double x = x0 + (x1 - x0) * k / 200.0;
            const double y = curve.GetBezier(x);
            EXPECT_GE(y, std::min(y0, y1) - 1e-5) << "segment " << s << " x " << x;
            EXPECT_LE(y, std::max(y0, y1) + 1e-5) << "segment " << s << " x " << x;
            if (y1 > y0) {
                EXPECT_GE(y, previous - 1e-5);
            } else if (y1 < y0) {
                EXPECT_LE(y, previous + 1e-5);
            } else {
                EXPECT_NEAR(y, y0, 1e-5);
            }
            previous = y;
        }
    }
}

TEST(CBezier, IsSmoothWhereStraightSegmentsBend)
{
    // A knee: the spline's slope changes gradually through the middle point.
    const std::vector<double> xy{-100, -100, -20, -20, 0, -15};
    CBezier curve;
    curve.SetPoints(3, xy.data());
    const double h = 0.01;
    const double left = (curve.GetBezier(-20.0) - curve.GetBezier(-20.0 - h)) / h;
    const double right = (curve.GetBezier(-20.0 + h) - curve.GetBezier(-20.0)) / h;
    EXPECT_NEAR(left, right, 0.05);
}

TEST(CBezier, DegenerateInputsGiveDefinedValues)
{
    CBezier curve;
    EXPECT_FLOAT_EQ(curve.GetBezier(-3.0), 0.0f);  // no points
    EXPECT_FALSE(curve.SetPoints(0, nullptr));
    const std::vector<double> one{-50, -12};
    EXPECT_TRUE(curve.SetPoints(1, one.data()));
    EXPECT_FLOAT_EQ(curve.GetBezier(-80.0), -12.0f);
    EXPECT_FLOAT_EQ(curve.GetBezier(0.0), -12.0f);

    // Equal x: a step, no division by zero.
    const std::vector<double> step{-100, -100, -50, -80, -50, -20, 0, 0};
    EXPECT_TRUE(curve.SetPoints(4, step.data()));
    EXPECT_TRUE(std::isfinite(curve.GetBezier(-50.0)));
    EXPECT_NEAR(curve.GetBezier(-25.0), -10.0, 10.0);

    // A point that is not finite ends the list; too many points are cut to the maximum.
    const std::vector<double> bad{-100, -100, NAN, 0, 0, 0};
    EXPECT_FALSE(curve.SetPoints(3, bad.data()));
    EXPECT_EQ(curve.GetPointCount(), 1);
    std::vector<double> many(2 * 200);
    for (int i = 0; i < 200; ++i) many[2 * i] = many[2 * i + 1] = i;
    EXPECT_FALSE(curve.SetPoints(200, many.data()));
    EXPECT_EQ(curve.GetPointCount(), CBezier::kMaxPoints);
    EXPECT_NEAR(curve.GetBezier(64.5), 64.5, 1e-4);
}

}  // namespace
}  // namespace dsp
