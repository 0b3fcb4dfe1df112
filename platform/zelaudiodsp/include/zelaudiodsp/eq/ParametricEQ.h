#pragma once
// Six-band parametric equaliser on the shared biquad core, for fixed voicings. Shape codes:
// 0 peak, 1 low pass, 2 high pass, 3 low shelf, 4 high shelf, 5 notch, 6 band pass. Bands
// start disabled (peak, 1 kHz, 0 dB, Q 0.707).
#include <cstddef>

#include "zelaudiodsp/eq/BiquadBank.h"
#include "zelcore/refcounted.h"
#include "zelmediatypes/channellayout.h"

namespace dsp::eq {

class ParametricEQ : public zel::RefCounted {
public:
    static constexpr std::size_t kBandCount = 6;

    ParametricEQ(unsigned maxFrames, float sampleRate, const zelmediatypes::AudioChannelLayout& layout);

    void SetSampleRate(float rate) { bank_.SetSampleRate(rate); }
    void SetMaxProcessingBlockSize(unsigned) {}
    void SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout);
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
    std::size_t GetChannelCount() const { return bank_.GetChannelCount(); }

    void Reset() { bank_.Reset(); }
    // Filters the layout's channels in place; any frame count.
    void ProcessInPlace(unsigned frames, float* const* planes);
    unsigned GetSystemDelay() const { return 0; }

private:
    BiquadBank bank_;
};

}  // namespace dsp::eq
