#pragma once
// Base of the three guitar-suite distortion models. Per channel: input gain (dB), a
// first-order high pass that tightens the low end before the shaper, a drive gain of
// 6 dB per unit of overdrive (0 to 8), the model's wave shaper with its "trash" amount
// (0 to 2: asymmetry, sputter or octave content, by model), a two-pole tone low pass, a DC
// blocker, the output gain (dB) and a dry/wet mix in percent. There is no look-ahead and no
// latency. The models take no sample rate: their tone filters are set as fractions of the
// rate, tuned for 44.1 kHz, so they move with the rate the host runs at.
#include "zelaudiodsp/filters/Biquad.h"
#include "zelaudiodsp/guitar/GuitarProcessor.h"
#include "zelcore/allocator.h"

namespace dsp::guitarsuite {

class DistortionModel : public GuitarProcessor {
public:
    // Not for the processing path: resizes the per-channel state (and clears it).
    void SetAudioChannelLayout(const ChannelLayout& layout);
    void Reset();
    // Values that are not finite are ignored.
    void SetInputGain(float dB);      // -40 to 40
    void SetOverdrive(float amount);  // 0 to 8
    void SetTrash(float amount);      // 0 to 2
    void SetMixPercent(float percent);
    void SetOutputGain(float dB);     // -60 to 40
    float GetInputGain() const { return inputGainDB_; }
    float GetOverdrive() const { return overdrive_; }
    float GetTrash() const { return trash_; }
    float GetMixPercent() const { return mixPercent_; }
    float GetOutputGain() const { return outputGainDB_; }

    void ProcessInPlace(std::uint32_t frames, float** planes, SilenceFlags silence);

protected:
    enum class Shape { kGarageFuzz, kSmoothOverdrive, kStraightFuzz };
    DistortionModel(const ChannelLayout& layout, Shape shape);

private:
    // The two filters' transposed direct form II states, the DC blocker's and the garage
    // fuzz's level follower.
    struct State {
        double pre1 = 0.0, pre2 = 0.0, tone1 = 0.0, tone2 = 0.0;
        double dcIn = 0.0, dcOut = 0.0, envelope = 0.0;
    };
    void Update();
    template <Shape S>
    void ProcessChannel(std::uint32_t frames, float* plane, State& s) const;
    template <Shape S>
    void ProcessChannelPair(std::uint32_t frames, float* a, float* b, State& s, State& t) const;
    template <Shape S>
    void ProcessAll(std::uint32_t frames, float** planes, SilenceFlags silence);

    Shape shape_;
    float inputGainDB_ = 0.0f, overdrive_ = 0.0f, trash_ = 0.0f, mixPercent_ = 100.0f, outputGainDB_ = 0.0f;
    double drive_ = 1.0, outputGain_ = 1.0, wet_ = 1.0, dry_ = 0.0, bias_ = 0.0;
    // Per-block constants of the shapers: the smooth overdrive's offset and its clipped value,
    // the straight fuzz's octave blend.
    double smoothBias_ = 0.0, smoothRest_ = 0.0, octave_ = 0.0;
    filters::BiquadCoefficients pre_, tone_;
    zel::Vector<State> state_;
};

}  // namespace dsp::guitarsuite
