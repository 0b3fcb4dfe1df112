#pragma once
// Planar float storage: one plane per channel, all of one length.
#include <cstddef>

#include "zelcore/allocator.h"

namespace dsp {

class AudioBuffer {
public:
    AudioBuffer() = default;
    AudioBuffer(std::size_t channels, std::size_t frames) { Init(channels, frames); }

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

private:
    std::size_t channels_ = 0, frames_ = 0;
    zel::Vector<float> data_;
    zel::Vector<float*> planes_;
};

}  // namespace dsp
