/*
 * Maps numbered band shapes onto a bank of equalizer filters and passes audio through that bank.
 * Construction sets the sample rate and channel count, then enables each band as a peak with its
 * default frequency, gain and Q. Later shape changes and the standalone coefficient calculation go
 * through one shared table of shapes.
 */
#include "zelaudiodsp/mastering/MasteringEQ.h"

#include <algorithm>

namespace dsp::MasteringEQ {
namespace {

// The position in this table is the shape number callers use: 0 is peak, 4 is low-pass. Reordering
// entries would change what those numbers select.
constexpr eq::BandResponse kShapes[] = {eq::BandResponse::kPeak, eq::BandResponse::kLowShelf,
                                        eq::BandResponse::kHighShelf, eq::BandResponse::kHighPass,
                                        eq::BandResponse::kLowPass};
constexpr unsigned kShapeCount = sizeof(kShapes) / sizeof(kShapes[0]);

}  // namespace

MasteringEQ::MasteringEQDefaultSet::MasteringEQDefaultSet()
{
    const float f[kBandCount] = {100.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f};
    for (std::size_t b = 0; b < kBandCount; ++b) {
        frequency[b] = f[b];
        gain[b] = 0.0f;
        q[b] = 1.0f;
    }
}

MasteringEQ::MasteringEQ(float sampleRate, int channels, int /*maxFrames*/, const MasteringEQDefaultSet& defaults)
    : bank_(kBandCount), channels_(0)
{
    bank_.SetSampleRate(sampleRate);
    SetChannelCount(channels);
    for (unsigned b = 0; b < kBandCount; ++b) {
        bank_.SetResponse(b, eq::BandResponse::kPeak);
        bank_.SetEnable(b, true);
        bank_.SetFrequency(b, defaults.frequency[b]);
        bank_.SetGain(b, defaults.gain[b]);
        bank_.SetQ(b, defaults.q[b]);
    }
}

void MasteringEQ::SetChannelCount(int channels)
{
    // A negative count becomes 0, because the cast below would turn it into a huge size.
    channels_ = std::max(channels, 0);
    bank_.SetChannelCount(static_cast<std::size_t>(channels_));
}

void MasteringEQ::SetBandShape(unsigned band, unsigned shape)
{
    if (shape < kShapeCount) bank_.SetResponse(band, kShapes[shape]);
}

unsigned MasteringEQ::GetBandShape(unsigned band) const
{
    const eq::BandResponse r = bank_.GetResponse(band);
    for (unsigned s = 0; s < kShapeCount; ++s)
        if (kShapes[s] == r) return s;
    // A response that is not in the table reads as 0, the same number as peak.
    return 0;
}

void MasteringEQ::Process(int frames, const float* const* in, float* const* out)
{
    if (frames <= 0) return;
    bank_.Process(static_cast<std::size_t>(frames), in, out, static_cast<std::size_t>(channels_));
}

void MasteringEQ::CalculateIIRCoefficients(double* coefficients, float sampleRate, unsigned shape, float frequency,
                                           float gain, float q)
{
    if (!coefficients) return;
    const filters::BiquadCoefficients c =
        shape < kShapeCount ? eq::DesignBand(kShapes[shape], sampleRate, frequency, gain, q) : filters::BiquadCoefficients{};
    // The caller provides room for five doubles; an unknown shape writes the default-constructed
    // set.
    coefficients[0] = c.b0;
    coefficients[1] = c.b1;
    coefficients[2] = c.b2;
    coefficients[3] = c.a1;
    coefficients[4] = c.a2;
}

}  // namespace dsp::MasteringEQ
