#pragma once
// Adds harmonics of the upper frequencies: the input's content above 2 kHz drives a
// saturating curve whose new overtones, high-passed again, are mixed back in. Modes:
// 0 Retro (odd harmonics, hard tanh drive), 1 Tape (soft odd curve with gentle even
// asymmetry), 2 Tube (asymmetric, mostly even harmonics). Amount 0 .. 15 sets the drive and
// the harmonic level; at amount 0 the input passes unchanged. Mix (percent) scales the added
// harmonics. No latency.
#include <atomic>
#include <cstddef>

#include "zelaudiodsp/filters/Biquad.h"
#include "zelcore/allocator.h"
#include "zelcore/refcounted.h"

namespace dsp::HarmonicExciter {

class HarmonicExciter : public zel::RefCounted {
public:
    HarmonicExciter(float sampleRate, int channels);

    void SetSampleRate(float rate);
    void SetChannelCount(int channels);
    int GetChannelCount() const { return static_cast<int>(channels_); }
    void SetAmount(float amount) { amount_.store(amount, std::memory_order_relaxed); }
    float GetAmount() const { return amount_.load(std::memory_order_relaxed); }
    // Modes above 2 are ignored.
    void SetMode(unsigned mode);
    unsigned GetMode() const { return mode_.load(std::memory_order_relaxed); }
    void SetMixPercent(float percent) { mix_.store(percent, std::memory_order_relaxed); }
    float GetMixPercent() const { return mix_.load(std::memory_order_relaxed); }

    void Reset();
    void ProcessInPlace(int frames, float* const* planes);
    unsigned GetSystemDelay() const { return 0; }

private:
    void Design();

    float sampleRate_;
    std::size_t channels_;
    std::atomic<float> amount_{0.0f}, mix_{100.0f};
    std::atomic<unsigned> mode_{0};
    filters::BiquadCoefficients drive_, harmonics_;
    zel::Vector<filters::Biquad> filters_;  // two per channel
};

}  // namespace dsp::HarmonicExciter
