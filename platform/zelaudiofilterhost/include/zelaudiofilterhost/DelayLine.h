#pragma once
// A multichannel delay of whole frames for effects that report a latency: WriteData takes a
// block, GetDelayedOutput then gives the same number of frames as they were `delay` frames
// earlier. Blocks of up to the block size given at construction are taken at once; callers cut
// larger ones. Construction, Reserve and a SetDelay beyond the room allocate; everything else
// is fit for the processing thread.
#include <cstddef>
#include <cstdint>

#include "zelcore/allocator.h"

namespace zelaudiofilterhost {

class DelayLine {
public:
    DelayLine(std::uint32_t blockSize, std::uint32_t delay, std::uint32_t channelCount);

    std::uint32_t GetBlockSize() const { return blockSize_; }
    std::uint32_t GetDelay() const { return delay_; }
    std::uint32_t GetChannelCount() const { return channels_; }
    // Whether SetDelay(delay) fits the room already made (and so allocates nothing).
    bool CanHoldDelay(std::uint32_t delay) const { return delay <= maxDelay_; }
    // Makes room for delays up to maxDelay; the stored history is lost.
    void Reserve(std::uint32_t maxDelay);
    // A new delay; beyond the room made it reserves more (allocating). Always true.
    bool SetDelay(std::uint32_t delay);
    // Clears the history (with zeros: the only mode this line has).
    void Reset(bool zero);

    // Appends frames (at most the block size; more are ignored) of every channel. A null plane
    // reads as silence.
    void WriteData(float* const* planes, std::uint32_t frames);
    // The last `frames` frames written, delayed by the delay: one plane per channel, valid
    // until the next call.
    float* const* GetDelayedOutput(std::uint32_t frames);

private:
    std::uint32_t blockSize_, delay_, channels_, maxDelay_ = 0;
    std::size_t capacity_ = 0, write_ = 0;
    zel::Vector<float> ring_, output_;
    zel::Vector<float*> planes_;
};

}  // namespace zelaudiofilterhost
