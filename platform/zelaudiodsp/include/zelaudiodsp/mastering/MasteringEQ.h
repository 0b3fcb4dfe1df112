#pragma once
// Six-band equaliser of the mastering chain on the shared biquad core. Shape codes:
// 0 peak, 1 low shelf, 2 high shelf, 3 high pass, 4 low pass. Every band starts enabled; a
// band at 0 dB gain (peak or shelf) passes its input unchanged.
#include <cstddef>

#include "zelaudiodsp/eq/BiquadBank.h"
#include "zelcore/refcounted.h"

namespace dsp::MasteringEQ {

class MasteringEQ : public zel::RefCounted {
public:
    static constexpr std::size_t kBandCount = 6;
    // Number of doubles CalculateIIRCoefficients writes: b0, b1, b2, a1, a2 (a0 = 1).
    static constexpr std::size_t kCoefficientCount = 5;

    struct MasteringEQDefaultSet {
        MasteringEQDefaultSet();
        float frequency[kBandCount];
        float gain[kBandCount];
        float q[kBandCount];
    };

    MasteringEQ(float sampleRate, int channels, int maxFrames, const MasteringEQDefaultSet& defaults);

    void SetSampleRate(float rate) { bank_.SetSampleRate(rate); }
    void SetChannelCount(int channels);
    void SetBandShape(unsigned band, unsigned shape);
    void SetBandEnable(unsigned band, bool on) { bank_.SetEnable(band, on); }
    void SetFrequency(unsigned band, float hz) { bank_.SetFrequency(band, hz); }
    void SetGain(unsigned band, float dB) { bank_.SetGain(band, dB); }
    void SetQ(unsigned band, float q) { bank_.SetQ(band, q); }
    unsigned GetBandShape(unsigned band) const;
    bool GetBandEnable(unsigned band) const { return bank_.GetEnable(band); }
    float GetFrequency(unsigned band) const { return bank_.GetFrequency(band); }
    float GetGain(unsigned band) const { return bank_.GetGain(band); }
    float GetQ(unsigned band) const { return bank_.GetQ(band); }

    void Reset() { bank_.Reset(); }
    // Filters every configured channel from in to out (the same planes allowed).
    void Process(int frames, const float* const* in, float* const* out);
    unsigned GetSystemDelay() const { return 0; }

    // The section a band with these settings runs, as b0, b1, b2, a1, a2 (a0 = 1); an
    // unknown shape writes the identity section.
    static void CalculateIIRCoefficients(double* coefficients, float sampleRate, unsigned shape, float frequency,
                                         float gain, float q);

private:
    eq::BiquadBank bank_;
    int channels_;
};

}  // namespace dsp::MasteringEQ
