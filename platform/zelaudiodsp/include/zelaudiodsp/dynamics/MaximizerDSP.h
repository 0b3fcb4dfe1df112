#pragma once
// Look-ahead peak maximizer with linked channels. The input is raised by -threshold dB and held
// below the ceiling (margin, dBFS) by a gain that never lets a sample through above it: the
// needed gain of each frame is held as a minimum over the 5 ms look-ahead, released by a
// one-pole with the release time, and smoothed by a moving average over the attack time, so
// the gain glides down before a peak arrives. Every value the average spans is at most the
// needed gain of the frame leaving the delay, so the ceiling holds for any attack, also while
// it changes. The audio is delayed by the look-ahead (GetSystemDelay). The mode chooses the release
// character. Bypassed, the audio is only delayed. Settings are atomics: another thread may
// read them while processing runs.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelcore/refcounted.h"

namespace dsp {

class MaximizerDSP : public zel::RefCounted {
public:
    enum Mode : int {
        kModeNormal = 0,    // release as set
        kModeFast = 1,      // half the release time
        kModeSmooth = 2,    // twice the release time
        kModeAdaptive = 3,  // the release lengthens up to fourfold with the depth of reduction
        kModeGentle = 4,    // four times the release time
    };
    static constexpr double kLookAheadSeconds = 0.005;

    // Not for the processing path (sizes the delays).
    MaximizerDSP(int maxBlockSize, float sampleRate, int channels, bool bypass);

    void SetSampleRate(float rate);
    void SetChannelCount(int channels);
    void SetMaxProcessingBlockSize(int frames);
    // Clears the delays and the gain state.
    void Reset();

    // Values that are not finite are ignored; the others are held to a working range.
    void SetThreshold(float dB);  // -60 .. 0
    void SetMargin(float dB);     // -60 .. 0, the output ceiling
    void SetAttack(float ms);     // 0 .. 5
    void SetRelease(float ms);    // 0 .. 10000
    void SetBypass(bool on) { bypass_.store(on, std::memory_order_relaxed); }
    void SetMode(Mode mode);      // modes outside 0 .. 4 are taken as 0
    void SetMode(int mode) { SetMode(static_cast<Mode>(mode)); }
    float GetThreshold() const { return threshold_.load(std::memory_order_relaxed); }
    float GetMargin() const { return margin_.load(std::memory_order_relaxed); }
    float GetAttack() const { return attack_.load(std::memory_order_relaxed); }
    float GetRelease() const { return release_.load(std::memory_order_relaxed); }
    bool GetBypass() const { return bypass_.load(std::memory_order_relaxed); }
    Mode GetMode() const { return mode_.load(std::memory_order_relaxed); }

    // Processing thread, allocation-free. Processes the planes in place; every channel is
    // processed whatever its silence flag (the delay carries earlier audio). Blocks beyond
    // the prepared size are processed in pieces.
    void Process(unsigned frames, float* const* planes, zel::utility::Flags<std::uint64_t> silence);

    unsigned GetSystemDelay() const { return delay_; }
    // The lowest gain applied since the previous call (linear, 1 = none).
    float GetGainReduction();

    int GetChannelCount() const { return static_cast<int>(channels_); }
    float GetSampleRate() const { return sampleRate_; }

private:
    void Allocate();
    void UpdateCoefficients();
    void ProcessPiece(std::size_t frames, float* const* planes);

    float sampleRate_;
    std::size_t channels_;
    std::size_t maxBlock_;
    unsigned delay_ = 0;

    std::atomic<float> threshold_{0.0f}, margin_{0.0f}, attack_{4.0f}, release_{500.0f};
    std::atomic<bool> bypass_{false};
    std::atomic<Mode> mode_{kModeNormal};
    std::atomic<unsigned> version_{1};
    unsigned applied_ = 0;

    // Working values.
    float inputGain_ = 1.0f, ceiling_ = 1.0f;
    std::size_t window_ = ~std::size_t{0};  // averaging length - 1, frames (0 .. delay_)
    double releaseCoef_ = 0.0, slowReleaseCoef_ = 0.0;

    // Running state.
    zel::Vector<float> audio_;          // channels_ rings of delay_ frames
    std::size_t audioPos_ = 0;
    zel::Vector<float> needed_;         // ring of the needed gains of the last delay_ + 1 frames
    zel::Vector<std::uint64_t> minQueue_;  // frame numbers of a monotonic queue over needed_
    zel::Vector<std::uint32_t> minSlot_;   // the ring slots of those frames
    std::size_t queueHead_ = 0, queueSize_ = 0;
    std::uint64_t frame_ = 0;
    double held_ = 1.0;                 // released hold of the windowed minimum
    zel::Vector<double> average_;       // ring of held values for the moving average
    double sum_ = 0.0;
    zel::Vector<float> gains_;          // per-frame gains of one piece
    float minGain_ = 1.0f;
};

}  // namespace dsp
