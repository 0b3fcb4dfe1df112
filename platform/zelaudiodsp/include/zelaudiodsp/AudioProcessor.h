#pragma once
// Helpers shared by the processors of the DSP library.

namespace dsp {

class AudioProcessor {
public:
    // Coefficient a of the one-pole smoother p += (x - p) * a whose time constant (the time to
    // reach 1 - 1/e of a step) is `seconds` at `sampleRate`: a = 1 - exp(-1 / (seconds * rate)).
    // A time or rate that is not finite and positive gives 1 (no smoothing).
    static float TimeToIirA(float seconds, float sampleRate);
};

}  // namespace dsp
