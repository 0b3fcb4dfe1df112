#pragma once
// Sibilance reducer. A three-band split around the centre frequency feeds a fast peak detector
// on the middle band; above the threshold an 8:1 law turns the detected level into a gain,
// which attack and release times smooth. The gain is applied after a 199-sample delay, either
// to the whole signal (broadband mode) or to the middle band alone, which is then added back
// to the low and high bands (multiband mode). A switch outputs the delayed middle band alone.
#include <atomic>
#include <cstdint>

#include "zelaudiodsp/crossover/CrossOver.h"
#include "zelaudiofilters/framework/HostTypes.h"
#include "zelcore/allocator.h"

namespace zelaudiofilters::deesser {

class DeEsserDSP {
public:
    static constexpr std::uint32_t kRingLength = 200;
    static constexpr std::uint32_t kLatency = kRingLength - 1;

    // Configuration (may allocate).
    DeEsserDSP(int maxBlockSize, float sampleRate, int channelCount);
    DeEsserDSP(const DeEsserDSP&) = delete;
    DeEsserDSP& operator=(const DeEsserDSP&) = delete;

    void SetSampleRate(float rate);
    // At most 64 channels (the width of the silence flags).
    void SetChannelCount(std::uint32_t channels);
    void SetMaxProcessingBlockSize(int frames);

    // Settings; values that are not finite are ignored.
    void SetThreshold(float dB);  // held to -200 .. 60 dB
    void SetAttack(float ms);     // held to 0 .. 100000 ms
    void SetRelease(float ms);
    void SetCenterFrequency(float hz);
    void SetBandwidth(float hz);
    void SetOutputSibilanceOnly(bool on) { outputSibilanceOnly_.store(on, std::memory_order_relaxed); }
    void SetMode(std::uint32_t mode);
    void SetState(std::uint32_t mode, float thresholdDb, float centerFrequency, float bandwidth,
                  bool outputSibilanceOnly);

    // The stored settings; readable from another thread while processing runs.
    float GetThreshold() const { return thresholdDb_.load(std::memory_order_relaxed); }
    float GetAttack() const { return attackMs_.load(std::memory_order_relaxed); }
    float GetRelease() const { return releaseMs_.load(std::memory_order_relaxed); }
    float GetCenterFrequency() const { return centerFrequency_.load(std::memory_order_relaxed); }
    float GetBandwidth() const { return bandwidth_.load(std::memory_order_relaxed); }
    bool GetOutputSibilanceOnly() const { return outputSibilanceOnly_.load(std::memory_order_relaxed); }
    std::uint32_t GetMode() const { return mode_.load(std::memory_order_relaxed); }
    float GetSampleRate() const { return sampleRate_; }
    std::uint32_t GetChannelCount() const { return static_cast<std::uint32_t>(channelCount_); }
    float GetLowerCutoff() const { return crossover_.GetCutoff(0); }
    float GetUpperCutoff() const { return crossover_.GetCutoff(1); }

    // The lowest gain since the previous call (1 = no reduction); the reading then restarts.
    void GetGainReduction(float& out);

    void Reset();

    // Processing thread, allocation-free; in and out may be the same planes. A channel whose
    // silence flag is set is read as zeros (so nothing stale is stored for it), takes no part
    // in the detector (channel 0 always does) and its output still carries the delayed signal.
    // Blocks beyond the prepared size are processed in pieces.
    void Process(const float* const* in, float* const* out, std::uint32_t frames, SilenceFlags inFlags,
                 SilenceFlags& outFlags);

private:
    void UpdateTimeCoefficients();
    void UpdateCutoffs();
    void RebuildRings();
    void ProcessPiece(const float* const* in, float* const* out, std::size_t frames, SilenceFlags flags);

    float sampleRate_;
    int channelCount_;
    dsp::crossover::CrossOver crossover_;
    std::atomic<bool> outputSibilanceOnly_{false};
    std::atomic<std::uint32_t> mode_{1};
    std::atomic<float> centerFrequency_{5000.0f};
    std::atomic<float> bandwidth_{3000.0f};
    std::atomic<float> thresholdDb_{-30.0f};
    float threshold_ = 0.0f;
    float inverseThreshold_ = 0.0f;
    float envelope_ = 0.0f;
    float envelopeDecay_ = 0.0f;
    float gain_ = 1.0f;
    float minGain_ = 1.0f;
    // One ring of kRingLength samples per channel for each of the main, low and high signals.
    zel::Vector<float> mainRings_, lowRings_, highRings_;
    std::uint32_t writeIndex_ = 0;
    std::atomic<float> attackMs_{100.0f}, releaseMs_{100.0f};
    float attackCoef_ = 0.0f, attackComplement_ = 1.0f, releaseCoef_ = 0.0f, releaseComplement_ = 1.0f;
    // Per-frame gains of the piece being processed; the plane read for silent channels.
    zel::Vector<float> gains_, silence_;
    std::size_t maxBlock_;
};

}  // namespace zelaudiofilters::deesser
