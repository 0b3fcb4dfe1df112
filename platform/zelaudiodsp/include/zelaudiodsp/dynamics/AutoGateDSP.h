#pragma once
// Gate and downward expander with linked channels and a 1 ms look-ahead.
//
// A detector follows the loudest channel, as a 10 ms RMS or as a peak that falls by 10 ms time
// constants. In gate mode the gate opens over the attack time once the level reaches the
// threshold, stays open for the hold time after it falls below, then closes over the release
// time to silence. In expander mode every dB below the threshold lowers the output by ratio - 1
// dB more (down to -80 dB of gain), the gain smoothed by the attack time while it rises and the
// release time while it falls. The gain is computed from the undelayed input and applied to
// the input delayed by the look-ahead, so a gate opens before the transient that opens it.
// Settings are atomics: another thread may read them while processing runs.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelmediatypes/channellayout.h"

namespace dsp::dynamics {

// What the gate shows: 0 nothing (expander mode, or before the first block), then open, held
// open after the level fell, and closing or closed.
enum AutoGateState : int {
    kAutoGateStateNone = 0,
    kAutoGateStateOpen = 1,
    kAutoGateStateHold = 2,
    kAutoGateStateClosed = 3,
};

class AutoGateDSP {
public:
    using SilenceFlags = zel::utility::Flags<std::uint64_t>;
    static constexpr std::size_t kMaxChannels = 64;

    // Not for the processing path (sizes the delay lines).
    AutoGateDSP(double sampleRate, const zelmediatypes::AudioChannelLayout& layout, unsigned maxBlockSize,
                bool expander);

    void SetSampleRate(double sampleRate);
    void SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout);
    // Kept for callers that announce their block size; any frame count is processed.
    void SetMaxProcessingBlockSize(unsigned frames) { maxBlock_ = frames; }
    // Clears the detector, the gain, the state and the delay.
    void Reset();

    // Values that are not finite are ignored; the others are held to a working range.
    void SetThreshold(float dB);  // -120 .. 0
    void SetAttack(float ms);     // 0 .. 10000
    void SetRelease(float ms);    // 0 .. 10000
    void SetHold(float ms);       // 0 .. 10000
    void SetRatio(float ratio);   // 1 .. 100 (expander: 1:ratio below the threshold)
    void SetRMSDetection(bool on) { rms_.store(on, std::memory_order_relaxed); }
    void EnableGainReductionMeasurement(bool on) { measure_.store(on, std::memory_order_relaxed); }
    float GetThreshold() const { return threshold_.load(std::memory_order_relaxed); }
    float GetAttack() const { return attack_.load(std::memory_order_relaxed); }
    float GetRelease() const { return release_.load(std::memory_order_relaxed); }
    float GetHold() const { return hold_.load(std::memory_order_relaxed); }
    float GetRatio() const { return ratio_.load(std::memory_order_relaxed); }
    bool GetRMSDetection() const { return rms_.load(std::memory_order_relaxed); }
    bool IsExpander() const { return expander_; }

    // Processing thread, allocation-free; in and out may be the same planes. A channel flagged
    // silent reads as zeros. Any frame count.
    void Process(unsigned frames, float** in, float** out, SilenceFlags silence);

    unsigned GetLatency() const { return latency_; }
    // Deepest gain reduction of the last block in dB (0 or more); 0 unless measurement is on.
    float GetGainReduction() const { return reduction_.load(std::memory_order_relaxed); }
    AutoGateState GetState() const { return state_.load(std::memory_order_relaxed); }
    std::size_t GetNumChannels() const { return channels_; }

private:
    void Rebuild();
    void UpdateCoefficients();

    double sampleRate_;
    std::size_t channels_ = 0;
    unsigned maxBlock_;
    bool expander_;
    unsigned latency_ = 0;

    std::atomic<float> threshold_{-40.0f}, attack_{1.0f}, release_{100.0f}, hold_{10.0f}, ratio_{2.0f};
    std::atomic<bool> rms_{false}, measure_{false};
    std::atomic<unsigned> version_{1};
    unsigned applied_ = 0;

    // Working values.
    double thresholdLinear_ = 0.0, thresholdSquare_ = 0.0, thresholdDB_ = 0.0;
    double attackCoeff_ = 0.0, releaseCoeff_ = 0.0, detectorCoeff_ = 0.0;
    std::uint64_t holdFrames_ = 0;

    // Running state.
    double detector_ = 0.0;
    double gain_ = 1.0;  // linear (gate) or dB (expander)
    std::uint64_t holdLeft_ = 0;
    zel::Vector<float> delay_;  // channels_ rings of latency_ samples
    std::size_t delayPos_ = 0;
    std::atomic<AutoGateState> state_{kAutoGateStateNone};
    std::atomic<float> reduction_{0.0f};
};

}  // namespace dsp::dynamics
