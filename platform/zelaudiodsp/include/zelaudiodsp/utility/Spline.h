#pragma once
// A curve through a list of control points in rising x, rendered as a polyline for table
// building. Smoothing 0 gives the straight segments between the points; as it rises to 1 the
// curve blends towards a monotone cubic through the same points (Fritsch-Carlson tangents), so
// it never overshoots: within each segment it stays between the segment's two y values.
// Not for the processing path: SetControlPoints allocates.
#include "zelcore/allocator.h"
#include "zelcore/point.h"

namespace dsp::utility {

class Spline {
public:
    using Point = zel::PointT<float>;

    Spline();
    ~Spline();

    // Copies the points. Points whose x does not rise are kept as vertical steps.
    void SetControlPoints(const Point* points, unsigned count);
    // 0 (straight segments) to 1 (full cubic); values outside and NaN are clamped.
    void SetSmoothing(float smoothing);
    float GetSmoothing() const { return smoothing_; }

    // Fills out[0] to out[count] (count + 1 points) in rising x from the first control point
    // to the last. Every control point lands on a rendered point when count allows one
    // interval per segment; otherwise the x range is sampled evenly. Without control points
    // nothing is written; one control point is repeated.
    void Render(Point* out, unsigned count) const;

    // The curve's y at x; x outside the points' range gives the nearest end point's y.
    double Evaluate(double x) const;

private:
    double EvaluateSegment(std::size_t segment, double x) const;

    zel::Vector<Point> points_;
    zel::Vector<double> tangents_;
    float smoothing_ = 0.0f;
};

}  // namespace dsp::utility
