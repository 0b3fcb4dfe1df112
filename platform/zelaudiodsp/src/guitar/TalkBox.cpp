/*
 * Gives the input a vowel colour by running it through three parallel band passes, one per
 * formant, and summing them. The sum then passes a state-variable filter that follows the cutoff
 * and mode settings. Configure works out one set of coefficients from the vowel, resonance and
 * rate and copies it to every channel, while each channel keeps its own filter memory.
 */
#include "zelaudiodsp/guitar/TalkBox.h"

#include <cmath>

namespace dsp::guitarsuite::talkbox {
namespace {

// First three formants of sung vowels (frequency Hz, bandwidth Hz, level dB), low male voice.
constexpr TalkBox::Formant kVowels[5][TalkBox::kFormants] = {
    {{600.0, 60.0, 0.0}, {1040.0, 70.0, -7.0}, {2250.0, 110.0, -9.0}},   // A
    {{400.0, 40.0, 0.0}, {1620.0, 80.0, -12.0}, {2400.0, 100.0, -9.0}},  // E
    {{250.0, 60.0, 0.0}, {1750.0, 90.0, -30.0}, {2600.0, 100.0, -16.0}}, // I
    {{400.0, 40.0, 0.0}, {750.0, 80.0, -11.0}, {2400.0, 100.0, -21.0}},  // O
    {{350.0, 40.0, 0.0}, {600.0, 80.0, -20.0}, {2400.0, 100.0, -32.0}},  // U
};

}  // namespace

// Points at kFormants entries in a static table, so the result stays valid and is not to be freed.
// A vowel past kU reads as kU.
const TalkBox::Formant* TalkBox::GetFormants(std::uint32_t vowel) { return kVowels[std::min<std::uint32_t>(vowel, kU)]; }

TalkBox::TalkBox(float sampleRate, const ChannelLayout& layout) : FilterModel(sampleRate, layout) { Initialise(); }

void TalkBox::SetVowelMode(std::uint32_t vowel)
{
    vowel = std::min<std::uint32_t>(vowel, kU);
    if (vowel == vowel_) return;
    vowel_ = vowel;
    // The formant filters depend on the vowel, so they need a redesign. SetFilterMode goes without
    // one because the mode is read only in ProcessChannel.
    MarkChanged();
}

void TalkBox::SetFilterMode(std::uint32_t mode) { mode_ = std::min<std::uint32_t>(mode, kBandPass); }

void TalkBox::Configure()
{
    const Formant* formants = GetFormants(vowel_);
    const double widthScale = 2.0 * std::pow(0.25, static_cast<double>(resonance_));  // 2 .. 0.5
    filters::BiquadCoefficients coefficients[kFormants];
    for (std::size_t f = 0; f < kFormants; ++f) {
        // A narrower band means a higher Q: the first formant of A at resonance 0.5 has scale 1
        // and Q 600 / 60 = 10, and at resonance 1 it has Q 20.
        const double q = formants[f].frequency / (formants[f].bandwidth * widthScale);
        coefficients[f] = filters::DesignBiquad(filters::BiquadType::kBandPass, formants[f].frequency, sampleRate_, q);
        formantGain_[f] = static_cast<float>(std::pow(10.0, formants[f].gainDB / 20.0));
    }
    shapeQ_ = 0.7071 + 1.3 * static_cast<double>(resonance_);
    // Reaches freshly resized states as well, which have no coefficients until this loop has run.
    for (State& s : state_) {
        for (std::size_t f = 0; f < kFormants; ++f) s.formant[f].SetCoefficients(coefficients[f]);
        s.shape.Set(EffectiveCutoff(), sampleRate_, shapeQ_);
    }
}

void TalkBox::ResizeState(std::size_t channels) { state_.assign(channels, State{}); }

void TalkBox::ResetState()
{
    for (State& s : state_) {
        for (auto& f : s.formant) f.Reset();
        s.shape.Reset();
    }
}

void TalkBox::ProcessChannel(std::size_t channel, float* plane, std::uint32_t frames)
{
    State& s = state_[channel];
    const float bandScale = static_cast<float>(1.0 / shapeQ_);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float x = plane[i];
        float voiced = 0.0f;
        // Each formant filter hears the same input x, not the output of the one before; a chain of
        // band passes would leave little of any formant.
        for (std::size_t f = 0; f < kFormants; ++f) voiced += formantGain_[f] * s.formant[f].ProcessSample(x);
        const auto shaped = s.shape.ProcessSample(voiced);
        plane[i] = mode_ == kLowPass ? shaped.low : mode_ == kHighPass ? shaped.high : shaped.band * bandScale;
    }
}

}  // namespace dsp::guitarsuite::talkbox
