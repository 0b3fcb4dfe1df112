#pragma once
// The hum remover's filter bank: per channel, up to eight peaking sections in double precision,
// one at each harmonic of a base frequency. The first harmonic gets the base gain; the gains
// move towards 0 dB across the harmonics by the slope. In "output hum only" mode the input is
// lowered by 50 dB and every harmonic boosted by 60 dB, so that mainly the hum remains.
//
// Setters only record: the next Process redesigns the harmonics. A rebuild clears the delay
// lines (state 1) unless only the harmonic count changed or the base frequency moved by less
// than 0.3 decade (state 2 keeps them). SetState applies settings with coefficients designed
// elsewhere at once.
//
// Threads: no locks. The owner calls it on the processing thread, and on the main thread only
// while processing is suspended.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "zelaccelerate/filter.h"
#include "zelcore/allocator.h"

namespace zelaudiofilters {

// Gain in dB of the harmonic with 0-based index, interpolated from gain towards
// gain x (1 - slope / 100) at index count - 1.
float GetHarmonicGain(std::uint32_t index, float slope, float gain, std::uint32_t count);

// Designs harmonic k (1..8) into out (six taps). Harmonics at or above 0.49 x the sample rate
// come out as the identity section. For k above 8 out is left untouched.
void ComputeHarmonicCoefficients(float sampleRate, std::uint32_t k, float base, float gain, float q, float slope,
                                 bool humOnly, std::uint32_t count, std::vector<double>& out);

class DeHummerDSP {
public:
    static constexpr std::uint32_t kMaxHarmonics = 8;
    using CoefficientTable = std::vector<std::vector<double>>;

    DeHummerDSP(float sampleRate, std::uint32_t channels, std::uint32_t blockSize);

    void SetChannelCount(std::uint32_t n);
    void SetBlockSize(std::uint32_t n);
    void SetSampleRate(float rate);
    void SetBaseFrequency(float f);
    void SetQ(float q);
    void SetGain(float dB);
    void SetSlope(float percent);
    void SetOutputHumOnly(bool on);
    void SetHarmonicCount(std::uint32_t n);
    void SetState(float base, float gain, float q, float slope, bool humOnly, std::uint32_t count,
                  const CoefficientTable& table);

    // The settings may be read on another thread while the owner changes them.
    float GetBaseFrequency() const { return base_.load(std::memory_order_relaxed); }
    float GetQ() const { return q_.load(std::memory_order_relaxed); }
    float GetGain() const { return gain_.load(std::memory_order_relaxed); }
    float GetSlope() const { return slope_.load(std::memory_order_relaxed); }
    bool GetOutputHumOnly() const { return humOnly_.load(std::memory_order_relaxed); }
    std::uint32_t GetHarmonicCount() const { return count_.load(std::memory_order_relaxed); }
    std::uint32_t GetChannelCount() const { return channels_; }
    std::uint32_t GetBlockSize() const { return blockSize_; }
    float GetSampleRate() const { return sampleRate_; }
    // 0 idle, 1 rebuild clearing the delay lines, 2 rebuild keeping them.
    int GetRebuildState() const { return rebuild_; }

    // Filters channels 0..channel count - 1. A channel whose bit (c mod 32) is set in
    // silenceMask is written with zeros and its filters do not advance. Any frame count (a
    // block beyond the block size runs in pieces); in place allowed. Allocates nothing.
    void Process(const float* const* in, float* const* out, std::uint32_t frames, std::uint32_t silenceMask);
    // Clears every delay line; taps and the rebuild state stay.
    void Reset();

    // Delay line of channel c's filter of harmonic k (1..8), for inspection.
    std::array<double, 2> GetDelayLine(std::uint32_t c, std::uint32_t k) const;

private:
    void UpdateHarmonicFilter(std::uint32_t k, bool keep);
    void ApplyHarmonicCoefficients(std::uint32_t k, const double* coefficients, bool keep);
    void MarkRebuild(int state);

    float sampleRate_;
    std::uint32_t channels_;
    std::uint32_t blockSize_;
    std::atomic<float> base_{60.0f}, q_{60.0f}, gain_{-60.0f}, slope_{50.0f};
    std::atomic<bool> humOnly_{false};
    std::atomic<std::uint32_t> count_{8};
    float rememberedBase_ = 60.0f;
    zel::Vector<std::array<accelerate::filter::IIRFilter<double>, kMaxHarmonics>> filters_;
    zel::Vector<double> work_;
    int rebuild_ = 1;
    std::vector<double> design_;
};

}  // namespace zelaudiofilters
