#pragma once
// Base of the guitar-suite filter models: cutoff in hertz, resonance 0 to 1, a sample rate
// and per-channel state. Setters only record; the coefficients are recomputed once, at the
// next block, when something changed. A setting that is not finite is ignored.
#include "zelaudiodsp/guitar/GuitarProcessor.h"

namespace dsp::guitarsuite {

class FilterModel : public GuitarProcessor {
public:
    void SetSampleRate(float rate);
    // Not for the processing path: resizes the per-channel state (and clears it).
    void SetAudioChannelLayout(const ChannelLayout& layout);
    void Reset();
    void SetCutoff(float hz);         // held to 20 Hz .. 0.45 of the rate
    void SetResonance(float amount);  // 0 to 1
    float GetCutoff() const { return cutoff_; }
    float GetResonance() const { return resonance_; }
    double GetSampleRate() const { return sampleRate_; }

    void ProcessInPlace(std::uint32_t frames, float** planes, SilenceFlags silence);

protected:
    FilterModel(double sampleRate, const ChannelLayout& layout);
    virtual ~FilterModel() override = default;
    // Design for the current settings.
    virtual void Configure() = 0;
    virtual void ResizeState(std::size_t channels) = 0;
    virtual void ResetState() = 0;
    virtual void ProcessChannel(std::size_t channel, float* plane, std::uint32_t frames) = 0;
    // The cutoff the filters can realise at the current rate.
    double EffectiveCutoff() const;
    // Subclasses call this once they are fully built.
    void Initialise();
    // Subclass setters that change the design call this.
    void MarkChanged() { dirty_ = true; }
    // Recomputes the design when a setting changed since the last block.
    void Update();

    double sampleRate_;
    float cutoff_ = 1000.0f;
    float resonance_ = 0.0f;
    bool dirty_ = true;
};

}  // namespace dsp::guitarsuite
