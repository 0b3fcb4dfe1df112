#include "zelaudiodsp/mastering/TubeLimiter.h"

#include <algorithm>
#include <cmath>

namespace dsp::TubeLimiter {
namespace {
constexpr double kLookAheadMs = 1.5;
}

TubeLimiter::TubeLimiter(int /*maxFrames*/, float sampleRate, int channels)
    : sampleRate_(sampleRate > 0.0f ? sampleRate : 44100.0f), channels_(static_cast<std::size_t>(std::max(channels, 0)))
{
    Allocate();
}

void TubeLimiter::SetSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
    sampleRate_ = rate;
    Allocate();
}

void TubeLimiter::SetChannelCount(int channels)
{
    channels_ = static_cast<std::size_t>(std::max(channels, 0));
    Allocate();
}

void TubeLimiter::Allocate()
{
    delay_ = static_cast<std::size_t>(std::lround(kLookAheadMs * 0.001 * sampleRate_));
    window_ = delay_ + 1;
    lines_.assign(channels_ * std::max<std::size_t>(delay_, 1), 0.0f);
    recent_.assign(channels_ * 3, 0.0f);
    queueValue_.assign(window_ + 1, 1.0);
    queueTime_.assign(window_ + 1, 0);
    released_.assign(window_, 1.0);
    Reset();
}

void TubeLimiter::Reset()
{
    std::fill(lines_.begin(), lines_.end(), 0.0f);
    std::fill(recent_.begin(), recent_.end(), 0.0f);
    std::fill(released_.begin(), released_.end(), 1.0);
    position_ = queueHead_ = queueSize_ = 0;
    time_ = 0;
    sum_ = static_cast<double>(window_);
    envelope_ = 1.0;
    sinceExactSum_ = 0;
    minGain_ = 1.0f;
}

float TubeLimiter::GetGainReduction()
{
    const float g = minGain_;
    minGain_ = 1.0f;
    return 20.0f * std::log10(std::max(g, 1e-6f));
}

void TubeLimiter::Process(int frames, const float* const* in, float* const* out, zel::utility::Flags<std::uint64_t>)
{
    if (frames <= 0 || !in || !out || channels_ == 0) return;
    const float threshold = GetThreshold(), margin = GetMargin(), character = GetCharacter();
    const double drive = std::isfinite(threshold) && threshold != 0.0f ? std::pow(10.0, -double(threshold) / 20.0) : 1.0;
    const double ceiling =
        std::isfinite(margin) && margin < 0.0f ? std::pow(10.0, std::max(double(margin), -60.0) / 20.0) : 1.0;
    const float ceilingF = static_cast<float>(ceiling);
    const double releaseMs = 20.0 * std::pow(2.0, std::clamp(std::isfinite(character) ? double(character) : 0.0, 0.0, 10.0) / 2.0);
    const double release = 1.0 - std::exp(-1000.0 / (releaseMs * sampleRate_));
    const bool intersample = GetPreventIntersampleClips();
    const double inverseWindow = 1.0 / static_cast<double>(window_);
    float minGain = minGain_;
    const std::size_t capacity = window_ + 1;

    for (int i = 0; i < frames; ++i) {
        // Needed gain of the newest sample over all channels.
        double peak = 0.0;
        for (std::size_t c = 0; c < channels_; ++c) {
            const float x = in[c][i];
            double p = std::fabs(double(x));
            if (intersample) {
                float* r = recent_.data() + 3 * c;
                const double mid = (-double(r[0]) + 9.0 * r[1] + 9.0 * r[2] - x) / 16.0;
                p = std::max(p, std::fabs(mid));
                r[0] = r[1], r[1] = r[2], r[2] = x;
            }
            peak = std::max(peak, p);
        }
        const double scaled = peak * drive;
        double need = scaled > ceiling ? ceiling / scaled : 1.0;
        if (!(need >= 0.0)) need = 0.0;  // NaN input

        // Sliding minimum over the window: a ring of capacity window + 1, indices wrapped by
        // subtraction (head + size never reaches twice the capacity).
        while (queueSize_) {
            std::size_t last = queueHead_ + queueSize_ - 1;
            if (last >= capacity) last -= capacity;
            if (queueValue_[last] < need) break;
            --queueSize_;
        }
        std::size_t tail = queueHead_ + queueSize_;
        if (tail >= capacity) tail -= capacity;
        queueValue_[tail] = need;
        queueTime_[tail] = time_;
        ++queueSize_;
        while (queueTime_[queueHead_] + window_ <= time_) {
            if (++queueHead_ == capacity) queueHead_ = 0;
            --queueSize_;
        }
        const double held = queueValue_[queueHead_];

        // Release towards 1, never above what the window needs, then the box average. The
        // slot is time modulo the window, which the count since the last exact sum equals
        // (both start at 0 on Reset and step once per frame).
        envelope_ = std::min(held, envelope_ + (1.0 - envelope_) * release);
        const std::size_t slot = sinceExactSum_;
        sum_ += envelope_ - released_[slot];
        released_[slot] = envelope_;
        if (++sinceExactSum_ == window_) {
            sum_ = 0.0;
            for (double v : released_) sum_ += v;
            sinceExactSum_ = 0;
        }
        const double gain = std::min(1.0, sum_ * inverseWindow);
        const float factor = static_cast<float>(gain * drive);
        minGain = std::min(minGain, static_cast<float>(gain));

        for (std::size_t c = 0; c < channels_; ++c) {
            float delayed = in[c][i];
            if (delay_) {
                float* line = lines_.data() + c * delay_;
                std::swap(delayed, line[position_]);
            }
            float y = delayed * factor;
            if (!(std::fabs(y) <= ceilingF)) y = y > 0.0f ? ceilingF : (y < 0.0f ? -ceilingF : 0.0f);
            out[c][i] = y;
        }
        if (delay_) position_ = position_ + 1 == delay_ ? 0 : position_ + 1;
        ++time_;
    }
    minGain_ = minGain;
}

}  // namespace dsp::TubeLimiter
