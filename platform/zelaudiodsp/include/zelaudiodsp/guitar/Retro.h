#pragma once
// "Retro": a 12 dB/octave resonant state-variable filter in low-, high- or band-pass mode.
// Resonance 0 to 1 raises the quality from 0.707 to 10; the level is trimmed as it rises so
// that the resonant peak stays musical, and the band pass keeps a 0 dB peak.
#include "zelaudiodsp/filters/Biquad.h"
#include "zelaudiodsp/guitar/FilterModel.h"
#include "zelcore/allocator.h"

namespace dsp::guitarsuite::retro {

class Retro : public FilterModel {
public:
    enum Mode : std::uint32_t { kLowPass = 0, kHighPass = 1, kBandPass = 2 };

    Retro(float sampleRate, const ChannelLayout& layout);
    // 0 low pass, 1 high pass, 2 band pass; larger values select the band pass.
    void SetMode(std::uint32_t mode);
    std::uint32_t GetMode() const { return mode_; }
    double GetQuality() const { return q_; }

private:
    void Configure() override;
    void ResizeState(std::size_t channels) override;
    void ResetState() override;
    void ProcessChannel(std::size_t channel, float* plane, std::uint32_t frames) override;

    std::uint32_t mode_ = kLowPass;
    double q_ = 0.7071, trim_ = 1.0;
    zel::Vector<filters::StateVariableFilter> filters_;
};

}  // namespace dsp::guitarsuite::retro
