#pragma once
// Mid/side width control over channel pairs (0, 1), (2, 3), ...; an odd last channel and a
// mono signal pass unchanged. Width w in -1 .. 1 scales the side signal by 1 + w: -1 folds
// the pair to mono, 0 leaves it untouched, 1 doubles the side. An optional delay (ms, up to
// 50) holds the second channel of each pair back for a wider image; it is not latency.
#include <atomic>
#include <cstddef>

#include "zelcore/allocator.h"
#include "zelcore/refcounted.h"

namespace dsp::StereoWidener {

class StereoWidener : public zel::RefCounted {
public:
    StereoWidener(float sampleRate, int channels);

    void SetSampleRate(float rate);
    void SetChannelCount(int channels);
    int GetChannelCount() const { return static_cast<int>(channels_); }
    void SetWidth(float width) { width_.store(width, std::memory_order_relaxed); }
    float GetWidth() const { return width_.load(std::memory_order_relaxed); }
    void SetDelay(float ms) { delayMs_.store(ms, std::memory_order_relaxed); }
    float GetDelay() const { return delayMs_.load(std::memory_order_relaxed); }

    void Reset();
    void ProcessInPlace(int frames, float* const* planes);
    unsigned GetSystemDelay() const { return 0; }

private:
    void Allocate();

    float sampleRate_;
    std::size_t channels_;
    std::atomic<float> width_{0.0f}, delayMs_{0.0f};
    zel::Vector<float> delay_;  // one ring per pair
    std::size_t ringSize_ = 1, position_ = 0;
};

}  // namespace dsp::StereoWidener
