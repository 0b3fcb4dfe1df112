#include "zelaudiodsp/GainRamp.h"

#include <cmath>

namespace dsp {

GainRamp::GainRamp(float sampleRate, float initialGain, float rampTime) : current_(initialGain), target_(initialGain)
{
    const double samples = static_cast<double>(sampleRate) * static_cast<double>(rampTime);
    // Held inside a sane range before converting; NaN or a negative product gives one sample.
    length_ = samples >= 1.0 ? static_cast<int>(std::fmin(std::round(samples), 1e8)) : 1;
}

void GainRamp::SetTargetGain(float gain)
{
    if (gain == target_) return;
    target_ = gain;
    remaining_ = length_;
    step_ = (target_ - current_) / static_cast<float>(length_);
    if (!std::isfinite(step_)) {
        // A non-finite target (or start) is reached at once rather than smeared over the ramp.
        current_ = target_;
        remaining_ = 0;
        step_ = 0.0f;
    }
}

int GainRamp::Process(float* const* channels, std::size_t channelCount, int frames)
{
    if (frames <= 0) return 0;
    if (!channels) return -1;
    for (std::size_t c = 0; c < channelCount; ++c)
        if (!channels[c]) return -1;

    const auto n = static_cast<std::size_t>(frames);
    std::size_t i = 0;
    // Gliding part: the gain steps before each sample; the last step lands exactly on target.
    for (; i < n && remaining_ > 0; ++i) {
        --remaining_;
        current_ = remaining_ == 0 ? target_ : current_ + step_;
        for (std::size_t c = 0; c < channelCount; ++c) channels[c][i] *= current_;
    }
    if (i < n) {
        const float g = current_;
        for (std::size_t c = 0; c < channelCount; ++c) {
            float* p = channels[c];
            for (std::size_t k = i; k < n; ++k) p[k] *= g;
        }
    }
    return 0;
}

}  // namespace dsp
