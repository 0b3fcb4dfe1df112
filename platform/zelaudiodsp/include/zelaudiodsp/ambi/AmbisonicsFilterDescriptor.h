#pragma once
// Geometry of a head-related impulse set handed to the binaural renderer: a grid of
// elevations x azimuths (angles in degrees, ascending) with one impulse of `length` frames per
// ear and grid point. The angle arrays belong to whoever fills the descriptor.
#include <cstdint>

namespace dsp::ambi {

struct AmbisonicsFilterDescriptor {
    std::uint32_t reserved = 0;
    std::uint32_t elevationCount = 0;
    std::uint32_t azimuthCount = 0;
    std::uint32_t length = 0;
    std::uint32_t earBytes = 0;  // elevations x azimuths x length x 4
    const float* elevations = nullptr;
    const float* azimuths = nullptr;
};

}  // namespace dsp::ambi
