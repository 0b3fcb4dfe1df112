/*
 * Changes the width of stereo pairs by scaling their side signal, after an optional delay of the
 * right channel. Channels are paired as 0/1, 2/3 and so on, and an odd last channel is left
 * untouched. Each pair has its own ring inside one buffer, while all pairs share one write
 * position. A change of rate or channel count rebuilds the rings and loses their history.
 */
#include "zelaudiodsp/mastering/StereoWidener.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp::StereoWidener {
namespace {
constexpr double kMaxDelayMs = 50.0;
}

StereoWidener::StereoWidener(float sampleRate, int channels)
    : sampleRate_(sampleRate > 0.0f ? sampleRate : 44100.0f), channels_(static_cast<std::size_t>(std::max(channels, 0)))
{
    Allocate();
}

void StereoWidener::SetSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
    sampleRate_ = rate;
    Allocate();
}

void StereoWidener::SetChannelCount(int channels)
{
    channels_ = static_cast<std::size_t>(std::max(channels, 0));
    Allocate();
}

void StereoWidener::Allocate()
{
    // One slot more than the longest delay, since the current sample also takes a slot: 2401 at 48
    // kHz.
    ringSize_ = static_cast<std::size_t>(std::ceil(kMaxDelayMs * 0.001 * sampleRate_)) + 1;
    delay_.assign((channels_ / 2) * ringSize_, 0.0f);
    position_ = 0;
}

void StereoWidener::Reset()
{
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    position_ = 0;
}

void StereoWidener::ProcessInPlace(int frames, float* const* planes)
{
    if (frames <= 0 || !planes) return;
    const float w = std::clamp(GetWidth(), -1.0f, 1.0f);  // NaN: as 0 below
    const float width = std::isfinite(w) ? w : 0.0f;
    const float ms = GetDelay();
    const std::size_t delay =
        std::isfinite(ms) && ms > 0.0f
            ? std::min(ringSize_ - 1, static_cast<std::size_t>(std::min(double(ms), kMaxDelayMs) * 0.001 * sampleRate_))
            : 0;
    const std::size_t n = static_cast<std::size_t>(frames);
    // Each pair starts from the same position and advances by the same frame count, so the member
    // is updated only after the last pair.
    std::size_t end = position_;
    for (std::size_t pair = 0; pair < channels_ / 2; ++pair) {
        float* l = planes[2 * pair];
        float* r = planes[2 * pair + 1];
        float* ring = delay_.data() + pair * ringSize_;
        std::size_t pos = position_;
        if (width == 0.0f && delay == 0) {
            // The pair passes unchanged; the ring still takes the right channel, for a delay
            // set later.
            for (std::size_t done = 0; done < n;) {
                const std::size_t run = std::min(n - done, ringSize_ - pos);
                std::memcpy(ring + pos, r + done, run * sizeof(float));
                done += run;
                pos += run;
                if (pos == ringSize_) pos = 0;
            }
            end = pos;
            continue;
        }
        for (std::size_t i = 0; i < n; ++i) {
            // Written before the read, so a delay of 0 returns the current sample. With 2401
            // slots, position 3 and delay 480, the read wraps to 1924.
            ring[pos] = r[i];
            const std::size_t read = pos >= delay ? pos - delay : pos + ringSize_ - delay;
            const float right = ring[read];
            pos = pos + 1 == ringSize_ ? 0 : pos + 1;
            if (width == 0.0f) {
                r[i] = right;
                continue;
            }
            // L' = M + (1 + w) S = L + w S, R' = M - (1 + w) S = R - w S.
            const float side = 0.5f * (l[i] - right) * width;
            // Width -1 gives mono: l = 1 and right = 0 make side -0.5, and both outputs 0.5.
            l[i] += side;
            r[i] = right - side;
        }
        end = pos;
    }
    position_ = channels_ >= 2 ? end : position_;
}

}  // namespace dsp::StereoWidener
