/*
 * Draws a curve through control points as a blend of straight lines and a monotone cubic.
 * SetControlPoints works out one tangent per point in advance, and EvaluateSegment mixes in the
 * smoothing amount on each call, so changing the smoothing needs no new tangents. Evaluate finds
 * the segment for a single x and holds the end values outside the range. Render fills a table by
 * walking the segments in order, or through Evaluate when intervals are too few.
 */
#include "zelaudiodsp/utility/Spline.h"

#include <algorithm>
#include <cmath>

namespace dsp::utility {

Spline::Spline() = default;
Spline::~Spline() = default;

// The points must come in ascending x, because they are not sorted here and Evaluate runs a binary
// search on them. A null pointer counts as an empty list.
void Spline::SetControlPoints(const Point* points, unsigned count)
{
    points_.assign(points, points + (points ? count : 0u));
    const std::size_t n = points_.size();
    tangents_.assign(n, 0.0);
    if (n < 2) return;

    // Secant slopes; a segment without width is a step and counts as flat for its neighbours.
    zel::Vector<double> slope(n - 1, 0.0);
    zel::Vector<double> width(n - 1, 0.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        width[k] = double(points_[k + 1].x) - double(points_[k].x);
        if (width[k] > 0.0) slope[k] = (double(points_[k + 1].y) - double(points_[k].y)) / width[k];
    }
    // Monotone tangents: one-sided at the ends, a weighted harmonic mean of the neighbouring
    // slopes inside, 0 at a local extremum. This keeps every segment monotone.
    tangents_[0] = slope[0];
    tangents_[n - 1] = slope[n - 2];
    for (std::size_t k = 1; k + 1 < n; ++k) {
        const double s0 = slope[k - 1], s1 = slope[k];
        if (!(s0 * s1 > 0.0) || !(width[k - 1] > 0.0) || !(width[k] > 0.0)) {
            tangents_[k] = 0.0;
            continue;
        }
        const double w1 = 2.0 * width[k] + width[k - 1];
        const double w2 = width[k] + 2.0 * width[k - 1];
        // The mean leans towards the flatter side: equal widths with slopes 1 and 3 give 6 / (3 +
        // 1) = 1.5, not 2.
        tangents_[k] = (w1 + w2) / (w1 / s0 + w2 / s1);
    }
    if (!(width[0] > 0.0)) tangents_[0] = 0.0;
    if (!(width[n - 2] > 0.0)) tangents_[n - 1] = 0.0;
}

void Spline::SetSmoothing(float smoothing)
{
    smoothing_ = std::isnan(smoothing) ? 0.0f : std::clamp(smoothing, 0.0f, 1.0f);
}

double Spline::EvaluateSegment(std::size_t k, double x) const
{
    const double x0 = points_[k].x, x1 = points_[k + 1].x;
    const double y0 = points_[k].y, y1 = points_[k + 1].y;
    const double h = x1 - x0;
    if (!(h > 0.0)) return y0;
    const double t = std::clamp((x - x0) / h, 0.0, 1.0);
    const double linear = y0 + t * (y1 - y0);
    if (smoothing_ == 0.0f) return linear;
    const double u = 1.0 - t;
    const double cubic = (1.0 + 2.0 * t) * u * u * y0 + t * u * u * h * tangents_[k] + t * t * (3.0 - 2.0 * t) * y1 +
                         t * t * (t - 1.0) * h * tangents_[k + 1];
    const double y = linear + double(smoothing_) * (cubic - linear);
    return std::clamp(y, std::min(y0, y1), std::max(y0, y1));
}

double Spline::Evaluate(double x) const
{
    const std::size_t n = points_.size();
    if (n == 0) return 0.0;
    // Written as a negated comparison so that a NaN x also ends here and never reaches the search.
    if (n == 1 || !(x > double(points_[0].x))) return points_[0].y;
    if (x >= double(points_[n - 1].x)) return points_[n - 1].y;
    const auto it = std::upper_bound(points_.begin(), points_.end(), x,
                                     [](double value, const Point& p) { return value < double(p.x); });
    // The search stops at the first point beyond x, so on an inner step the later point wins: with
    // x values 0, 1, 1, 2 and x = 1, k is 2.
    const auto k = static_cast<std::size_t>(it - points_.begin()) - 1;
    return EvaluateSegment(std::min(k, n - 2), x);
}

// Writes count + 1 points, both ends included, so out needs that much room; an empty spline leaves
// it untouched.
void Spline::Render(Point* out, unsigned count) const
{
    const std::size_t n = points_.size();
    if (!out || n == 0) return;
    if (n == 1) {
        std::fill(out, out + std::size_t(count) + 1, points_[0]);
        return;
    }
    const std::size_t segments = n - 1;
    const double first = points_[0].x, last = points_[n - 1].x;
    const double span = last - first;

    if (count < segments || !(span > 0.0) || !std::isfinite(span)) {
        // Too few intervals to give every segment one: sample the range evenly.
        for (std::size_t j = 0; j <= count; ++j) {
            const double x = count ? first + span * double(j) / double(count) : first;
            out[j] = Point{float(x), float(Evaluate(x))};
        }
        return;
    }

    // Every control point gets a rendered index: its share of the x range, kept strictly
    // rising so that each segment has at least one interval and the corners are exact.
    std::size_t start = 0;
    for (std::size_t k = 0; k < segments; ++k) {
        std::size_t end = count;
        if (k + 1 < segments) {
            const double ideal = std::round(double(count) * ((double(points_[k + 1].x) - first) / span));
            const double lo = double(k + 1), hi = double(count - segments + k + 1);
            // The upper limit reserves one interval for each segment still to come. With count 10
            // and x values 0, 1, 2, 100, the ideal indices 0 and 0 are raised to 1 and 2, and the
            // last segment takes 2 to 10.
            end = std::size_t(std::clamp(std::isnan(ideal) ? lo : ideal, lo, hi));
            end = std::max(end, start + 1);
        }
        const double x0 = points_[k].x, x1 = points_[k + 1].x;
        const double steps = double(end - start);
        for (std::size_t j = start; j < end; ++j) {
            const double x = j == start ? x0 : x0 + (x1 - x0) * (double(j - start) / steps);
            out[j] = Point{float(x), float(EvaluateSegment(k, x))};
        }
        start = end;
    }
    out[count] = points_[n - 1];
}

}  // namespace dsp::utility
