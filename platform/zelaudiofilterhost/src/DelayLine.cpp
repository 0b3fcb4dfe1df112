/*
 * Delays blocks of multichannel audio through one ring per channel, all stored in ring_ and
 * sharing a single write position. Each cycle calls WriteData first and then GetDelayedOutput with
 * the same frame count, because the read position is worked out backwards from the end of the
 * block just written.
 */
#include "zelaudiofilterhost/DelayLine.h"

#include <algorithm>

namespace zelaudiofilterhost {

DelayLine::DelayLine(std::uint32_t blockSize, std::uint32_t delay, std::uint32_t channelCount)
    : blockSize_(std::max<std::uint32_t>(blockSize, 1)), delay_(delay), channels_(channelCount)
{
    output_.assign(static_cast<std::size_t>(blockSize_) * channels_, 0.0f);
    planes_.resize(channels_);
    for (std::uint32_t c = 0; c < channels_; ++c) planes_[c] = output_.data() + static_cast<std::size_t>(c) * blockSize_;
    Reserve(delay);
}

void DelayLine::Reserve(std::uint32_t maxDelay)
{
    maxDelay_ = std::max(maxDelay_, maxDelay);
    // Room for the longest delay plus one block, since the new block is written before the delayed
    // one is read. Resizing clears the stored audio and never lowers maxDelay_.
    capacity_ = static_cast<std::size_t>(maxDelay_) + blockSize_;
    ring_.assign(capacity_ * channels_, 0.0f);
    write_ = 0;
}

bool DelayLine::SetDelay(std::uint32_t delay)
{
    if (!CanHoldDelay(delay)) Reserve(delay);
    delay_ = delay;
    return true;
}

void DelayLine::Reset(bool)
{
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    write_ = 0;
}

void DelayLine::WriteData(float* const* planes, std::uint32_t frames)
{
    // Frames beyond blockSize_ are ignored; missing planes are written as silence.
    const std::size_t n = std::min(frames, blockSize_);
    for (std::uint32_t c = 0; c < channels_; ++c) {
        float* ring = ring_.data() + c * capacity_;
        const float* source = planes ? planes[c] : nullptr;
        for (std::size_t i = 0, w = write_; i < n; ++i, w = w + 1 == capacity_ ? 0 : w + 1)
            ring[w] = source ? source[i] : 0.0f;
    }
    write_ = (write_ + n) % capacity_;
}

float* const* DelayLine::GetDelayedOutput(std::uint32_t frames)
{
    const std::size_t n = std::min(frames, blockSize_);
    // The first frame wanted lies n + delay frames behind the write position.
    const std::size_t back = (n + delay_) % capacity_;
    // Adding capacity_ first keeps the unsigned subtraction from wrapping. With blockSize_ 4 and
    // delay 2, capacity_ is 6; after the first 4 frames write_ is 4, back is 6 % 6 = 0 and start
    // is 4, so slots 4, 5, 0, 1 give two zeros and then the first two frames.
    const std::size_t start = (write_ + capacity_ - back) % capacity_;
    for (std::uint32_t c = 0; c < channels_; ++c) {
        const float* ring = ring_.data() + c * capacity_;
        float* out = planes_[c];
        for (std::size_t i = 0, r = start; i < n; ++i, r = r + 1 == capacity_ ? 0 : r + 1) out[i] = ring[r];
    }
    return planes_.data();
}

}  // namespace zelaudiofilterhost
