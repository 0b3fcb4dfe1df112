#include "zelaudiodsp/FIRFilter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp {

FIRFilter::FIRFilter() { Reserve(kDefaultMaxOrder); }

void FIRFilter::Reserve(int maxOrder)
{
    const auto order = static_cast<std::size_t>(std::max(maxOrder, 0));
    taps_.reserve(order + 1);
    history_.reserve(order + kChunk);
}

bool FIRFilter::GenerateFIRCoeffs(double lowEdge, double highEdge, int order)
{
    if (!std::isfinite(lowEdge) || !std::isfinite(highEdge) || order < 0) {
        Disable();
        return false;
    }
    order -= order % 2;
    const double lo = std::clamp(std::min(lowEdge, highEdge), 0.0, 0.5);
    const double hi = std::clamp(std::max(lowEdge, highEdge), 0.0, 0.5);
    const int half = order / 2;
    order_ = order;
    taps_.assign(static_cast<std::size_t>(order) + 1, 0.0f);
    history_.assign(static_cast<std::size_t>(order) + kChunk, 0.0f);

    // Ideal band-pass (difference of two low-passes) under a Hamming window.
    constexpr double kPi = std::numbers::pi;
    auto lowPass = [](double f, int m) { return m == 0 ? 2.0 * f : std::sin(2.0 * kPi * f * m) / (kPi * m); };
    auto tap = [&](int n) {
        const int m = n - half;
        const double w = order > 0 ? 0.54 - 0.46 * std::cos(2.0 * kPi * n / order) : 1.0;
        return w * ((hi >= 0.5 ? (m == 0 ? 1.0 : 0.0) : lowPass(hi, m)) - lowPass(lo, m));
    };
    // Unity gain at the band centre (DC for a low-pass, Nyquist for a high-pass).
    const double centre = lo <= 0.0 ? 0.0 : (hi >= 0.5 ? 0.5 : 0.5 * (lo + hi));
    double re = 0.0, im = 0.0;
    for (int n = 0; n <= order; ++n) {
        const double phase = 2.0 * kPi * centre * (n - half);
        const double h = tap(n);
        re += h * std::cos(phase);
        im += h * std::sin(phase);
    }
    const double gain = std::hypot(re, im);
    const double scale = gain > 1e-9 ? 1.0 / gain : 0.0;
    // The taps are symmetric, so the convolution's reversed order is the same order.
    for (int n = 0; n <= order; ++n) taps_[static_cast<std::size_t>(n)] = static_cast<float>(tap(n) * scale);
    enabled_ = true;
    return true;
}

void FIRFilter::Disable() { enabled_ = false; }

void FIRFilter::Reset() { std::fill(history_.begin(), history_.end(), 0.0f); }

void FIRFilter::Process(float* data, int count)
{
    if (!enabled_ || data == nullptr || count <= 0) return;
    const auto order = static_cast<std::size_t>(order_);
    const float* taps = taps_.data();
    float* hist = history_.data();
    float acc[kChunk];
    for (int done = 0; done < count;) {
        const auto m = static_cast<std::size_t>(std::min(kChunk, count - done));
        float* chunk = data + done;
        std::copy(chunk, chunk + m, hist + order);
        // out[i] = sum_k taps[k] hist[i + k]: tap by tap over the chunk, so the inner loop
        // runs over independent outputs and vectorises without reassociation.
        std::fill(acc, acc + m, 0.0f);
        for (std::size_t k = 0; k <= order; ++k) {
            const float t = taps[k];
            const float* x = hist + k;
            for (std::size_t i = 0; i < m; ++i) acc[i] += t * x[i];
        }
        std::copy(acc, acc + m, chunk);
        std::copy(hist + m, hist + m + order, hist);
        done += static_cast<int>(m);
    }
}

}  // namespace dsp
