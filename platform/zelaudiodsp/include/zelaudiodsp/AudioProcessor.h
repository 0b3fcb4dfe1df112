#pragma once
// Helpers shared by the processors of the DSP library.
#include <cstddef>

namespace dsp {

class AudioProcessor {
public:
    // Coefficient a of the one-pole smoother p += (x - p) * a whose time constant (the time to
    // reach 1 - 1/e of a step) is `seconds` at `sampleRate`: a = 1 - exp(-1 / (seconds * rate)).
    // A time or rate that is not finite and positive gives 1 (no smoothing).
    static float TimeToIirA(float seconds, float sampleRate);

    // Multiplies data[0 .. n) by a Kaiser window of shape beta: w[i] = I0(beta sqrt(1 - r^2)) /
    // I0(beta) with r running from -1 to 1. Form 2 is the symmetric window (r = 2i / (n - 1) - 1,
    // both ends at 1 / I0(beta)); any other form the periodic one (r = 2i / n - 1). n <= 1
    // leaves the data; a beta that is not finite, or not positive, leaves it too (the window is
    // flat at beta 0).
    static void ApplyKaiserWindow(float* data, std::size_t n, float beta, int form);
    // The same window of n points applied to points first .. first + count only (data holds
    // those count samples): each point's factor is exactly ApplyKaiserWindow's.
    static void ApplyKaiserWindowPart(float* data, std::size_t n, float beta, int form, std::size_t first,
                                      std::size_t count);
};

}  // namespace dsp
