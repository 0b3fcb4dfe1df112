#pragma once
// A gain that glides linearly to each new target over a fixed time. Process multiplies
// planes sample by sample with the gliding gain; every channel of a block sees the same gain
// curve. The target may be set from the processing thread only.
#include <cstddef>


namespace dsp {

class GainRamp {
public:
    // Starts at initialGain. A ramp lasts max(1, round(rampTime * sampleRate)) samples, so a
    // ramp shorter than one sample period reaches its target at the first sample.
    GainRamp(float sampleRate, float initialGain, float rampTime);

    void SetTargetGain(float gain);
    float GetTargetGain() const { return target_; }
    float GetCurrentGain() const { return current_; }
    int GetRampLength() const { return length_; }

    // Multiplies frames samples of each of the channels with the gain curve and advances the
    // ramp by frames. Answers 0; -1 (nothing done) for null planes.
    int Process(float* const* channels, std::size_t channelCount, int frames);

private:
    float current_, target_, step_ = 0.0f;
    int length_, remaining_ = 0;
};

}  // namespace dsp
