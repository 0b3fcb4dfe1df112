#pragma once
// A smooth curve through up to kMaxPoints (x, y) control points: piecewise cubic Bezier
// segments whose inner control points come from monotone (Fritsch-Carlson) tangents, so the
// curve passes through every point and never overshoots: within a segment it stays between
// the segment's two y values, and it is flat wherever neighbouring points have equal y.
// SetPoints and GetBezier allocate nothing and may run on the processing thread.
#include <array>
#include <cstddef>

#include "zelcore/refcounted.h"

namespace dsp {

class CBezier : public zel::RefCounted {
public:
    static constexpr int kMaxPoints = 128;

    CBezier() = default;
    ~CBezier() override = default;

    // count points as 2 x count doubles x0, y0, x1, y1, ... with x expected to rise. Points
    // beyond kMaxPoints are dropped; a point whose x or y is not finite ends the list there.
    // Points whose x falls below the previous one are treated as steps at the previous x.
    // Answers false when fewer than the given points were taken (or none were given).
    bool SetPoints(int count, const double* xy);
    int GetPointCount() const { return count_; }

    // The curve's y at x. Below the first point the first y, beyond the last point the last
    // y; a single point gives its y everywhere; no points give 0.
    float GetBezier(double x) const;

private:
    int count_ = 0;
    std::array<double, kMaxPoints> x_{}, y_{}, slope_{};
};

}  // namespace dsp
