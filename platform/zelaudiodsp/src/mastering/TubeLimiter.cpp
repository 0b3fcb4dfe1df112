#include "zelaudiodsp/mastering/TubeLimiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace dsp::TubeLimiter {
namespace {
constexpr double kLookAheadMs = 1.5;

// The loops of the passes that run in vector lanes, each built twice from one body (plain and
// AVX2): the same operations in the same order, none fused, so the same results either way.

// peak = max(peak, |x|), NaN samples leaving peak as it was.
inline __attribute__((always_inline)) void PeakBody(const float* x, double* peak, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) peak[i] = std::max(peak[i], std::fabs(double(x[i])));
}

// ceiling / scaled above the ceiling, else ceiling / ceiling = 1 exactly (ceiling > 0): the
// division needs no branch. A NaN product (an infinite drive times silence) is not above
// the ceiling: no reduction.
inline __attribute__((always_inline)) void NeedBody(const double* peak, double* need, std::size_t n, double drive,
                                                    double ceiling)
{
    for (std::size_t i = 0; i < n; ++i) {
        const double scaled = peak[i] * drive;
        const double g = ceiling / (scaled > ceiling ? scaled : ceiling);
        need[i] = g >= 0.0 ? g : 0.0;
    }
}

// y = delayed x gain, held within +-ceiling (a NaN as 0).
inline __attribute__((always_inline)) void GainBody(const float* delayed, const float* factor, float* y, std::size_t n,
                                                    float ceiling)
{
    for (std::size_t i = 0; i < n; ++i) {
        const float v = delayed[i] * factor[i];
        const float limited = v > 0.0f ? ceiling : (v < 0.0f ? -ceiling : 0.0f);
        y[i] = std::fabs(v) <= ceiling ? v : limited;
    }
}

// The gain applied: gain x drive in single precision.
inline __attribute__((always_inline)) void FactorBody(const double* gain, float* factor, std::size_t n, double drive)
{
    for (std::size_t i = 0; i < n; ++i) factor[i] = static_cast<float>(gain[i] * drive);
}

void FactorDefault(const double* gain, float* factor, std::size_t n, double drive) { FactorBody(gain, factor, n, drive); }
__attribute__((target("avx2"))) void FactorAvx2(const double* gain, float* factor, std::size_t n, double drive)
{
    FactorBody(gain, factor, n, drive);
}
void PeakDefault(const float* x, double* peak, std::size_t n) { PeakBody(x, peak, n); }
__attribute__((target("avx2"))) void PeakAvx2(const float* x, double* peak, std::size_t n) { PeakBody(x, peak, n); }
void NeedDefault(const double* peak, double* need, std::size_t n, double drive, double ceiling)
{
    NeedBody(peak, need, n, drive, ceiling);
}
__attribute__((target("avx2"))) void NeedAvx2(const double* peak, double* need, std::size_t n, double drive,
                                             double ceiling)
{
    NeedBody(peak, need, n, drive, ceiling);
}
void GainDefault(const float* delayed, const float* factor, float* y, std::size_t n, float ceiling)
{
    GainBody(delayed, factor, y, n, ceiling);
}
__attribute__((target("avx2"))) void GainAvx2(const float* delayed, const float* factor, float* y, std::size_t n,
                                             float ceiling)
{
    GainBody(delayed, factor, y, n, ceiling);
}

const bool kHaveAvx2 = __builtin_cpu_supports("avx2");
}  // namespace

TubeLimiter::TubeLimiter(int /*maxFrames*/, float sampleRate, int channels)
    : sampleRate_(sampleRate > 0.0f ? sampleRate : 44100.0f), channels_(static_cast<std::size_t>(std::max(channels, 0)))
{
    Allocate();
}

void TubeLimiter::SetSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
    sampleRate_ = rate;
    Allocate();
}

void TubeLimiter::SetChannelCount(int channels)
{
    channels_ = static_cast<std::size_t>(std::max(channels, 0));
    Allocate();
}

void TubeLimiter::Allocate()
{
    delay_ = static_cast<std::size_t>(std::lround(kLookAheadMs * 0.001 * sampleRate_));
    window_ = delay_ + 1;
    lines_.assign(channels_ * delay_, 0.0f);
    recent_.assign(channels_ * 3, 0.0f);
    blockNeeds_.assign(window_, 1.0);
    suffixMin_.assign(window_ + 1, 0.0);
    released_.assign(window_, 1.0);
    delayed_.assign(kChunk, 0.0f);
    Reset();
}

void TubeLimiter::Reset()
{
    std::fill(lines_.begin(), lines_.end(), 0.0f);
    std::fill(recent_.begin(), recent_.end(), 0.0f);
    std::fill(released_.begin(), released_.end(), 1.0);
    // No block before the first: its minima take no part.
    std::fill(suffixMin_.begin(), suffixMin_.end(), std::numeric_limits<double>::infinity());
    prefixMin_ = 1.0;
    sum_ = static_cast<double>(window_);
    envelope_ = 1.0;
    sinceExactSum_ = 0;
    minGain_ = 1.0f;
}

float TubeLimiter::GetGainReduction()
{
    const float g = minGain_;
    minGain_ = 1.0f;
    return 20.0f * std::log10(std::max(g, 1e-6f));
}

