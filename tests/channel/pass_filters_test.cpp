/*
 * Measures the band-pass, band-reject, high-pass and low-pass filters from the outside, by sending
 * sines, noise and silence through them and examining the output. GainAt turns a steady sine into
 * a gain in dB, and ShownFrequency repeats the mapping from normalised value to hertz, so the
 * expected cutoff is calculated apart from the filter. The remaining tests cover parameter
 * forwarding, the state before a sample rate is known, in-place processing and values outside the
 * normal range.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "zelaudiofilters/channel/AudioBandpass.h"
#include "zelaudiofilters/channel/AudioBandreject.h"
#include "zelaudiofilters/channel/AudioHighpass.h"
#include "zelaudiofilters/channel/AudioLowpass.h"
#include "zelaudiofilters/channel/SimpleFilterSupport.h"

namespace zelaudiofilters {
namespace {
using namespace channeltest;

// Gain in dB of a steady sine at f through the filter (first second discarded).
double GainAt(const zel::WString& id, double f, float rate, float n, float q = 0.5f)
{
    Prepared p(id, rate, 1);
    p->SetParameter(0, n);
    // Some of these filters have just the frequency parameter, so Q is set only where a second one
    // exists.
    if (p->GetParameterCount() > 1) p->SetParameter(1, q);
    // Two seconds are rendered and the second one is measured, by which time the start-up
    // transient has died away. Dividing by the input amplitude of 0.5 makes 0 dB mean unity gain.
    const auto frames = static_cast<std::size_t>(rate) * 2;
    const auto y = RunFilter(*p, Sine(f, rate, frames, 0.5))[0];
    return ToDB(Amplitude(y, f, rate, frames / 2) / 0.5);
}

// The frequency shown for normalised n.
double ShownFrequency(double n, double rate)
{
    // The product is rounded to float before the offset is added in double, which matters for the
    // last digits. For n = 0.25: 0.0625 * 0.99 + 0.000416666 = 0.062291666, half of that is
    // 0.031145833, and at 48 kHz this gives 1495 Hz.
    return (static_cast<double>(static_cast<float>(n * n) * 0.99f) + 0.000416666) * 0.5 * rate;
}

TEST(PassFilterTest, BandPassDefaultIsUnityAtCentreAt1373Hz)
{
    Prepared p(kAudioBandPassID, 44100.0f, 1);
    EXPECT_EQ(p->GetParameterString(0), L"1373.53");
    EXPECT_NEAR(p->GetParameterInfo(1)->FromNormalized(0.5f), 2.575f, 1e-6f);
    // The bounds are the same mapping at n = 0 and n = 1: 0.000416666 * 22050 = 9.19 Hz and
    // 0.990416666 * 22050 = 21838.7 Hz.
    EXPECT_NEAR(p->GetParameterInfo(0)->GetLoBound(), 9.19, 0.005);
    EXPECT_NEAR(p->GetParameterInfo(0)->GetHiBound(), 21838.7, 0.05);
    EXPECT_NEAR(GainAt(kAudioBandPassID, 44100 * 0.031145833, 44100.0f, 0.25f), 0.0, 0.01);
    // An octave either side at Q 2.575 lies far down the skirts.
    EXPECT_LT(GainAt(kAudioBandPassID, 44100 * 0.031145833 * 2, 44100.0f, 0.25f), -10.0);
    // An analogue second-order band pass with this Q gives 1 / sqrt(1 + (2.575 * 1.5)^2), about
    // -12 dB, one octave away on either side, so the limit of -10 leaves some margin.
    EXPECT_LT(GainAt(kAudioBandPassID, 44100 * 0.031145833 / 2, 44100.0f, 0.25f), -10.0);
}

TEST(PassFilterTest, DefaultsAt48kHz)
{
    Prepared p(kAudioHighPassID, 48000.0f, 1);
    EXPECT_EQ(p->GetParameterString(0), L"1495.00");
    EXPECT_NEAR(p->GetParameterInfo(0)->GetLoBound(), 10.0, 0.001);
    EXPECT_NEAR(p->GetParameterInfo(0)->GetHiBound(), 23770.0, 0.01);
}

TEST(PassFilterTest, BandRejectRemovesCentrePassesFarAway)
{
    const double centre = 48000 * 0.031145833;
    // A notch this deep needs its zeros right on the centre frequency; a small shift of the
    // coefficients would already fail here.
    EXPECT_LT(GainAt(kAudioBandRejectID, centre, 48000.0f, 0.25f), -60.0);
    EXPECT_NEAR(GainAt(kAudioBandRejectID, 50.0, 48000.0f, 0.25f), 0.0, 0.05);
    EXPECT_NEAR(GainAt(kAudioBandRejectID, 18000.0, 48000.0f, 0.25f), 0.0, 0.1);
}

// Two Butterworth sections: -6 dB at the cutoff, about 24 dB per octave beyond, flat far inside.
TEST(PassFilterTest, HighAndLowPassShape)
{
    struct Case {
        const zel::utility::ImmutableString* id;
        double outward;  // factor from the cutoff into the stop band
    };
    for (const Case& c : {Case{&kAudioHighPassID, 0.5}, Case{&kAudioLowPassID, 2.0}}) {
        SCOPED_TRACE(c.id->ToString().size());
        for (float n : {0.1f, 0.25f}) {
            const double fc = ShownFrequency(n, 48000.0);
            // Each Butterworth section is 3.01 dB down at its cutoff, so two in series give -6.02
            // dB.
            EXPECT_NEAR(GainAt(c.id->ToString(), fc, 48000.0f, n), -6.02, 0.05);
            // Exactly the analogue-prototype value warped by the bilinear transform.
            const double w = 2 * M_PI * fc * c.outward / 48000.0, wc = 2 * M_PI * fc / 48000.0;
            const double ratio = std::tan(w / 2) / std::tan(wc / 2);
            // The ratio is turned over for the high pass so that r4 exceeds 1 in the stop band of
            // both filters. One section has the power gain 1 / (1 + r4); for a ratio of 2 that is
            // 1 / 17 or -12.3 dB, and the factor 2 below accounts for the second section.
            const double r4 = c.outward > 1 ? std::pow(ratio, 4) : std::pow(1 / ratio, 4);
            EXPECT_NEAR(GainAt(c.id->ToString(), fc * c.outward, 48000.0f, n), 2 * ToDB(1 / std::sqrt(1 + r4)), 0.05);
            // Evaluates to fc / 8 for the low pass and fc * 8 for the high pass, three octaves
            // inside the pass band, where the loss is only a few thousandths of a dB.
            EXPECT_NEAR(GainAt(c.id->ToString(), fc / c.outward * (c.outward > 1 ? 0.25 : 4.0), 48000.0f, n), 0.0, 0.01);
        }
    }
}

TEST(PassFilterTest, ResponseFollowsTheRateWithTheSameNormalisedValue)
{
    for (float rate : {22050.0f, 96000.0f}) {
        // The cutoff is a fixed fraction of the rate: n = 0.25 means about 687 Hz at 22.05 kHz and
        // 2990 Hz at 96 kHz.
        const double fc = ShownFrequency(0.25, rate);
        EXPECT_NEAR(GainAt(kAudioLowPassID, fc, rate, 0.25f), -6.02, 0.05);
    }
}

TEST(PassFilterTest, SilenceKeepsTheOffsetAlive)
{
    for (const auto* id : {&kAudioBandPassID, &kAudioBandRejectID, &kAudioHighPassID, &kAudioLowPassID}) {
        Prepared p(*id, 48000.0f, 1);
        const auto y = RunFilter(*p, std::vector<float>(4096, 0.0f))[0];
        bool anyNonZero = false;
        for (float v : y) {
            anyNonZero |= v != 0.0f;
            // Any non-zero output must stay far above the float denormal range, which begins below
            // about 1.2e-38, because denormal arithmetic can be very slow. The upper limit of
            // 1e-20 keeps the offset inaudible.
            EXPECT_TRUE(v == 0.0f || std::fabs(v) > 1e-30f);
            EXPECT_LT(std::fabs(v), 1e-20f);
        }
        // Without this check a filter that outputs plain zeros would pass the loop.
        EXPECT_TRUE(anyNonZero);
    }
}

TEST(PassFilterTest, InPlaceEqualsSeparateBuffersAndChannelsMatch)
{
    for (const auto* id : {&kAudioBandPassID, &kAudioBandRejectID, &kAudioHighPassID, &kAudioLowPassID}) {
        Prepared a(*id, 48000.0f, 2), b(*id, 48000.0f, 2);
        const auto x = Noise(1000);
        const auto separate = RunFilter(*a, Planes{x, x}, 2);
        const auto inPlace = RunFilter(*b, Planes{x, x}, 2, true);
        EXPECT_EQ(separate, inPlace);
        // Both channels get the same noise, so equal outputs show that each has its own history; a
        // shared one would make the second channel differ.
        EXPECT_EQ(separate[0], separate[1]);
    }
}

TEST(PassFilterTest, BeforeTheFirstRateInfosAndTextsAreEmpty)
{
    for (const auto* id : {&kAudioBandPassID, &kAudioBandRejectID, &kAudioHighPassID, &kAudioLowPassID}) {
        // The filter comes straight from the factory because Prepared would already have given it
        // a sample rate. Frequency bounds depend on that rate, so there is no parameter info to
        // return yet.
        auto f = zelaudiofilterhost::AudioFilterFactory::GetInstance().CreateAudioFilter(*id);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->GetParameterInfo(0), nullptr);
        EXPECT_TRUE(f->GetParameterString(0).empty());
        EXPECT_EQ(f->GetParameterInfo(-1), nullptr);
        EXPECT_TRUE(f->GetParameterString(-1).empty());
        f->SetSampleRate(48000.0f);
        EXPECT_NE(f->GetParameterInfo(0), nullptr);
        EXPECT_EQ(f->GetParameterInfo(-1), nullptr);
    }
}

TEST(PassFilterTest, ForwardingAndRefusals)
{
    {
        Prepared band(kAudioBandPassID, 48000.0f, 1);
        band->SetParameter(5, 0.7f);
        // The band pass forwards an index it does not have, but stores nothing for it, so reading
        // it back gives 0. A negative index is not even forwarded.
        ASSERT_EQ(band.host.setParameter.size(), 1u);
        EXPECT_EQ(band.host.setParameter[0].index, 5);
        EXPECT_EQ(band->GetParameter(5), 0.0f);
        band->SetParameter(-1, 0.7f);
        EXPECT_EQ(band.host.setParameter.size(), 1u);
        // Non-finite values are passed on to the host but not stored.
        band->SetParameter(0, NAN);
        band->SetParameter(1, INFINITY);
        // One earlier call plus the two non-finite ones; the stored values remain at their
        // defaults.
        EXPECT_EQ(band.host.setParameter.size(), 3u);
        EXPECT_EQ(band->GetParameter(0), 0.25f);
        EXPECT_EQ(band->GetParameter(1), 0.5f);
    }
    Prepared high(kAudioHighPassID, 48000.0f, 1);
    high->SetParameter(5, 0.7f);
    high->SetParameter(-1, 0.7f);
    // The high pass is stricter than the band pass: an unknown index is dropped before it reaches
    // the host.
    EXPECT_TRUE(high.host.setParameter.empty());
    high->SetParameter(0, 0.4f);
    ASSERT_EQ(high.host.setParameter.size(), 1u);
    EXPECT_EQ(high->GetParameter(0), 0.4f);
}

TEST(PassFilterTest, OutOfRangeFrequencyStaysStable)
{
    for (const auto* id : {&kAudioBandPassID, &kAudioHighPassID, &kAudioLowPassID}) {
        Prepared p(*id, 48000.0f, 1);
        // 1.1 maps to (1.21 * 0.99 + 0.000416666) * 24000, about 28760 Hz and so above half the
        // sample rate. The parameter reads back unclamped, yet the output has to stay bounded.
        p->SetParameter(0, 1.1f);
        EXPECT_EQ(p->GetParameter(0), 1.1f);
        const auto y = RunFilter(*p, Noise(48000))[0];
        // A NaN fails this comparison as well, so the check catches more than plain growth.
        for (float v : y) ASSERT_LT(std::fabs(v), 10.0f);
    }
}

}  // namespace
}  // namespace zelaudiofilters
