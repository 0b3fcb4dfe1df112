/*
 * Multiplies each non-null plane in place by a gain that moves linearly from startGain to endGain
 * across the block and lands on endGain at the last frame, so the next block can start from there.
 */
#include "zelaudiodsp/ApplyGainWithRamping.h"

namespace dsp {

void ApplyGainWithRamping(float* const* planes, std::size_t channels, std::size_t frames, float startGain,
                          float endGain)
{
    if (planes == nullptr || frames == 0) return;
    const double start = startGain;
    const double step = (static_cast<double>(endGain) - start) / static_cast<double>(frames);
    for (std::size_t c = 0; c < channels; ++c) {
        float* p = planes[c];
        if (p == nullptr) continue;
        if (startGain == endGain) {
            for (std::size_t i = 0; i < frames; ++i) p[i] *= endGain;
            continue;
        }
        // Going from 0 to 1 over 4 frames gives 0.25, 0.5 and 0.75 here; the last frame then takes
        // endGain itself, free of rounding.
        for (std::size_t i = 0; i + 1 < frames; ++i)
            p[i] = static_cast<float>(p[i] * (start + step * static_cast<double>(i + 1)));
        p[frames - 1] *= endGain;
    }
}

}  // namespace dsp
