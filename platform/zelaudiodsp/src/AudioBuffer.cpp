#include "zelaudiodsp/AudioBuffer.h"

#include <algorithm>

namespace dsp {

void AudioBuffer::Init(std::size_t channels, std::size_t frames)
{
    channels_ = channels;
    frames_ = frames;
    data_.assign(channels * frames, 0.0f);
    planes_.resize(channels);
    for (std::size_t c = 0; c < channels; ++c) planes_[c] = data_.data() + c * frames;
}

void AudioBuffer::Zero()
{
    std::fill(data_.begin(), data_.end(), 0.0f);
}

void AudioBuffer::Zero(std::size_t channel)
{
    if (channel < channels_) std::fill_n(GetChannel(channel), frames_, 0.0f);
}

}  // namespace dsp
