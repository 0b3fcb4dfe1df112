#pragma once
// Rotation of a first-order ambisonic sound field. Channels are W, X, Y, Z (X front, Y left,
// Z up); W is unchanged and (X, Y, Z) is turned as a direction vector: a source at direction d
// comes out at R d, R = Rz(yaw) Ry(pitch) Rx(roll), each a right-handed rotation about its axis
// (positive yaw turns sources to the left). Channels beyond the four pass through. A change of
// orientation glides over one block.
#include <cstdint>

#include <cstddef>

#include "zelcore/flags.h"

namespace dsp::ambi {

enum class ChannelOrdering : int { kACN = 1, kFuMa = 2 };
enum class Normalization : int { kMaxN = 1, kSN3D = 2, kN3D = 3 };

// Orientation in degrees.
struct EulerAngle {
    std::int32_t order = 0;
    float pitch = 0.0f, yaw = 0.0f, roll = 0.0f;
    bool degrees = true;
};

// The 3 x 3 rotation of an orientation, row-major.
void RotationMatrix(const EulerAngle& angle, double out[9]);

class AmbisonicsPanner {
public:
    AmbisonicsPanner(std::uint64_t sampleRate, std::uint32_t blockSize, int order, ChannelOrdering ordering,
                     Normalization normalization);
    void Reset(std::uint64_t sampleRate, std::uint32_t blockSize);
    void Resume(const EulerAngle& orientation);
    // channels planes in and out (in place allowed); output flags: a channel is silent when
    // every input channel it is made of was.
    void Process(const EulerAngle& orientation, int frames, float** in, float** out, std::size_t channels,
                 zel::utility::Flags<std::uint64_t> inFlags, zel::utility::Flags<std::uint64_t>& outFlags);
    int GetSystemDelay() const { return 0; }

private:
    double current_[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::uint64_t rate_;
    std::uint32_t blockSize_;
};

}  // namespace dsp::ambi
