#pragma once
// The band compressor of the multiband compressor: four bands, each with a hard-knee gain
// computer on a linked peak envelope (instant attack, 50 ms fall to 3 %), two smoothing stages
// (attack/release, then a shorter follower), a make-up gain and a look-ahead of one
// millisecond less one sample: the gain computed from the undelayed band is applied to the
// band delayed by that much. Bands are compressed in place, one at a time, on the planes of
// the crossover.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "zelaudiodsp/utility/DataTail.h"
#include "zelcore/allocator.h"

namespace zelaudiofilters {

class MultiBandCompressorDSP {
public:
    static constexpr unsigned kBandCount = 4;

    // Configuration (allocates).
    MultiBandCompressorDSP(float sampleRate, unsigned channels, unsigned maxBlockSize);
    MultiBandCompressorDSP(const MultiBandCompressorDSP&) = delete;
    MultiBandCompressorDSP& operator=(const MultiBandCompressorDSP&) = delete;
    virtual ~MultiBandCompressorDSP();

    // Each does nothing when the value is unchanged; otherwise reconfigures and resets.
    void SetSampleRate(float rate);
    void SetChannelCount(unsigned channels);
    void SetMaxBlockSize(unsigned frames);
    // Clears envelopes, gains, levels, reductions and delays; settings stay.
    void Reset();

    // Settings (processing thread, or any thread while processing is stopped). Values that
    // are not finite are ignored; band indices outside 0 .. 3 are ignored (getters answer 0).
    void SetOutputGain(float dB);
    float GetOutputGain() const { return outputGain_.load(std::memory_order_relaxed); }
    void SetThreshold(unsigned band, float dB);
    void SetRatio(unsigned band, float ratio);
    void SetAttack(unsigned band, float ms);
    void SetRelease(unsigned band, float ms);
    void SetGain(unsigned band, float dB);
    void SetBypass(unsigned band, bool on);
    void SetSolo(unsigned band, bool on);
    float GetThreshold(unsigned band) const;
    float GetRatio(unsigned band) const;
    float GetAttack(unsigned band) const;
    float GetRelease(unsigned band) const;
    float GetGain(unsigned band) const;
    bool GetBypass(unsigned band) const;
    bool GetSolo(unsigned band) const;
    // Another band is soloed and this one is not: it is left out of the band sum.
    bool IsMutedBySolo(unsigned band) const;

    // Compresses frames (at most the maximum block size) of the band's planes in place, one
    // plane per configured channel.
    void ProcessBand(unsigned band, unsigned frames, float* const* planes);

    // Samples: the look-ahead delay, sample rate x 0.001 - 1, rounded.
    unsigned GetLatency() const { return tailLength_ > 0 ? tailLength_ - 1 : 0; }
    // The band's lowest gain since the last call (linear, 1 = none); then 1 again.
    float GetGainReduction(unsigned band);
    // The band's largest absolute sample per channel in its last block, then zeros; false
    // (vector untouched) when the vector's size differs from the channel count.
    bool GetLevels(unsigned band, zel::Vector<float>& levels);
    bool GetLevels(unsigned band, std::vector<float>& levels);

    float GetSampleRate() const { return sampleRate_; }
    unsigned GetChannelCount() const { return channels_; }
    unsigned GetMaxBlockSize() const { return maxBlock_; }

private:
    struct Band {
        std::atomic<bool> bypass{false}, solo{false}, mutedBySolo{false};
        float envelope = 0.0f;
        std::atomic<float> threshold{0.0f}, ratio{2.0f}, attack{10.0f}, release{100.0f}, gain{0.0f};
        float thresholdFactor = 1.0f;
        float slope = 0.5f;
        float a = 0.0f, aComplement = 1.0f, r = 0.0f, rComplement = 1.0f, k = 1.0f;
        float gainFactor = 1.0f;
        float g1 = 1.0f, g2 = 1.0f;
        zel::Vector<float> levels;
        float minGain = 1.0f;
        dsp::DataTail delay;
        std::uint8_t denormalPhase = 0;
    };

    void ConfigureBand(Band& band);
    void UpdateTimes(Band& band);
    void ResizeBuffers();
    void ApplySolo();

    float sampleRate_;
    unsigned channels_;
    unsigned maxBlock_;
    unsigned tailLength_ = 0;
    std::atomic<float> outputGain_{0.0f};
    float outputGainFactor_ = 1.0f;
    zel::Vector<float> detector_, gain_;
    std::array<Band, kBandCount> bands_;
    float envelopeRelease_ = 0.0f;
};

}  // namespace zelaudiofilters