// In chunks of kChunk frames, three passes: the gain each frame needs (all channels), the
// held, released and averaged gain (the only serial part), then per channel the delay line
// and the gain. The sliding minimum over the window is van Herk's: time is cut into blocks
// of the window's length, and the minimum over the last window frames is the smaller of the
// running minimum since the current block began and the minimum of the previous block from
// the same position on (computed backwards once per block); no branch depends on the signal.
void TubeLimiter::Process(int frames, const float* const* in, float* const* out, zel::utility::Flags<std::uint64_t>)
{
    if (frames <= 0 || !in || !out || channels_ == 0) return;
    const float threshold = GetThreshold(), margin = GetMargin(), character = GetCharacter();
    const double drive = std::isfinite(threshold) && threshold != 0.0f ? std::pow(10.0, -double(threshold) / 20.0) : 1.0;
    const double ceiling =
        std::isfinite(margin) && margin < 0.0f ? std::pow(10.0, std::max(double(margin), -60.0) / 20.0) : 1.0;
    const float ceilingF = static_cast<float>(ceiling);
    const double releaseMs = 20.0 * std::pow(2.0, std::clamp(std::isfinite(character) ? double(character) : 0.0, 0.0, 10.0) / 2.0);
    const double release = 1.0 - std::exp(-1000.0 / (releaseMs * sampleRate_));
    const bool intersample = GetPreventIntersampleClips();
    const double inverseWindow = 1.0 / static_cast<double>(window_);
    const std::size_t window = window_, delay = delay_, channels = channels_;
    double* const blockNeeds = blockNeeds_.data();
    double* const suffixMin = suffixMin_.data();
    double* const released = released_.data();
    float minGain = minGain_;
    std::size_t since = sinceExactSum_;
    double envelope = envelope_, sum = sum_, prefixMin = prefixMin_;
    double need[kChunk];
    float factor[kChunk];

    for (std::size_t offset = 0; offset < static_cast<std::size_t>(frames);) {
        const std::size_t n = std::min<std::size_t>(kChunk, static_cast<std::size_t>(frames) - offset);

        // Needed gain of each frame's peak over all channels.
        double peak[kChunk];
        std::fill_n(peak, n, 0.0);
        if (intersample) {
            for (std::size_t i = 0; i < n; ++i)
                for (std::size_t c = 0; c < channels; ++c) {
                    const float x = in[c][offset + i];
                    float* r = recent_.data() + 3 * c;
                    const double mid = (-double(r[0]) + 9.0 * r[1] + 9.0 * r[2] - x) / 16.0;
                    const double p = std::max(std::fabs(double(x)), std::fabs(mid));
                    r[0] = r[1], r[1] = r[2], r[2] = x;
                    peak[i] = std::max(peak[i], p);
                }
        } else {
            for (std::size_t c = 0; c < channels; ++c) (kHaveAvx2 ? PeakAvx2 : PeakDefault)(in[c] + offset, peak, n);
        }
        (kHaveAvx2 ? NeedAvx2 : NeedDefault)(peak, need, n, drive, ceiling);

        // Held over the window, released towards 1 (never above what the window needs), then
        // the box average. since is the time modulo the window: the slot of the box and the
        // position in the current block of the minimum. In runs up to the end of a block, where
        // the box sum is recomputed exactly and the block's minima from each position on are
        // taken for the next block; the last frame of a block has its gain from the exact sum.
        double gains[kChunk];
        for (std::size_t i = 0; i < n;) {
            const std::size_t run = std::min(n - i, window - since);
            if (since == 0) prefixMin = std::numeric_limits<double>::infinity();
            for (std::size_t end = since + run; since < end; ++since, ++i) {
                const double g = need[i];
                blockNeeds[since] = g;
                prefixMin = std::min(prefixMin, g);
                const double held = std::min(suffixMin[since + 1], prefixMin);
                envelope = std::min(held, envelope + (1.0 - envelope) * release);
                sum += envelope - released[since];
                released[since] = envelope;
                gains[i] = std::min(1.0, sum * inverseWindow);
            }
            if (since == window) {
                sum = 0.0;
                for (std::size_t k = 0; k < window; ++k) sum += released[k];
                since = 0;
                suffixMin[window - 1] = blockNeeds[window - 1];
                for (std::size_t k = window - 1; k-- > 0;) suffixMin[k] = std::min(blockNeeds[k], suffixMin[k + 1]);
                gains[i - 1] = std::min(1.0, sum * inverseWindow);
            }
        }
        // The lowest gain in single precision: the conversion keeps the order, so the smallest
        // converted gain is the converted smallest.
        double lowest = 1.0;
        for (std::size_t i = 0; i < n; ++i) lowest = std::min(lowest, gains[i]);
        minGain = std::min(minGain, static_cast<float>(lowest));
        (kHaveAvx2 ? FactorAvx2 : FactorDefault)(gains, factor, n, drive);

        // The delayed samples (the line holds the last delay inputs, oldest first), the gain
        // and the clamp. The line is refilled before the output is written: in may be out.
        for (std::size_t c = 0; c < channels; ++c) {
            const float* x = in[c] + offset;
            float* y = out[c] + offset;
            float* line = lines_.data() + c * delay;
            const float* delayed = x;
            if (delay) {
                float* d = delayed_.data();
                if (n >= delay) {
                    std::memcpy(d, line, delay * sizeof(float));
                    std::memcpy(d + delay, x, (n - delay) * sizeof(float));
                    std::memcpy(line, x + (n - delay), delay * sizeof(float));
                } else {
                    std::memcpy(d, line, n * sizeof(float));
                    std::memmove(line, line + n, (delay - n) * sizeof(float));
                    std::memcpy(line + (delay - n), x, n * sizeof(float));
                }
                delayed = d;
            }
            (kHaveAvx2 ? GainAvx2 : GainDefault)(delayed, factor, y, n, ceilingF);
        }
        offset += n;
    }
    sinceExactSum_ = since;
    envelope_ = envelope;
    sum_ = sum;
    prefixMin_ = prefixMin;
    minGain_ = minGain;
}

}  // namespace dsp::TubeLimiter
