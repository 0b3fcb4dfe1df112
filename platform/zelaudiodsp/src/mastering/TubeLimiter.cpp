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
    const std::size_t capacity = window_ + 1, window = window_, delay = delay_, channels = channels_;
    // The running state in locals for the loop (stores through the planes and tables cannot
    // then force it back to memory), written back at the end.
    double* const queueValue = queueValue_.data();
    std::uint64_t* const queueTime = queueTime_.data();
    double* const released = released_.data();
    float* const lines = lines_.data();
    std::size_t head = queueHead_, size = queueSize_, since = sinceExactSum_, position = position_;
    std::uint64_t time = time_;
    double envelope = envelope_, sum = sum_;

    for (int i = 0; i < frames; ++i) {
        // Needed gain of the newest sample over all channels.
        double peak = 0.0;
        for (std::size_t c = 0; c < channels; ++c) {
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
        while (size) {
            std::size_t last = head + size - 1;
            if (last >= capacity) last -= capacity;
            if (queueValue[last] < need) break;
            --size;
        }
        std::size_t tail = head + size;
        if (tail >= capacity) tail -= capacity;
        queueValue[tail] = need;
        queueTime[tail] = time;
        ++size;
        while (queueTime[head] + window <= time) {
            if (++head == capacity) head = 0;
            --size;
        }
        const double held = queueValue[head];

        // Release towards 1, never above what the window needs, then the box average. The
        // slot is time modulo the window, which the count since the last exact sum equals
        // (both start at 0 on Reset and step once per frame).
        envelope = std::min(held, envelope + (1.0 - envelope) * release);
        sum += envelope - released[since];
        released[since] = envelope;
        if (++since == window) {
            sum = 0.0;
            for (std::size_t k = 0; k < window; ++k) sum += released[k];
            since = 0;
        }
        const double gain = std::min(1.0, sum * inverseWindow);
        const float factor = static_cast<float>(gain * drive);
        minGain = std::min(minGain, static_cast<float>(gain));

        for (std::size_t c = 0; c < channels; ++c) {
            float delayed = in[c][i];
            if (delay) std::swap(delayed, lines[c * delay + position]);
            float y = delayed * factor;
            if (!(std::fabs(y) <= ceilingF)) y = y > 0.0f ? ceilingF : (y < 0.0f ? -ceilingF : 0.0f);
            out[c][i] = y;
        }
        if (delay) position = position + 1 == delay ? 0 : position + 1;
        ++time;
    }
    queueHead_ = head;
    queueSize_ = size;
    sinceExactSum_ = since;
    position_ = position;
    time_ = time;
    envelope_ = envelope;
    sum_ = sum;
    minGain_ = minGain;
}

}  // namespace dsp::TubeLimiter
