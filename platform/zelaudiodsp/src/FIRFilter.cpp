/*
 * Designs a linear-phase band-pass FIR filter and runs it in place over successive blocks.
 * GenerateFIRCoeffs takes the band edges as fractions of the sample rate, computes the taps,
 * clears the history and enables the filter; while disabled, Process leaves the data as it is.
 * history_ holds the last order_ input samples followed by room for one chunk, which lets blocks
 * of any length join without a seam.
 */
#include "zelaudiodsp/FIRFilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace dsp {
namespace {

// Eight floats handled as one value. They are loaded and stored with memcpy because the sample
// addresses need not be 32-byte aligned.
typedef float Float8 __attribute__((vector_size(32)));

// acc[i] = sum_k taps[k] x[i + k] for m outputs, every sum in tap order: 32 outputs at a time
// in four vector registers that stay put over all taps, the rest one by one.
inline __attribute__((always_inline)) void ConvolveBody(const float* taps, std::size_t count, const float* x,
                                                        float* acc, std::size_t m)
{
    std::size_t i = 0;
    // For m = 70 two passes cover 64 outputs and the loop below does the last 6. x must hold m +
    // count - 1 samples.
    for (; i + 32 <= m; i += 32) {
        Float8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
        const float* xi = x + i;
        for (std::size_t k = 0; k < count; ++k) {
            const float t = taps[k];
            const Float8 tv = {t, t, t, t, t, t, t, t};
            Float8 v0, v1, v2, v3;
            std::memcpy(&v0, xi + k, sizeof v0);
            std::memcpy(&v1, xi + k + 8, sizeof v1);
            std::memcpy(&v2, xi + k + 16, sizeof v2);
            std::memcpy(&v3, xi + k + 24, sizeof v3);
            a0 += tv * v0;
            a1 += tv * v1;
            a2 += tv * v2;
            a3 += tv * v3;
        }
        std::memcpy(acc + i, &a0, sizeof a0);
        std::memcpy(acc + i + 8, &a1, sizeof a1);
        std::memcpy(acc + i + 16, &a2, sizeof a2);
        std::memcpy(acc + i + 24, &a3, sizeof a3);
    }
    for (; i < m; ++i) {
        float sum = 0.0f;
        for (std::size_t k = 0; k < count; ++k) sum += taps[k] * x[i + k];
        acc[i] = sum;
    }
}

void ConvolveDefault(const float* taps, std::size_t count, const float* x, float* acc, std::size_t m)
{
    ConvolveBody(taps, count, x, acc, m);
}

// Forced inlining compiles the shared body anew for this target. The target names AVX2 without
// FMA, as fused multiply-adds would round differently from the default path.
__attribute__((target("avx2"))) void ConvolveAvx2(const float* taps, std::size_t count, const float* x, float* acc,
                                                  std::size_t m)
{
    ConvolveBody(taps, count, x, acc, m);
}

// The same products and sums in the same order either way, so the results are identical.
void Convolve(const float* taps, std::size_t count, const float* x, float* acc, std::size_t m)
{
    // Static, so the processor is queried only on the first call.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        ConvolveAvx2(taps, count, x, acc, m);
    else
        ConvolveDefault(taps, count, x, acc, m);
}

}  // namespace

FIRFilter::FIRFilter() { Reserve(kDefaultMaxOrder); }

// Reserving here lets GenerateFIRCoeffs assign any order up to maxOrder without allocating; a
// higher order still works but allocates.
void FIRFilter::Reserve(int maxOrder)
{
    const auto order = static_cast<std::size_t>(std::max(maxOrder, 0));
    taps_.reserve(order + 1);
    history_.reserve(order + kChunk);
}

bool FIRFilter::GenerateFIRCoeffs(double lowEdge, double highEdge, int order)
{
    // Invalid input switches off a filter that was running before, so the data then passes
    // unfiltered.
    if (!std::isfinite(lowEdge) || !std::isfinite(highEdge) || order < 0) {
        Disable();
        return false;
    }
    // An even order gives an odd number of taps with one in the centre: order 5 becomes 4, with 5
    // taps around index 2. The delay is then a whole order / 2 samples.
    order -= order % 2;
    const double lo = std::clamp(std::min(lowEdge, highEdge), 0.0, 0.5);
    const double hi = std::clamp(std::max(lowEdge, highEdge), 0.0, 0.5);
    const int half = order / 2;
    order_ = order;
    taps_.assign(static_cast<std::size_t>(order) + 1, 0.0f);
    history_.assign(static_cast<std::size_t>(order) + kChunk, 0.0f);

    // Ideal band-pass (difference of two low-passes) under a Hamming window.
    constexpr double kPi = std::numbers::pi;
    // At m = 0 the quotient would be 0 / 0, so its limit 2f is used: 0.2 for f = 0.1.
    auto lowPass = [](double f, int m) { return m == 0 ? 2.0 * f : std::sin(2.0 * kPi * f * m) / (kPi * m); };
    auto tap = [&](int n) {
        const int m = n - half;
        const double w = order > 0 ? 0.54 - 0.46 * std::cos(2.0 * kPi * n / order) : 1.0;
        // An upper edge at Nyquist is an exact unit impulse, which avoids rounding residue from
        // the sine. A lower edge of 0 subtracts nothing, so the band 0 to 0.5 is a pure delay.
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
    // The magnitude of the response at the band centre. When it is practically zero, as for two
    // equal edges, the scale of 0 makes all taps zero and the output silent instead of amplifying
    // rounding noise.
    const double gain = std::hypot(re, im);
    const double scale = gain > 1e-9 ? 1.0 / gain : 0.0;
    // The taps are symmetric, so the convolution's reversed order is the same order.
    for (int n = 0; n <= order; ++n) taps_[static_cast<std::size_t>(n)] = static_cast<float>(tap(n) * scale);
    enabled_ = true;
    return true;
}

// Taps and history stay as they are, and samples that pass while disabled do not enter the
// history.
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
        // The new samples go right behind the order past ones, so hist[order + i] is the current
        // input for output i, and the taps reach back from there to hist[i].
        std::copy(chunk, chunk + m, hist + order);
        Convolve(taps, order + 1, hist, acc, m);
        std::copy(acc, acc + m, chunk);
        // Moves the newest order samples to the front for the next chunk: with order 4 and m = 2,
        // samples 2 to 5 go to 0 to 3. The ranges may overlap, which a forward copy allows because
        // the destination starts before the source.
        std::copy(hist + m, hist + m + order, hist);
        done += static_cast<int>(m);
    }
}

}  // namespace dsp
