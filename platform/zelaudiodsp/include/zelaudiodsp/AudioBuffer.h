#pragma once
// Planar float storage: one plane per channel, all of one length, and a non-owning view of
// a range of frames of such planes.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "zelcore/allocator.h"

namespace dsp {

class AudioBuffer {
public:
    AudioBuffer() = default;
    AudioBuffer(std::size_t channels, std::size_t frames) { Init(channels, frames); }
    // Copies get their own storage and their own plane pointers.
    AudioBuffer(const AudioBuffer& other);
    AudioBuffer& operator=(const AudioBuffer& other);
    AudioBuffer(AudioBuffer&& other) noexcept = default;
    AudioBuffer& operator=(AudioBuffer&& other) noexcept = default;

    // Sizes the buffer (allocating; not for the processing path) and zeroes it.
    void Init(std::size_t channels, std::size_t frames);
    void Zero();
    void Zero(std::size_t channel);

    std::size_t GetNumChannels() const { return channels_; }
    // The frames in use: the allocated frames unless SetUseSize shortened them.
    std::size_t GetNumFrames() const { return frames_; }
    std::size_t GetAllocatedFrames() const { return capacity_; }
    // Uses the first frames (at most the allocated frames) without moving any sample.
    void SetUseSize(std::size_t frames);

    float* GetChannel(std::size_t channel) { return Data() + channel * capacity_; }
    const float* GetChannel(std::size_t channel) const { return Data() + channel * capacity_; }
    float* operator[](std::size_t channel) { return GetChannel(channel); }
    const float* operator[](std::size_t channel) const { return GetChannel(channel); }
    // One pointer per plane, for calls that take float**.
    float** GetPlanes() { return planes_.data(); }
    float* const* GetPlanes() const { return planes_.data(); }

    // Per-channel silence flags (all clear after Init): a producer may mark a plane it knows
    // to be all zeros, and consumers such as hashing skip it.
    bool IsSilent(std::size_t channel) const { return channel < silent_.size() && silent_[channel] != 0; }
    void SetSilent(std::size_t channel, bool silent)
    {
        if (channel < silent_.size()) silent_[channel] = silent ? 1 : 0;
    }

    // Copies min(frames, both used sizes) frames of the channels both buffers have.
    void CopyFrom(const AudioBuffer& source, std::size_t frames);
    // Copies the source scaled by factor over the frames and channels both buffers have.
    void CopyFromScale(const AudioBuffer& source, float factor);

    // The sample memory itself, shared (the planes lie one after another, GetAllocatedFrames
    // apart).
    const std::shared_ptr<zel::allocator::RecycledMemory>& GetMemory() const { return memory_; }

private:
    float* Data() const { return memory_ ? static_cast<float*>(memory_->GetData()) : nullptr; }
    void LinkPlanes();

    std::size_t channels_ = 0, frames_ = 0, capacity_ = 0;
    std::shared_ptr<zel::allocator::RecycledMemory> memory_;
    zel::Vector<float*> planes_;
    zel::Vector<std::uint8_t> silent_;
};

// The buffer's own sample memory (shared, not copied).
inline std::shared_ptr<zel::allocator::RecycledMemory> GetAudioBufferMemory(const AudioBuffer& buffer)
{
    return buffer.GetMemory();
}

// A window of frames [offset, offset + frames) over planes owned elsewhere: an AudioBuffer or
// the plane arrays a host hands over. The planes must outlive the view. A window that reaches
// past the frames the planes hold is cut to fit when the length is known.
class AudioSubBuffer {
public:
    AudioSubBuffer() = default;
    AudioSubBuffer(float* const* planes, std::size_t channels, std::size_t offset, std::size_t frames)
        : planes_(planes), channels_(planes ? channels : 0), offset_(offset), frames_(frames)
    {
    }
    AudioSubBuffer(AudioBuffer& buffer, std::size_t offset, std::size_t frames);
    explicit AudioSubBuffer(AudioBuffer& buffer) : AudioSubBuffer(buffer, 0, buffer.GetNumFrames()) {}

    std::size_t GetNumChannels() const { return channels_; }
    std::size_t GetNumFrames() const { return frames_; }
    std::size_t GetOffset() const { return offset_; }
    float* GetChannel(std::size_t channel) const { return planes_[channel] + offset_; }
    float* operator[](std::size_t channel) const { return GetChannel(channel); }

    // The frames [offset, offset + frames) of this view, cut to the view's end.
    AudioSubBuffer SubBuffer(std::size_t offset, std::size_t frames) const;
    void Zero() const;
    // Copies min(frames, channels) of both views from source; in-place copies are skipped.
    void CopyFrom(const AudioSubBuffer& source) const;

private:
    float* const* planes_ = nullptr;
    std::size_t channels_ = 0, offset_ = 0, frames_ = 0;
};

}  // namespace dsp
