#pragma once
// Planar float buffers for driving an effect with canaries around everything it is handed:
// a guard zone before and after the active frames of every plane, and spare planes past the
// last channel in the pointer array. A write outside the frames or channels given shows as a
// damaged canary; a read of one returns a NaN, which shows in the output.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zeltest {

class GuardedPlanes {
public:
    static constexpr std::size_t kGuardFrames = 64;
    static constexpr std::size_t kSparePlanes = 4;

    GuardedPlanes(std::size_t channels, std::size_t capacity);

    // Sets the active length (at most the capacity) and rewrites every canary; the active
    // frames are filled with the canary too, so frames nobody writes stay recognisable.
    void Arm(std::size_t frames);
    // channels + kSparePlanes pointers; the spares point at planes that are all canary.
    float** Planes() { return pointers_.data(); }
    float* Plane(std::size_t channel) { return pointers_[channel]; }
    const float* Plane(std::size_t channel) const { return pointers_[channel]; }
    std::size_t Channels() const { return channels_; }
    std::size_t Frames() const { return frames_; }
    std::size_t Capacity() const { return capacity_; }

    // Empty when every canary is intact, else where the first damage is.
    std::string Damage() const;

    static bool IsCanary(float value);
    static float Canary();

private:
    std::size_t channels_, capacity_, frames_ = 0;
    std::size_t stride_;
    std::vector<float> storage_;
    std::vector<float*> pointers_;
};

}  // namespace zeltest
