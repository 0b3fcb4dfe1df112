/*
 * Shared frame for filters whose coefficients depend on cutoff, resonance and sample rate. Changes
 * only set dirty_, and the next Update or ProcessInPlace redesigns once through Configure, however
 * many changes came before. Derived classes supply the design, the per-channel state and the
 * sample loop.
 */
#include "zelaudiodsp/guitar/FilterModel.h"

#include <cmath>

namespace dsp::guitarsuite {

FilterModel::FilterModel(double sampleRate, const ChannelLayout& layout)
    : GuitarProcessor(layout), sampleRate_(UsableSampleRate(sampleRate))
{
}

// Called from the derived constructors, because virtual calls made in this base constructor would
// not reach their overrides. State comes first, since Configure writes coefficients into it.
void FilterModel::Initialise()
{
    ResizeState(channels_);
    Configure();
    dirty_ = false;
}

void FilterModel::SetSampleRate(float rate)
{
    sampleRate_ = UsableSampleRate(rate);
    dirty_ = true;
}

void FilterModel::SetAudioChannelLayout(const ChannelLayout& layout)
{
    channels_ = ChannelCountOf(layout);
    ResizeState(channels_);
    dirty_ = true;
}

void FilterModel::Update()
{
    if (!dirty_) return;
    Configure();
    dirty_ = false;
}

void FilterModel::Reset() { ResetState(); }

void FilterModel::SetCutoff(float hz)
{
    if (!std::isfinite(hz) || hz == cutoff_) return;
    cutoff_ = hz;
    dirty_ = true;
}

void FilterModel::SetResonance(float amount)
{
    if (!std::isfinite(amount)) return;
    amount = std::clamp(amount, 0.0f, 1.0f);
    if (amount == resonance_) return;
    resonance_ = amount;
    dirty_ = true;
}

double FilterModel::EffectiveCutoff() const
{
    // cutoff_ keeps the requested value and is limited only on use, at 44100 Hz to 20 .. 19845, so
    // a later rate change can bring it back.
    return std::clamp(static_cast<double>(cutoff_), 20.0, 0.45 * sampleRate_);
}

void FilterModel::ProcessInPlace(std::uint32_t frames, float** planes, SilenceFlags silence)
{
    if (planes == nullptr) return;
    Update();
    for (std::size_t c = 0; c < channels_; ++c)
        if (!silence.IsSet(c) && planes[c] != nullptr) ProcessChannel(c, planes[c], frames);
}

}  // namespace dsp::guitarsuite
