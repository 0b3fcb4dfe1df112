/*
 * Adds new overtones to the treble of each channel in place. A high pass isolates the treble, a
 * curve bends it, and a second high pass cleans the difference before it is added to the untouched
 * input. Each channel owns two neighbouring filters, 2c before the curve and 2c + 1 after it.
 * Reset loads their coefficients as well as clearing them, so it has to follow every Design or
 * resize.
 */
#include "zelaudiodsp/mastering/HarmonicExciter.h"

#include <algorithm>
#include <cmath>

namespace dsp::HarmonicExciter {
namespace {

constexpr double kDriveCutoff = 2000.0;
constexpr double kHarmonicCutoff = 3000.0;

float Shape(unsigned mode, float x)
{
    switch (mode) {
    case 0:  // odd curve (unit slope at 0, like the others)
        return std::tanh(x);
    case 1:  // soft odd curve with a little asymmetry
        return x / (1.0f + std::fabs(x)) + 0.1f * x * x;
    default:  // asymmetric: even harmonics dominate
        return x >= 0.0f ? 1.0f - std::exp(-x) : -0.5f * (1.0f - std::exp(2.0f * x)) + 0.5f * x * x;
    }
}

}  // namespace

HarmonicExciter::HarmonicExciter(float sampleRate, int channels)
    : sampleRate_(sampleRate > 0.0f ? sampleRate : 44100.0f), channels_(static_cast<std::size_t>(std::max(channels, 0)))
{
    Design();
    filters_.assign(2 * channels_, filters::Biquad());
    Reset();
}

void HarmonicExciter::Design()
{
    drive_ = filters::DesignBiquad(filters::BiquadType::kHighPass, kDriveCutoff, sampleRate_, 0.70710678);
    harmonics_ = filters::DesignBiquad(filters::BiquadType::kHighPass, kHarmonicCutoff, sampleRate_, 0.70710678);
}

void HarmonicExciter::SetSampleRate(float rate)
{
    // The negated comparison also turns away NaN. An unchanged rate returns early and so keeps the
    // filter history.
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
    sampleRate_ = rate;
    Design();
    Reset();
}

void HarmonicExciter::SetChannelCount(int channels)
{
    channels_ = static_cast<std::size_t>(std::max(channels, 0));
    filters_.assign(2 * channels_, filters::Biquad());
    Reset();
}

void HarmonicExciter::SetMode(unsigned mode)
{
    // An unknown mode is ignored and the old one stays, with no clamping.
    if (mode <= 2) mode_.store(mode, std::memory_order_relaxed);
}

void HarmonicExciter::Reset()
{
    for (std::size_t c = 0; c < channels_; ++c) {
        filters_[2 * c].SetCoefficients(drive_);
        filters_[2 * c + 1].SetCoefficients(harmonics_);
        filters_[2 * c].Reset();
        filters_[2 * c + 1].Reset();
    }
}

void HarmonicExciter::ProcessInPlace(int frames, float* const* planes)
{
    const float amount = std::clamp(GetAmount(), 0.0f, 15.0f);
    const float mix = std::clamp(GetMixPercent(), 0.0f, 100.0f) * 0.01f;
    // NaN survives std::clamp but fails these comparisons, so it ends here too. The filters do not
    // advance on this path.
    if (frames <= 0 || !planes || !(amount > 0.0f) || !(mix > 0.0f)) return;
    // Read once, so a mode change from another thread takes effect at the next block.
    const unsigned mode = GetMode();
    const float drive = 1.0f + amount;              // into the curve
    // Amount 15 at full mix gives 0.5; amount 3 at 50 % gives 0.05.
    const float level = mix * amount / 15.0f * 0.5f; // harmonics back into the signal
    for (std::size_t c = 0; c < channels_; ++c) {
        float* x = planes[c];
        filters::Biquad& pre = filters_[2 * c];
        filters::Biquad& post = filters_[2 * c + 1];
        for (int i = 0; i < frames; ++i) {
            const float high = pre.ProcessSample(x[i]);
            // The curve minus its linear part leaves only the new overtones.
            const float added = Shape(mode, drive * high) / drive - high;
            x[i] += level * post.ProcessSample(added);
        }
    }
}

}  // namespace dsp::HarmonicExciter
