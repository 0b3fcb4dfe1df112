#pragma once
// Planar float storage: one plane per channel, all of one length, and a non-owning view of
// a range of frames of such planes.
#include <cstddef>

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
    std::size_t GetNumFrames() const { return frames_; }
    float* GetChannel(std::size_t channel) { return data_.data() + channel * frames_; }
    const float* GetChannel(std::size_t channel) const { return data_.data() + channel * frames_; }
    float* operator[](std::size_t channel) { return GetChannel(channel); }
    const float* operator[](std::size_t channel) const { return GetChannel(channel); }
    // One pointer per plane, for calls that take float**.
    float** GetPlanes() { return planes_.data(); }
    float* const* GetPlanes() const { return planes_.data(); }

private:
    void LinkPlanes();

    std::size_t channels_ = 0, frames_ = 0;
    zel::Vector<float> data_;
    zel::Vector<float*> planes_;
};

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
