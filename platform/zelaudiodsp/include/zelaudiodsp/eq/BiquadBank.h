#pragma once
// A fixed number of second-order bands run in series on every channel: the common core of the
// equalisers. Settings are atomics so that a user-interface thread may read them while the
// processing thread writes them; coefficients are recomputed in the processing call, only for
// bands whose settings changed since the last call.
#include <atomic>
#include <cstddef>

#include "zelaudiodsp/filters/Biquad.h"
#include "zelcore/allocator.h"

namespace dsp::eq {

// The response a band runs with. Shelves take their quality control as slope: S = Q / 12,
// so that 12 is the steepest shelf without overshoot.
enum class BandResponse {
    kPeak,
    kLowShelf,
    kHighShelf,
    kLowPass,
    kHighPass,
    kNotch,
    kBandPass,
};

// The section of one band; identity for non-finite settings or a rate of 0.
filters::BiquadCoefficients DesignBand(BandResponse response, double sampleRate, double frequency, double gainDB,
                                       double q);

class BiquadBank {
public:
    explicit BiquadBank(std::size_t bandCount);

    void SetSampleRate(float rate);
    float GetSampleRate() const { return sampleRate_; }
    // Sizes the filter state (allocating); the state of every channel is cleared.
    void SetChannelCount(std::size_t channels);
    std::size_t GetChannelCount() const { return channels_; }
    std::size_t GetBandCount() const { return bandCount_; }

    // Settings of band b; an index at or beyond the band count is ignored (getters answer 0).
    void SetResponse(std::size_t b, BandResponse r);
    void SetEnable(std::size_t b, bool on);
    void SetFrequency(std::size_t b, float hz);
    void SetGain(std::size_t b, float dB);
    void SetQ(std::size_t b, float q);
    BandResponse GetResponse(std::size_t b) const;
    bool GetEnable(std::size_t b) const;
    float GetFrequency(std::size_t b) const;
    float GetGain(std::size_t b) const;
    float GetQ(std::size_t b) const;

    void Reset();
    // Filters planes[0 .. channels) from in to out (in == out allowed). Channels beyond the
    // configured count are copied through. Allocates nothing.
    void Process(std::size_t frames, const float* const* in, float* const* out, std::size_t channels);

private:
    struct Band {
        std::atomic<int> response{0};
        std::atomic<bool> enable{false};
        std::atomic<float> frequency{1000.0f}, gain{0.0f}, q{0.70710678f};
        filters::BiquadCoefficients coefficients;
        bool identity = true;
    };
    // The two state values of one band on one channel (transposed direct form II).
    struct SectionState {
        double s1 = 0.0, s2 = 0.0;
    };
    void MarkDirty() { dirty_.store(true, std::memory_order_release); }
    void UpdateCoefficients();

    std::size_t bandCount_;
    zel::Vector<Band> bands_;
    zel::Vector<SectionState> state_;  // channel-major: channel * bandCount + band
    std::size_t channels_ = 0;
    float sampleRate_ = 44100.0f;
    std::atomic<bool> dirty_{true};
};

}  // namespace dsp::eq
