#pragma once
// One band of dynamics processing: a gate (downward expander, or upward compressor for
// ratios below 1), a compressor and a limiter stage, each with its own threshold (dBFS),
// ratio, attack and release (ms), after a peak or RMS (10 ms) level detector; then an output
// gain (dB) and an optional automatic make-up gain. Hard knees; no look-ahead, so no latency.
// Each stage's gain (dB) is smoothed separately: the compressor and limiter attack while
// their reduction grows, the gate attacks while it opens. Auto smoothing lengthens the
// releases in proportion to the reduction in force. Channels are detected independently
// unless linked. Settings are atomics: another thread may read them while processing runs.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelcore/refcounted.h"
#include "zelmediatypes/channellayout.h"

namespace dsp::dynamics {

class DynamicsBand : public zel::RefCounted {
public:
    DynamicsBand(float sampleRate, const zelmediatypes::AudioChannelLayout& layout, unsigned maxBlockSize);

    void SetSampleRate(float rate);
    float GetSampleRate() const { return sampleRate_; }
    // Sizes the detector state for the layout's channel count (allocating) and clears it.
    void SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout);
    std::size_t GetChannelCount() const { return channels_; }

    void SetLimThreshold(float dB) { Store(limThreshold_, dB); }
    void SetLimRatio(float r) { Store(limRatio_, r); }
    void SetLimAttack(float ms) { Store(limAttack_, ms); }
    void SetLimRelease(float ms) { Store(limRelease_, ms); }
    void SetCompThreshold(float dB) { Store(compThreshold_, dB); }
    void SetCompRatio(float r) { Store(compRatio_, r); }
    void SetCompAttack(float ms) { Store(compAttack_, ms); }
    void SetCompRelease(float ms) { Store(compRelease_, ms); }
    void SetGateThreshold(float dB) { Store(gateThreshold_, dB); }
    void SetGateRatio(float r) { Store(gateRatio_, r); }
    void SetGateAttack(float ms) { Store(gateAttack_, ms); }
    void SetGateRelease(float ms) { Store(gateRelease_, ms); }
    void SetOutputGain(float dB) { Store(outputGain_, dB); }
    void SetAutoMakeupGain(bool on) { autoMakeup_.store(on, std::memory_order_relaxed); }
    void SetRMSDetection(bool on) { rms_.store(on, std::memory_order_relaxed); }
    void SetAutoSmoothing(bool on) { autoSmoothing_.store(on, std::memory_order_relaxed); }
    // Detect the loudest channel and apply one gain to all.
    void SetLinkChannels(bool on) { link_.store(on, std::memory_order_relaxed); }

    float GetLimThreshold() const { return Load(limThreshold_); }
    float GetLimRatio() const { return Load(limRatio_); }
    float GetLimAttack() const { return Load(limAttack_); }
    float GetLimRelease() const { return Load(limRelease_); }
    float GetCompThreshold() const { return Load(compThreshold_); }
    float GetCompRatio() const { return Load(compRatio_); }
    float GetCompAttack() const { return Load(compAttack_); }
    float GetCompRelease() const { return Load(compRelease_); }
    float GetGateThreshold() const { return Load(gateThreshold_); }
    float GetGateRatio() const { return Load(gateRatio_); }
    float GetGateAttack() const { return Load(gateAttack_); }
    float GetGateRelease() const { return Load(gateRelease_); }
    float GetOutputGain() const { return Load(outputGain_); }
    bool GetAutoMakeupGain() const { return autoMakeup_.load(std::memory_order_relaxed); }
    bool GetRMSDetection() const { return rms_.load(std::memory_order_relaxed); }
    bool GetAutoSmoothing() const { return autoSmoothing_.load(std::memory_order_relaxed); }
    bool GetLinkChannels() const { return link_.load(std::memory_order_relaxed); }

    void Reset();
    // A channel whose silence bit is set passes unprocessed (copied when in != out).
    // Channels beyond the layout's are copied. In place allowed. Allocates nothing.
    void Process(unsigned frames, const float* const* in, float* const* out, zel::utility::Flags<std::uint64_t> silence);
    void ProcessInPlace(unsigned frames, float* const* planes, zel::utility::Flags<std::uint64_t> silence)
    {
        Process(frames, planes, planes, silence);
    }
    unsigned GetSystemDelay() const { return 0; }

    // The lowest dynamics gain (dB, <= 0 unless the gate boosts; output and make-up gain
    // excluded) since the last call.
    float GetGainReduction();
    // Input peak (linear) of each channel since the last call, for as many entries as both
    // the vector and the layout have.
    void GetLevels(std::vector<float>& levels);

    // The static curve: the dynamics gain (dB) for a steady input level (dBFS).
    float StaticGain(float levelDB) const;

private:
    struct Channel {
        double detector = 0.0;
        double gate = 0.0, comp = 0.0, lim = 0.0;  // stage gains, dB
        float peak = 0.0f;
    };
    static void Store(std::atomic<float>& a, float v) { a.store(v, std::memory_order_relaxed); }
    static float Load(const std::atomic<float>& a) { return a.load(std::memory_order_relaxed); }

    float sampleRate_;
    std::size_t channels_ = 0;
    zel::Vector<Channel> state_;
    Channel linked_;
    float minGain_ = 0.0f;

    std::atomic<float> limThreshold_{0.0f}, limRatio_{1.0f}, limAttack_{0.0f}, limRelease_{0.0f};
    std::atomic<float> compThreshold_{0.0f}, compRatio_{1.0f}, compAttack_{0.0f}, compRelease_{0.0f};
    std::atomic<float> gateThreshold_{-120.0f}, gateRatio_{1.0f}, gateAttack_{0.0f}, gateRelease_{0.0f};
    std::atomic<float> outputGain_{0.0f};
    std::atomic<bool> autoMakeup_{false}, rms_{true}, autoSmoothing_{true}, link_{false};
};

}  // namespace dsp::dynamics
