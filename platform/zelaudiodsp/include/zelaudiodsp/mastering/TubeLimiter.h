#pragma once
// Look-ahead brick-wall limiter (loudness maximizer). The input is driven by -threshold dB
// and held below the ceiling of margin dBFS (margin <= 0): the gain each sample needs is
// held at its minimum over the look-ahead window (1.5 ms), released with a time set by the
// character (0 .. 10: 20 ms x 2^(character / 2)), then averaged over the window, so the
// gain has fully arrived when the peak leaves the delay line; a final clamp keeps rounding
// from passing the ceiling. All channels share one gain. At threshold 0 and margin 0 a signal
// that stays within +-1 leaves exactly as it came, delayed by the look-ahead.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelcore/refcounted.h"

namespace dsp::TubeLimiter {

class TubeLimiter : public zel::RefCounted {
public:
    TubeLimiter(int maxFrames, float sampleRate, int channels);

    void SetSampleRate(float rate);
    void SetChannelCount(int channels);
    int GetChannelCount() const { return static_cast<int>(channels_); }
    void SetMaxProcessingBlockSize(int) {}

    void SetThreshold(float dB) { threshold_.store(dB, std::memory_order_relaxed); }
    float GetThreshold() const { return threshold_.load(std::memory_order_relaxed); }
    void SetMargin(float dB) { margin_.store(dB, std::memory_order_relaxed); }
    float GetMargin() const { return margin_.load(std::memory_order_relaxed); }
    void SetCharacter(float c) { character_.store(c, std::memory_order_relaxed); }
    float GetCharacter() const { return character_.load(std::memory_order_relaxed); }
    // Also detects the peak between samples (a cubic midpoint estimate).
    void SetPreventIntersampleClips(bool on) { intersample_.store(on, std::memory_order_relaxed); }
    bool GetPreventIntersampleClips() const { return intersample_.load(std::memory_order_relaxed); }

    void Reset();
    // Any frame count; in == out allowed. Every channel is processed whatever its flag.
    void Process(int frames, const float* const* in, float* const* out, zel::utility::Flags<std::uint64_t> flags);
    unsigned GetSystemDelay() const { return static_cast<unsigned>(delay_); }
    // The lowest gain (dB) applied since the last call.
    float GetGainReduction();

private:
    void Allocate();

    float sampleRate_;
    std::size_t channels_;
    std::size_t delay_ = 0, window_ = 1;
    std::atomic<float> threshold_{0.0f}, margin_{0.0f}, character_{0.0f};
    std::atomic<bool> intersample_{false};

    static constexpr std::size_t kChunk = 256;  // frames per pass of Process
    zel::Vector<float> lines_;   // per channel the last delay_ inputs, oldest first
    zel::Vector<float> recent_;  // per channel the last three inputs, for the midpoint estimate
    zel::Vector<float> delayed_; // one chunk of one channel's delayed input
    // Sliding minimum of the needed gain over blocks of window_ frames: the current block's
    // values and running minimum, and the previous block's minima from each position on
    // (one more entry, +infinity, for the position past its end).
    zel::Vector<double> blockNeeds_;
    zel::Vector<double> suffixMin_;
    double prefixMin_ = 1.0;
    // Box average of the released gain.
    zel::Vector<double> released_;
    double sum_ = 0.0, envelope_ = 1.0;
    std::size_t sinceExactSum_ = 0;  // time modulo window_
    float minGain_ = 1.0f;
};

}  // namespace dsp::TubeLimiter
