/*
 * Resonant filter with one state-variable section per channel and a choice of low, high or band
 * output. Configure derives the Q and the level trims from the resonance, and ProcessChannel
 * applies them. The mode only selects an output, so changing it needs no redesign.
 */
#include "zelaudiodsp/guitar/Retro.h"

#include <cmath>

namespace dsp::guitarsuite::retro {

Retro::Retro(float sampleRate, const ChannelLayout& layout) : FilterModel(sampleRate, layout) { Initialise(); }

void Retro::SetMode(std::uint32_t mode)
{
    mode_ = std::min<std::uint32_t>(mode, kBandPass);
}

void Retro::Configure()
{
    // Exponential sweep: resonance 0 gives 0.7071, 0.5 about 2.66 and 1 gives 10.
    q_ = 0.7071 * std::pow(10.0 / 0.7071, static_cast<double>(resonance_));
    // Turns the level down as the resonance grows, from 1 at resonance 0 to about 0.27 at 1.
    trim_ = 1.0 / std::sqrt(std::max(1.0, q_ / 0.7071));
    for (auto& f : filters_) f.Set(EffectiveCutoff(), sampleRate_, q_);
}

void Retro::ResizeState(std::size_t channels) { filters_.assign(channels, filters::StateVariableFilter{}); }

void Retro::ResetState()
{
    for (auto& f : filters_) f.Reset();
}

void Retro::ProcessChannel(std::size_t channel, float* plane, std::uint32_t frames)
{
    filters::StateVariableFilter& f = filters_[channel];
    const float trim = static_cast<float>(trim_);
    const float bandScale = static_cast<float>(1.0 / q_);
    switch (mode_) {
    case kLowPass:
        for (std::uint32_t i = 0; i < frames; ++i) plane[i] = f.ProcessSample(plane[i]).low * trim;
        break;
    case kHighPass:
        for (std::uint32_t i = 0; i < frames; ++i) plane[i] = f.ProcessSample(plane[i]).high * trim;
        break;
    default:
        for (std::uint32_t i = 0; i < frames; ++i) plane[i] = f.ProcessSample(plane[i]).band * bandScale;
        break;
    }
}

}  // namespace dsp::guitarsuite::retro
