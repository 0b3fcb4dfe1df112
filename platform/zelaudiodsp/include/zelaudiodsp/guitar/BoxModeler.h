#pragma once
// Cabinet, speaker and "box" models as minimum-phase IIR responses (no latency). Each of the
// 15 models is a cascade of second-order sections: the low resonance and high-pass of the
// enclosure, its colourations and the speaker's top-end roll-off, normalised to the same
// average level over the guitar band. "Resonant Tone Sweeps" slowly moves its resonances.
// The microphone stage follows: the type (0 dynamic: presence lift; 1 condenser: flat with
// air; 2 ribbon: dark), the separation from the speaker (0 close: proximity bass boost;
// 1 far: lighter bass, softer top) and the spread between the left and right microphones
// (0 the same placement; 1 left on axis and brighter, right off axis and darker).
// Mix blends the modelled signal with the input. Setters only record; the sections are
// designed once, at the next block, when something changed.
#include "zelaudiodsp/filters/Biquad.h"
#include "zelaudiodsp/guitar/GuitarProcessor.h"
#include "zelcore/allocator.h"

namespace dsp::guitarsuite::boxmodeler {

class BoxModeler : public GuitarProcessor {
public:
    static constexpr std::uint32_t kModelCount = 15;
    static constexpr std::size_t kModelSections = 6;
    static constexpr std::size_t kMicSections = 3;
    static constexpr std::size_t kSections = kModelSections + kMicSections;

    // Not for the processing path. maxBlockSize bounds nothing: blocks of any size are taken.
    BoxModeler(float sampleRate, const ChannelLayout& layout, int maxBlockSize);

    void SetSampleRate(float rate);
    void SetAudioChannelLayout(const ChannelLayout& layout);
    void Reset();
    // 0 to 14; larger values select the last model.
    void SetBoxModel(std::uint32_t model);
    void SetMixPercent(float percent);
    void SetMicSeparation(float separation);  // 0 to 1
    void SetMicSpread(float spread);          // 0 to 1
    void SetMicType(std::uint32_t type);      // 0 to 2
    std::uint32_t GetBoxModel() const { return model_; }
    float GetMixPercent() const { return mixPercent_; }
    float GetMicSeparation() const { return separation_; }
    float GetMicSpread() const { return spread_; }
    std::uint32_t GetMicType() const { return micType_; }
    double GetSampleRate() const { return sampleRate_; }

    // The response of the model and microphone stage of a channel at a frequency (linear),
    // without the mix; for inspection.
    double GetMagnitude(std::size_t channel, double frequency);

    void ProcessInPlace(std::uint32_t frames, float** planes, SilenceFlags silence);

private:
    struct Channel {
        filters::Biquad section[kSections];
    };
    void Configure();
    void Update();
    void DesignModel(double sweep, filters::BiquadCoefficients* out) const;
    void DesignMicrophone(std::size_t channel, filters::BiquadCoefficients* out) const;
    void ApplySweep();

    double sampleRate_;
    std::uint32_t model_ = 0, micType_ = 0;
    float mixPercent_ = 100.0f, separation_ = 0.0f, spread_ = 0.0f;
    double modelGain_ = 1.0;
    double sweepPhase_ = 0.0, sweepStep_ = 0.0;
    std::uint32_t sweepCountdown_ = 0;
    bool dirty_ = true;
    zel::Vector<Channel> channelState_;
};

}  // namespace dsp::guitarsuite::boxmodeler
