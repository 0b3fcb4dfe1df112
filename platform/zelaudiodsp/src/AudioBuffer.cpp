/*
 * Holds multi-channel audio in one memory block of channels x capacity floats, reached through a
 * table of plane pointers. Init sizes the block and rebuilds the table, while SetUseSize only
 * changes how many frames count as used. AudioSubBuffer is a window onto those same planes: it
 * owns no samples, and its writes land in the buffer it was made from. Its range is fixed at
 * construction and does not follow later size changes.
 */
#include "zelaudiodsp/AudioBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "zelaccelerate/vector.h"

namespace dsp {

AudioBuffer::AudioBuffer(const AudioBuffer& other)
{
    *this = other;
}

// Copies the samples over the whole capacity, not just the used frames, so SetUseSize can later
// widen the copy and find the same data.
AudioBuffer& AudioBuffer::operator=(const AudioBuffer& other)
{
    if (this != &other) {
        Init(other.channels_, other.capacity_);
        if (other.memory_ && memory_)
            std::memcpy(memory_->GetData(), other.memory_->GetData(), channels_ * capacity_ * sizeof(float));
        // Init has just set frames_ to the full capacity and cleared the silence flags, so both
        // must be taken from other after it, not before.
        frames_ = other.frames_;
        silent_ = other.silent_;
    }
    return *this;
}

void AudioBuffer::Init(std::size_t channels, std::size_t frames)
{
    // Dividing the largest size keeps the check itself from overflowing, and the test for 0 frames
    // protects the division.
    if (frames != 0 && channels > static_cast<std::size_t>(-1) / sizeof(float) / frames) throw std::bad_alloc();
    const std::size_t bytes = channels * frames * sizeof(float);
    channels_ = channels;
    frames_ = capacity_ = frames;
    // The block is reused only while nobody else shares it (a model feature may still read it).
    if (memory_ && memory_.use_count() == 1 && memory_->GetSize() == bytes)
        std::memset(memory_->GetData(), 0, bytes);
    else
        memory_ = std::make_shared<zel::allocator::RecycledMemory>(bytes);
    silent_.assign(channels, 0);
    LinkPlanes();
}

void AudioBuffer::SetUseSize(std::size_t frames)
{
    frames_ = std::min(frames, capacity_);
}

// Has to run after each change of memory_ or channels_, because the table stores raw addresses.
void AudioBuffer::LinkPlanes()
{
    planes_.resize(channels_);
    for (std::size_t c = 0; c < channels_; ++c) planes_[c] = GetChannel(c);
}

// Clears the full capacity, whereas the per-channel form stops at the used frames. Neither changes
// silent_.
void AudioBuffer::Zero()
{
    if (memory_) std::memset(memory_->GetData(), 0, channels_ * capacity_ * sizeof(float));
}

void AudioBuffer::Zero(std::size_t channel)
{
    if (channel < channels_) std::fill_n(GetChannel(channel), frames_, 0.0f);
}

// Channels and frames beyond the smaller of the two buffers keep their old contents.
void AudioBuffer::CopyFrom(const AudioBuffer& source, std::size_t frames)
{
    const std::size_t channels = std::min(channels_, source.channels_);
    const std::size_t n = std::min({frames, frames_, source.frames_});
    for (std::size_t c = 0; c < channels; ++c) accelerate::Copy(n, source.GetChannel(c), GetChannel(c));
}

void AudioBuffer::CopyFromScale(const AudioBuffer& source, float factor)
{
    const std::size_t channels = std::min(channels_, source.channels_);
    const std::size_t n = std::min(frames_, source.frames_);
    for (std::size_t c = 0; c < channels; ++c) {
        const float* in = source.GetChannel(c);
        float* out = GetChannel(c);
        for (std::size_t i = 0; i < n; ++i) out[i] = in[i] * factor;
    }
}

// Clips the range to the used frames: offset 80 and 50 frames on a buffer of 100 give 80 and 20.
// An offset past the end gives an empty view.
AudioSubBuffer::AudioSubBuffer(AudioBuffer& buffer, std::size_t offset, std::size_t frames)
    : planes_(buffer.GetPlanes()), channels_(buffer.GetNumChannels())
{
    const std::size_t total = buffer.GetNumFrames();
    offset_ = std::min(offset, total);
    frames_ = std::min(frames, total - offset_);
}

// The offset counts from this view's start: on a view of 20 frames at 80, offset 5 with 30 frames
// gives 15 frames at 85.
AudioSubBuffer AudioSubBuffer::SubBuffer(std::size_t offset, std::size_t frames) const
{
    const std::size_t start = std::min(offset, frames_);
    return AudioSubBuffer(planes_, channels_, offset_ + start, std::min(frames, frames_ - start));
}

void AudioSubBuffer::Zero() const
{
    for (std::size_t c = 0; c < channels_; ++c) accelerate::Zero(frames_, GetChannel(c));
}

void AudioSubBuffer::CopyFrom(const AudioSubBuffer& source) const
{
    const std::size_t channels = std::min(channels_, source.channels_);
    const std::size_t frames = std::min(frames_, source.frames_);
    for (std::size_t c = 0; c < channels; ++c) accelerate::Copy(frames, source.GetChannel(c), GetChannel(c));
}

}  // namespace dsp
