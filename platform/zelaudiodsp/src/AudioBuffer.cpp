#include "zelaudiodsp/AudioBuffer.h"

#include <algorithm>

#include "zelaccelerate/vector.h"

namespace dsp {

AudioBuffer::AudioBuffer(const AudioBuffer& other)
    : channels_(other.channels_), frames_(other.frames_), data_(other.data_)
{
    LinkPlanes();
}

AudioBuffer& AudioBuffer::operator=(const AudioBuffer& other)
{
    if (this != &other) {
        channels_ = other.channels_;
        frames_ = other.frames_;
        data_ = other.data_;
        LinkPlanes();
    }
    return *this;
}

void AudioBuffer::Init(std::size_t channels, std::size_t frames)
{
    channels_ = channels;
    frames_ = frames;
    data_.assign(channels * frames, 0.0f);
    LinkPlanes();
}

void AudioBuffer::LinkPlanes()
{
    planes_.resize(channels_);
    for (std::size_t c = 0; c < channels_; ++c) planes_[c] = data_.data() + c * frames_;
}

void AudioBuffer::Zero()
{
    std::fill(data_.begin(), data_.end(), 0.0f);
}

void AudioBuffer::Zero(std::size_t channel)
{
    if (channel < channels_) std::fill_n(GetChannel(channel), frames_, 0.0f);
}

AudioSubBuffer::AudioSubBuffer(AudioBuffer& buffer, std::size_t offset, std::size_t frames)
    : planes_(buffer.GetPlanes()), channels_(buffer.GetNumChannels())
{
    const std::size_t total = buffer.GetNumFrames();
    offset_ = std::min(offset, total);
    frames_ = std::min(frames, total - offset_);
}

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
