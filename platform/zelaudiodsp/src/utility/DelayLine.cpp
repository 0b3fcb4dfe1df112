/*
 * Delays one channel of float samples in place through a circular history buffer, first sized from
 * a sample rate and a maximum time and regrown when a longer delay is set. The write index is kept
 * between calls, so consecutive blocks form one continuous stream.
 */
#include "zelaudiodsp/utility/DelayLine.h"

#include <algorithm>
#include <cmath>

namespace dsp::utility {
namespace {

std::uint32_t RoomFor(float sampleRate, float maxDelayMs)
{
    const double samples = static_cast<double>(sampleRate) * static_cast<double>(maxDelayMs) / 1000.0;
    if (!std::isfinite(samples) || samples <= 0.0) return 1;
    // Rounded up, plus one so that a delay computed back from milliseconds always fits.
    constexpr double kMax = 1 << 26;
    return static_cast<std::uint32_t>(std::min(std::ceil(samples), kMax)) + 1;
}

}  // namespace

DelayLine::DelayLine(float sampleRate, float maxDelayMs) : history_(RoomFor(sampleRate, maxDelayMs) + 1, 0.0f) {}

void DelayLine::SetDelaySamples(std::uint32_t delay)
{
    if (delay > GetCapacity()) {
        history_.assign(static_cast<std::size_t>(delay) + 1, 0.0f);
        write_ = 0;
    }
    delay_ = delay;
}

void DelayLine::Reset()
{
    std::fill(history_.begin(), history_.end(), 0.0f);
    write_ = 0;
}

void DelayLine::ProcessInPlace(std::uint32_t frames, float* plane)
{
    if (delay_ == 0 || plane == nullptr) return;
    const std::uint32_t size = static_cast<std::uint32_t>(history_.size());
    float* history = history_.data();
    std::uint32_t write = write_;
    // Adding the size before subtracting keeps the unsigned index from dropping below zero: with 5
    // slots, a delay of 4 and write at 0, read starts at 1.
    std::uint32_t read = write >= delay_ ? write - delay_ : write + size - delay_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        history[write] = plane[i];
        plane[i] = history[read];
        if (++write == size) write = 0;
        if (++read == size) read = 0;
    }
    write_ = write;
}

}  // namespace dsp::utility
