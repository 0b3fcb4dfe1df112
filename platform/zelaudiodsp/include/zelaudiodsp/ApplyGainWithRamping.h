#pragma once
// Multiplies each of channels planes by a gain that moves linearly from startGain to endGain
// over frames samples: sample i (0-based) gets startGain + (endGain - startGain) (i + 1) /
// frames, so the last sample gets endGain exactly and a following ramp that starts at
// endGain continues without a step. Null planes are skipped. Real-time safe.
#include <cstddef>

namespace dsp {

void ApplyGainWithRamping(float* const* planes, std::size_t channels, std::size_t frames, float startGain,
                          float endGain);

}  // namespace dsp
