#pragma once
// A phaser of 1 to 6 second-order all-pass stages. Each stage has its poles at radius R and
// at the swept frequency; N stages mixed with the dry signal give N notches, the one of an odd
// N sitting on the swept frequency itself. An LFO sweeps that frequency exponentially from
// the upper frequency (LFO at 0) down to upper * (20 Hz / upper)^(depth / 100) (LFO at 1).
// The chain's output is fed back to its input, and the second channel's LFO runs ahead by the
// phase difference.
//
// Sweep shape 0 is a raised cosine, 1 a triangle. Sweep step s updates the stage coefficients
// every 16 s samples of a fixed grid (interpolated per sample in between), so the output does
// not depend on how blocks are cut. With channel sync on, all channels share one LFO and the
// phase difference applies; with it off, each further channel's LFO runs 5 % faster than the
// one before and the phase difference is not used.
//
// The unsigned index of the section setters selects the phaser section; this processor has one
// (index 0), other indexes are ignored and read as 0.
//
// Threads: setters and getters may be called from any thread (single atomic values);
// SetSampleRate and SetAudioChannelLayout must not run while Process runs. No latency.
#include <array>
#include <atomic>
#include <cstdint>

#include <boost/intrusive_ptr.hpp>

#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelcore/refcounted.h"
#include "zelmediatypes/channellayout.h"

namespace dsp::complexphaser {

class ComplexPhaser : public zel::RefCounted {
public:
    static constexpr unsigned kMaxStages = 6;
    static constexpr int kMaxChannels = 8;

    ComplexPhaser(float sampleRate, const zelmediatypes::AudioChannelLayout& layout);

    void SetSampleRate(float rate);
    void SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout);
    int GetChannelCount() const { return channels_; }

    void SetSweepShape(unsigned shape);
    unsigned GetSweepShape() const { return shape_.load(std::memory_order_relaxed); }
    void SetSweepStep(unsigned step);
    unsigned GetSweepStep() const { return step_.load(std::memory_order_relaxed); }
    void SetSyncChannelsEnable(bool on) { sync_.store(on, std::memory_order_relaxed); }
    bool GetSyncChannelsEnable() const { return sync_.load(std::memory_order_relaxed); }

    // Output gain in dB, -60 to 24.
    void SetGain(float dB);
    float GetGain() const { return gain_.load(std::memory_order_relaxed); }
    // Percent of the dry signal in the output, 0 to 100.
    void SetDryoutPercent(float percent);
    float GetDryoutPercent() const { return dry_.load(std::memory_order_relaxed); }
    // Degrees, -180 to 180: how far the second channel's LFO runs ahead.
    void SetPhaseDiff(float degrees);
    float GetPhaseDiff() const { return phaseDiff_.load(std::memory_order_relaxed); }
    // Number of all-pass stages, 1 to 6.
    void SetNumStages(unsigned stages);
    unsigned GetNumStages() const { return stages_.load(std::memory_order_relaxed); }

    // Section values.
    void SetWetOutPercent(unsigned section, float percent);  // 0 to 100
    float GetWetOutPercent(unsigned section) const;
    void SetFeedbackPercent(unsigned section, float percent);  // -95 to 95
    float GetFeedbackPercent(unsigned section) const;
    void SetFreq(unsigned section, float hz);  // upper sweep frequency, 10 Hz to 0.49 fs when used
    float GetFreq(unsigned section) const;
    void SetR(unsigned section, float r);  // pole radius, 0 to 0.99
    float GetR(unsigned section) const;
    void SetDepth(unsigned section, float percent);  // 0 to 100
    float GetDepth(unsigned section) const;
    void SetRate(unsigned section, float hz);  // 0 to 20
    float GetRate(unsigned section) const;

    // One plane per channel of GetChannelCount() on each side; in == out allowed.
    void Process(const float* const* in, float* const* out, int frames, zel::utility::Flags<std::uint64_t> silence);
    // Clears the stage states and restarts the LFO; parameters stay.
    void Reset();

private:
    struct Channel {
        std::array<double, kMaxStages> x1{}, x2{}, y1{}, y2{};
        double last = 0.0;
        double a1From = 0.0, a1To = 0.0, a2From = 0.0, a2To = 0.0;
        double phase = 0.0;  // the channel's own LFO phase when channels are not synced
    };

    void StartSegment(std::size_t length);
    double Sweep(double phase, unsigned shape) const;

    float rate_;
    int channels_;
    std::atomic<unsigned> shape_{0}, step_{1}, stages_{2};
    std::atomic<bool> sync_{true};
    std::atomic<float> gain_{0.0f}, dry_{50.0f}, phaseDiff_{0.0f};
    std::atomic<float> wet_{50.0f}, feedback_{0.0f}, freq_{14000.0f}, r_{0.932f}, depth_{70.0f}, lfoRate_{0.25f};

    zel::Vector<Channel> state_;
    double phase_ = 0.0;  // the shared LFO phase, in cycles
    std::size_t segmentLength_ = 16, segmentPosition_ = 0;
    unsigned activeStages_ = 2;
    double gainFrom_ = 0.0, gainTo_ = 0.0, dryFrom_ = 0.0, dryTo_ = 0.0, wetFrom_ = 0.0, wetTo_ = 0.0;
    double feedbackGain_ = 0.0;
    bool started_ = false;
};

using ComplexPhaserPtr = boost::intrusive_ptr<ComplexPhaser>;

}  // namespace dsp::complexphaser
