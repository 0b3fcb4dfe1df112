#pragma once
// "Rez": a four-pole (24 dB/octave) transistor-ladder style filter with global feedback,
// solved without a unit delay in the loop; a soft saturator on the loop input keeps high
// resonance bounded. Low-, high- and band-pass outputs are mixes of the pole outputs.
// Resonance 0 to 1 sets the feedback from 0 to just below self-oscillation.
#include "zelaudiodsp/guitar/FilterModel.h"
#include "zelcore/allocator.h"

namespace dsp::guitarsuite::rez {

class Rez : public FilterModel {
public:
    enum Mode : std::uint32_t { kLowPass = 0, kHighPass = 1, kBandPass = 2 };

    Rez(float sampleRate, const ChannelLayout& layout);
    void SetMode(std::uint32_t mode);  // larger values select the band pass
    std::uint32_t GetMode() const { return mode_; }

private:
    struct State {
        double s[4] = {0.0, 0.0, 0.0, 0.0};
    };
    void Configure() override;
    void ResizeState(std::size_t channels) override;
    void ResetState() override;
    void ProcessChannel(std::size_t channel, float* plane, std::uint32_t frames) override;

    std::uint32_t mode_ = kLowPass;
    double G_ = 0.0, feedback_ = 0.0, makeup_ = 1.0;
    zel::Vector<State> state_;
};

}  // namespace dsp::guitarsuite::rez
