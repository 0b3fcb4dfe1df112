#include "zelaudiodsp/CBezier.h"

#include <algorithm>
#include <cmath>

namespace dsp {

bool CBezier::SetPoints(int count, const double* xy)
{
    count_ = 0;
    if (count <= 0 || xy == nullptr) return false;
    const int wanted = std::min(count, kMaxPoints);
    int n = 0;
    for (; n < wanted; ++n) {
        const double x = xy[2 * n], y = xy[2 * n + 1];
        if (!std::isfinite(x) || !std::isfinite(y)) break;
        x_[static_cast<std::size_t>(n)] = n > 0 ? std::max(x, x_[static_cast<std::size_t>(n - 1)]) : x;
        y_[static_cast<std::size_t>(n)] = y;
    }
    count_ = n;

    // Fritsch-Carlson: secant slopes, their harmonic-style blend at inner points, zero at
    // extrema and flat stretches, then limited so that no segment overshoots.
    std::array<double, kMaxPoints> secant{};
    for (int i = 0; i + 1 < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        const double dx = x_[k + 1] - x_[k];
        secant[k] = dx > 0.0 ? (y_[k + 1] - y_[k]) / dx : 0.0;
    }
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (i == 0) slope_[k] = n > 1 ? secant[0] : 0.0;
        else if (i == n - 1) slope_[k] = secant[k - 1];
        else if (secant[k - 1] * secant[k] <= 0.0) slope_[k] = 0.0;
        else slope_[k] = 0.5 * (secant[k - 1] + secant[k]);
    }
    for (int i = 0; i + 1 < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (secant[k] == 0.0) {
            slope_[k] = 0.0;
            slope_[k + 1] = 0.0;
            continue;
        }
        const double a = slope_[k] / secant[k], b = slope_[k + 1] / secant[k];
        if (a < 0.0) slope_[k] = 0.0;
        if (b < 0.0) slope_[k + 1] = 0.0;
        const double h = a * a + b * b;
        if (h > 9.0) {
            const double t = 3.0 / std::sqrt(h);
            slope_[k] = t * a * secant[k];
            slope_[k + 1] = t * b * secant[k];
        }
    }
    return n == count;
}

float CBezier::GetBezier(double x) const
{
    const int n = count_;
    if (n == 0) return 0.0f;
    if (std::isnan(x) || x <= x_[0]) return static_cast<float>(y_[0]);
    const auto last = static_cast<std::size_t>(n - 1);
    if (x >= x_[last]) return static_cast<float>(y_[last]);

    // First point whose x is beyond x: the segment ends there.
    const auto* end = std::upper_bound(x_.data(), x_.data() + n, x);
    const auto b = static_cast<std::size_t>(end - x_.data());
    const std::size_t a = b - 1;
    const double dx = x_[b] - x_[a];
    if (dx <= 0.0) return static_cast<float>(y_[b]);

    // Cubic Bezier with control ordinates one third of a tangent step in from each end.
    const double t = (x - x_[a]) / dx;
    const double p0 = y_[a], p3 = y_[b];
    const double p1 = p0 + slope_[a] * dx / 3.0;
    const double p2 = p3 - slope_[b] * dx / 3.0;
    const double u = 1.0 - t;
    const double y = u * u * u * p0 + 3.0 * u * u * t * p1 + 3.0 * u * t * t * p2 + t * t * t * p3;
    // Rounding can leave the segment's range by an ulp; the curve never does.
    return static_cast<float>(std::clamp(y, std::min(p0, p3), std::max(p0, p3)));
}

}  // namespace dsp
