#pragma once
// Broadband feed-forward compressor with linked channels. The level of every channel is
// measured as a short RMS; the loudest one drives a hard-knee gain computer in decibels
// (threshold, ratio), whose gain reduction is smoothed with separate attack and release
// times and applied to all channels alike, followed by the output gain and, when switched
// on, an automatic make-up gain. The gain is computed from the undelayed signal and applied
// to the signal delayed by a short look-ahead, which is the compressor's constant latency.
#include <atomic>
#include <cstdint>

#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelcore/refcounted.h"
#include "zelmediatypes/channellayout.h"

namespace dsp::dynamics {

class SingleBandCompressorDSP : public zel::RefCounted {
public:
    using SilenceFlags = zel::utility::Flags<std::uint64_t>;

    static constexpr std::size_t kMaxChannels = 64;
    static constexpr double kLookAheadSeconds = 0.0015;
    static constexpr double kDetectorSeconds = 0.005;

    // Not for the processing path (sizes the look-ahead delays).
    SingleBandCompressorDSP(double sampleRate, const zelmediatypes::AudioChannelLayout& layout);
    void SetSampleRate(double sampleRate);
    // One channel per layout entry, up to kMaxChannels.
    void SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout);
    // Clears the detector, the smoothed gain and the look-ahead delays.
    void Reset();

    // Processing thread. Compresses the configured channels; in and out may be the same
    // planes. A channel flagged silent is read as zeros (its output carries the delayed tail).
    void Process(float** in, float** out, std::uint32_t frames, SilenceFlags silence);

    // Delay added by Process, in frames: the look-ahead, fixed for a sample rate.
    std::uint32_t GetLatency() const { return latency_; }

    // Values that are not finite are ignored; the others are held to their working range.
    void SetThreshold(float dB);      // -100 to 0
    void SetRatio(float ratio);       // 1 to 100
    void SetAttack(float ms);         // 0 to 10000
    void SetRelease(float ms);        // 0 to 10000
    void SetOutputGain(float dB);     // -60 to 60
    void SetAutoMakeupGain(bool on);  // adds the gain a 0 dB RMS level loses
    float GetThreshold() const { return threshold_.load(std::memory_order_relaxed); }
    float GetRatio() const { return ratio_.load(std::memory_order_relaxed); }
    float GetAttack() const { return attack_.load(std::memory_order_relaxed); }
    float GetRelease() const { return release_.load(std::memory_order_relaxed); }
    float GetOutputGain() const { return outputGain_.load(std::memory_order_relaxed); }
    bool GetAutoMakeupGain() const { return autoMakeup_.load(std::memory_order_relaxed); }

    // Gain reduction at the end of the last block, in dB (0 or more).
    float GetGainReduction() const { return gainReduction_.load(std::memory_order_relaxed); }
    // Output peak of each channel since the previous call, in dBFS (-144 for silence);
    // fills as many entries as both the vector and the compressor have, without resizing.
    void GetLevels(zel::Vector<float>& levels);

    std::size_t GetNumChannels() const { return channels_; }
    double GetSampleRate() const { return sampleRate_; }

private:
    static constexpr std::uint32_t kBlock = 64;

    void Rebuild();
    void UpdateCoefficients();
    // One block's gains from its detector powers; level is scratch.
    void ComputeGains(const float* power, float* level, float* gain, std::uint32_t m, double& reduction, bool above) const;

    double sampleRate_;
    std::size_t channels_ = 0;
    std::uint32_t latency_ = 0;

    std::atomic<float> threshold_{0.0f}, ratio_{1.0f}, attack_{10.0f}, release_{100.0f}, outputGain_{0.0f};
    std::atomic<bool> autoMakeup_{false};
    std::atomic<unsigned> version_{1};
    unsigned appliedVersion_ = 0;

    // Working values derived from the settings.
    double thresholdDB_ = 0.0, slope_ = 0.0, makeupDB_ = 0.0, attackCoeff_ = 0.0, releaseCoeff_ = 0.0;
    double detectorCoeff_ = 0.0;
    double thresholdPower_ = 1.0, makeupGain_ = 1.0;  // the threshold as a mean square; the make-up as a factor

    // Running state.
    zel::Vector<double> meanSquare_;
    double reductionDB_ = 0.0;
    zel::Vector<float> delay_;  // channels_ rings of latency_ samples
    std::uint32_t delayPos_ = 0;
    zel::Vector<float> peaks_;
    std::atomic<float> gainReduction_{0.0f};
};

}  // namespace dsp::dynamics
