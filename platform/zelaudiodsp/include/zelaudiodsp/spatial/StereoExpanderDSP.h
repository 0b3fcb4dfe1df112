#pragma once
// Mid/side stereo image control. The mid (L + R) / 2 is panned with an equal-power law that is
// unity at the centre, the side (L - R) / 2 is scaled by the width:
//   L' = gL * M + w * S,  R' = gR * M - w * S,  gL = sqrt(2) cos(t), gR = sqrt(2) sin(t),
//   t = (pan / 100 + 1) * pi / 4, w = width / 100.
// Parameters (plain values): 0 centre pan -100 (left) .. 100 (right), default 0; 1 width 0
// (mono) .. 300 %, default 100 %. At the defaults the output is the input, bit for bit.
// Gains glide linearly over one block when a value changes, so edits do not click.
// Setters may be called from any thread alongside Process (the values are atomics).
#include <atomic>
#include <cstdint>

namespace dsp {

class StereoExpanderDSP {
public:
    enum Parameter : int { kCenterPan = 0, kWidth = 1, kParameterCount = 2 };

    StereoExpanderDSP();
    // The plain range; false for an unknown index.
    bool GetBounds(int index, float& lo, float& hi) const;
    // Held to the range; NaN and unknown indices are ignored.
    void SetParameter(int index, float value);
    float GetParameter(int index) const;

    void SetSampleRate(int rate) { rate_ = rate; }
    void SetChannels(std::int32_t channels) { channels_ = channels; }
    void SetDuration(std::int64_t frames) { duration_ = frames; }
    void Suspend() {}
    // Starts on the current values without a glide.
    void Resume();
    // Two planes in, two out; in place allowed. Fewer than two channels pass through.
    void Process(float** in, float** out, int frames);

private:
    struct Gains {
        float left = 1.0f, right = 1.0f, side = 1.0f;
    };
    Gains Target() const;

    std::atomic<float> values_[kParameterCount];
    Gains current_;
    int rate_ = 44100;
    std::int32_t channels_ = 2;
    std::int64_t duration_ = 0;
};

}  // namespace dsp
