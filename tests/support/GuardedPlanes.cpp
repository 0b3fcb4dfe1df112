/*
 * Lays all planes out in one buffer filled with a marker NaN and hands out pointers to the frames
 * between their guard zones. A test arms the planes, fills the inputs, runs the effect, then asks
 * for the first marker overwritten outside the active frames. Markers are compared by their bits,
 * since a NaN never equals itself.
 */
#include "support/GuardedPlanes.h"

#include <algorithm>
#include <cstring>

namespace zeltest {
namespace {
// A quiet NaN with a payload no arithmetic produces.
constexpr std::uint32_t kCanaryBits = 0x7FC0A5A5u;
}  // namespace

float GuardedPlanes::Canary()
{
    float value;
    std::memcpy(&value, &kCanaryBits, sizeof value);
    return value;
}

bool GuardedPlanes::IsCanary(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == kCanaryBits;
}

GuardedPlanes::GuardedPlanes(std::size_t channels, std::size_t capacity)
    : channels_(channels), capacity_(capacity), stride_(capacity + 2 * kGuardFrames)
{
    const std::size_t planes = channels + kSparePlanes;
    storage_.assign(planes * stride_, Canary());
    pointers_.resize(planes);
    // With a capacity of 512 the stride is 640, so plane 1 starts at 640 + 64 = 704.
    for (std::size_t c = 0; c < planes; ++c) pointers_[c] = storage_.data() + c * stride_ + kGuardFrames;
    Arm(0);
}

void GuardedPlanes::Arm(std::size_t frames)
{
    frames_ = std::min(frames, capacity_);
    // Spare planes are never legitimately written, so only the channel planes need refilling.
    std::fill(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(channels_ * stride_), Canary());
}

std::string GuardedPlanes::Damage() const
{
    const std::size_t planes = channels_ + kSparePlanes;
    for (std::size_t c = 0; c < planes; ++c) {
        const float* base = storage_.data() + c * stride_;
        for (std::size_t i = 0; i < stride_; ++i) {
            const bool active = c < channels_ && i >= kGuardFrames && i < kGuardFrames + frames_;
            if (active || IsCanary(base[i])) continue;
            // Counted from the first active frame, so a write just before it is reported as frame
            // -1.
            const long offset = static_cast<long>(i) - static_cast<long>(kGuardFrames);
            std::string where = c < channels_ ? "plane " + std::to_string(c) : "spare plane " + std::to_string(c - channels_);
            return where + " frame " + std::to_string(offset) + " of " + std::to_string(frames_) + " written";
        }
    }
    return {};
}

}  // namespace zeltest
