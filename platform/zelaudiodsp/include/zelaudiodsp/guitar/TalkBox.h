#pragma once
// "TalkBox": a vowel formant filter. Three band-pass resonators per channel, tuned to the
// first three formants of the chosen vowel (A, E, I, O, U) with their relative levels, are
// summed and then shaped by a 12 dB/octave low-, high- or band-pass filter at the cutoff.
// Resonance 0 to 1 narrows the formants from twice to half their natural bandwidth.
#include "zelaudiodsp/filters/Biquad.h"
#include "zelaudiodsp/guitar/FilterModel.h"
#include "zelcore/allocator.h"

namespace dsp::guitarsuite::talkbox {

class TalkBox : public FilterModel {
public:
    enum Vowel : std::uint32_t { kA = 0, kE = 1, kI = 2, kO = 3, kU = 4 };
    enum Mode : std::uint32_t { kLowPass = 0, kHighPass = 1, kBandPass = 2 };
    static constexpr std::size_t kFormants = 3;

    struct Formant {
        double frequency, bandwidth, gainDB;
    };
    // The formants of a vowel (values above kU give U).
    static const Formant* GetFormants(std::uint32_t vowel);

    TalkBox(float sampleRate, const ChannelLayout& layout);
    void SetVowelMode(std::uint32_t vowel);
    void SetFilterMode(std::uint32_t mode);  // larger values select the band pass
    std::uint32_t GetVowelMode() const { return vowel_; }
    std::uint32_t GetFilterMode() const { return mode_; }

private:
    struct State {
        filters::Biquad formant[kFormants];
        filters::StateVariableFilter shape;
    };
    void Configure() override;
    void ResizeState(std::size_t channels) override;
    void ResetState() override;
    void ProcessChannel(std::size_t channel, float* plane, std::uint32_t frames) override;

    std::uint32_t vowel_ = kA, mode_ = kLowPass;
    float formantGain_[kFormants] = {1.0f, 1.0f, 1.0f};
    double shapeQ_ = 0.7071;
    zel::Vector<State> state_;
};

}  // namespace dsp::guitarsuite::talkbox
