#pragma once
// A single-plane delay of a whole number of samples, kept across successive blocks.
#include <cstdint>

#include "zelcore/allocator.h"
#include "zelcore/refcounted.h"

namespace dsp::utility {

class DelayLine : public zel::RefCounted {
public:
    // Room for maxDelayMs at sampleRate (rounded up, at least one sample). Values that are not
    // finite or not positive give the minimum room.
    DelayLine(float sampleRate, float maxDelayMs);

    // Not for the processing path: a delay beyond the room grows the history (and clears it).
    void SetDelaySamples(std::uint32_t delay);
    std::uint32_t GetDelaySamples() const { return delay_; }
    std::uint32_t GetCapacity() const { return static_cast<std::uint32_t>(history_.size() - 1); }
    // Clears the delayed history.
    void Reset();
    // Replaces the plane by itself delayed by the set number of samples; delay 0 passes it.
    void ProcessInPlace(std::uint32_t frames, float* plane);

private:
    zel::Vector<float> history_;  // ring of capacity + 1 samples
    std::uint32_t delay_ = 0;
    std::uint32_t write_ = 0;
};

}  // namespace dsp::utility
