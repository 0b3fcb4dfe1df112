/*
 * Puts a parametric equaliser interface over a fixed-size BiquadBank, translating shape numbers to
 * band responses and filtering the planes in place.
 */
#include "zelaudiodsp/eq/ParametricEQ.h"

namespace dsp::eq {
namespace {

// The position in this table is the public shape number, so reordering entries changes what
// callers select: 3 is a low shelf.
constexpr BandResponse kShapes[] = {BandResponse::kPeak,     BandResponse::kLowPass,   BandResponse::kHighPass,
                                    BandResponse::kLowShelf, BandResponse::kHighShelf, BandResponse::kNotch,
                                    BandResponse::kBandPass};
constexpr unsigned kShapeCount = sizeof(kShapes) / sizeof(kShapes[0]);

}  // namespace

ParametricEQ::ParametricEQ(unsigned /*maxFrames*/, float sampleRate, const zelmediatypes::AudioChannelLayout& layout)
    : bank_(kBandCount)
{
    bank_.SetSampleRate(sampleRate);
    SetAudioChannelLayout(layout);
}

void ParametricEQ::SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout)
{
    bank_.SetChannelCount(layout.size());
}

void ParametricEQ::SetBandShape(unsigned band, unsigned shape)
{
    // An unknown shape number leaves the band as it was.
    if (shape < kShapeCount) bank_.SetResponse(band, kShapes[shape]);
}

unsigned ParametricEQ::GetBandShape(unsigned band) const
{
    const BandResponse r = bank_.GetResponse(band);
    for (unsigned s = 0; s < kShapeCount; ++s)
        if (kShapes[s] == r) return s;
    // Shape 0, the peak, is also what a band index out of range gives.
    return 0;
}

void ParametricEQ::ProcessInPlace(unsigned frames, float* const* planes)
{
    bank_.Process(frames, planes, planes, bank_.GetChannelCount());
}

}  // namespace dsp::eq
