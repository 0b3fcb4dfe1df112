/*
 * Measures the response of the bass shelf, the treble shelf and the parametric equaliser and
 * compares it with the boost that was set. Gain sends a steady signal of amplitude 0.25 through
 * RunFilter and converts the output level to decibels. Filter state can carry over from one run to
 * the next, so each measurement takes a newly Prepared instance. The case tables follow one
 * mapping from normalised boost n to 48(n - 0.5) dB. Two tests also call the static Design methods
 * to check coefficients without audio.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "zelaudiofilters/channel/AudioBass.h"
#include "zelaudiofilters/channel/AudioParametricEQ.h"
#include "zelaudiofilters/channel/AudioTreble.h"

namespace zelaudiofilters {
namespace {
using namespace channeltest;

// Steady-state gain in dB at f (DC and Nyquist measured from the last sample).
double Gain(AudioFilter& f, double frequency, double rate)
{
    const std::size_t frames = 96000;
    std::vector<float> x(frames);
    if (frequency == 0.0) {
        x.assign(frames, 0.25f);
    } else if (frequency == rate / 2) {
        // A sine at Nyquist would be sampled at its zero crossings, so an alternating sign stands
        // in for it.
        for (std::size_t i = 0; i < frames; ++i) x[i] = (i & 1) ? -0.25f : 0.25f;
    } else {
        x = Sine(frequency, rate, frames, 0.25);
    }
    const auto y = RunFilter(f, x)[0];
    // The last sample has had the whole run to settle. Its sign depends on the parity of the index
    // at Nyquist, so only the magnitude counts.
    if (frequency == 0.0 || frequency == rate / 2) return ToDB(std::fabs(y.back()) / 0.25);
    return ToDB(Amplitude(y, frequency, rate, frames / 2) / 0.25);
}

TEST(ShelfTest, NeutralBoostIsTransparent)
{
    for (const auto* id : {&kAudioBassID, &kAudioTrebleID}) {
        Prepared p(*id, 48000.0f, 1);
        EXPECT_EQ(p->GetParameterString(0), L"0.00");
        const auto x = Noise(4800);
        const auto y = RunFilter(*p, x)[0];
        // The recursive arithmetic may round, so neutral means within 2e-5 here, not
        // bit-identical.
        for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 2e-5f);
    }
}

TEST(ShelfTest, ShelfGainIsTheBoostWhateverTheSlope)
{
    struct Case {
        const zel::utility::ImmutableString* id;
        bool high;
    };
    for (const Case c : {Case{&kAudioBassID, false}, Case{&kAudioTrebleID, true}}) {
        for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
            // With 48(n - 0.5), n = 1 gives 24 dB, 0 gives -24 dB and 0.75 gives 12 dB.
            for (const auto& [n, dB] : {std::pair{1.0f, 24.0}, std::pair{0.0f, -24.0}, std::pair{0.75f, 12.0}}) {
                Prepared p(c.id->ToString(), rate, 1);
                p->SetParameter(0, n);
                EXPECT_NEAR(Gain(*p, c.high ? rate / 2 : 0.0, rate), dB, 0.05) << rate << " " << n;
                // The far end of the spectrum stays near unity.
                Prepared q(c.id->ToString(), rate, 1);
                q->SetParameter(0, n);
                // The treble shelf is probed at 20 Hz and the bass shelf at Nyquist, where a wider
                // tolerance of 0.5 dB applies.
                EXPECT_NEAR(Gain(*q, c.high ? 20.0 : rate / 2, rate), 0.0, c.high ? 0.2 : 0.5);
            }
        }
    }
}

// At 8 kHz the treble corner (4 kHz) sits at Nyquist, and at 400 Hz the bass corner does:
// the shelf stays stable (transparent at 0 dB over 20 s of noise) and still shelves.
TEST(ShelfTest, CornerAtOrAboveNyquistGivesAStableShelf)
{
    struct Case {
        const zel::utility::ImmutableString* id;
        float rate;
        bool high;
    };
    // With the treble corner at 4 kHz, a rate of 6000 puts Nyquist (3000) below it and 11025
    // (5512.5) above it, so the cases cover both sides of the limit as well as the limit itself.
    for (const Case c : {Case{&kAudioTrebleID, 8000.0f, true}, Case{&kAudioTrebleID, 11025.0f, true},
                         Case{&kAudioTrebleID, 6000.0f, true}, Case{&kAudioBassID, 8000.0f, false},
                         Case{&kAudioBassID, 400.0f, false}}) {
        {
            Prepared p(c.id->ToString(), c.rate, 1);
            // Twenty seconds of noise gives a slowly growing error time to show; at a rate of 400
            // that is 8000 frames.
            const auto x = Noise(static_cast<std::size_t>(c.rate) * 20);
            const auto y = RunFilter(*p, x)[0];
            float worst = 0.0f;
            for (std::size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(y[i] - x[i]));
            EXPECT_LT(worst, 2e-5f) << c.rate;
        }
        for (const auto& [n, dB] : {std::pair{0.75f, 12.0}, std::pair{0.25f, -12.0}, std::pair{1.0f, 24.0}}) {
            Prepared p(c.id->ToString(), c.rate, 1);
            p->SetParameter(0, n);
            EXPECT_NEAR(Gain(*p, c.high ? c.rate / 2 : 0.0, c.rate), dB, 0.05) << c.rate << " " << n;
        }
    }
    // The treble shelf at 8 kHz still leaves the low end alone.
    Prepared p(kAudioTrebleID, 8000.0f, 1);
    p->SetParameter(0, 0.75f);
    EXPECT_NEAR(Gain(*p, 200.0, 8000.0), 0.0, 0.1);
}

TEST(ShelfTest, CoefficientsStayFiniteWithoutARateOrWithExtremeBoost)
{
    for (auto kind : {OrvaneShelfFilter::Kind::kBass, OrvaneShelfFilter::Kind::kTreble}) {
        // The values cover a rate of zero and boosts far outside 0 to 1. Taken literally, n = 1e6
        // would mean about 48 million dB, which no float gain can hold.
        for (const auto& [n, rate] : {std::pair{0.5f, 0.0f}, std::pair{1e6f, 48000.0f}, std::pair{-1e6f, 48000.0f}}) {
            const auto k = OrvaneShelfFilter::Design(n, rate, kind);
            for (float v : {k.b0, k.b1, k.b2, k.c1, k.c2}) EXPECT_TRUE(std::isfinite(v));
        }
    }
    // This filter comes straight from the factory, without the rate that Prepared would give it.
    auto f = zelaudiofilterhost::AudioFilterFactory::GetInstance().CreateAudioFilter(kAudioBassID);
    const auto y = RunFilter(*f, Planes{Noise(64), Noise(64)}, 2);
    for (float v : y[0]) EXPECT_TRUE(std::isfinite(v));
}

TEST(ShelfTest, BoostChangeAppliesToTheWholeNextBlockOnAllChannels)
{
    Prepared p(kAudioBassID, 48000.0f, 2);
    const Planes x{std::vector<float>(64, 0.5f), std::vector<float>(64, 0.5f)};
    RunFilter(*p, x, 2);
    // The edit falls between two blocks. The very first sample of the next block must already be
    // boosted, and equally on both channels, so neither may run on with the old coefficients.
    p->SetParameter(0, 1.0f);
    const auto y = RunFilter(*p, x, 2);
    EXPECT_EQ(y[0], y[1]);
    EXPECT_GT(y[0][0], 0.5f);
}

TEST(ParametricEQTest, PeakCutAndUnityAtTheEnds)
{
    const double rate = 48000;
    // This is the default centre frequency: 0.99 * 0.0625 + 0.000416666 = 0.062291666 of Nyquist,
    // and times 24000 that is 1495 Hz, the text expected for parameter 0 in the next test.
    const double centre = (0.99 * 0.0625 + 0.000416666) * rate / 2;
    struct Case {
        float boost;
        double dB;
    };
    for (const Case c : {Case{1.0f, 24.0}, Case{0.0f, -24.0}, Case{0.5f, 0.0}, Case{0.625f, 6.0}}) {
        Prepared p(kAudioParametricEQID, 48000.0f, 1);
        p->SetParameter(2, c.boost);
        EXPECT_NEAR(Gain(*p, centre, rate), c.dB, 0.02) << c.boost;
        Prepared dc(kAudioParametricEQID, 48000.0f, 1);
        dc->SetParameter(2, c.boost);
        EXPECT_NEAR(Gain(*dc, 0.0, rate), 0.0, 0.01);
        Prepared nyq(kAudioParametricEQID, 48000.0f, 1);
        nyq->SetParameter(2, c.boost);
        EXPECT_NEAR(Gain(*nyq, rate / 2, rate), 0.0, 0.01);
    }
}

TEST(ParametricEQTest, ParametersAndTexts)
{
    Prepared p(kAudioParametricEQID, 48000.0f, 1);
    EXPECT_EQ(p->GetParameterString(0), L"1495.00");
    EXPECT_EQ(p->GetParameterString(1), L"5.07");  // Q 5.075 (5.0749998 as a float)
    EXPECT_EQ(p->GetParameterString(2), L"0.00");
    EXPECT_EQ(p->GetParameter(3), 0.0f);
    p->SetParameter(3, 0.9f);
    p->SetParameter(-1, 0.9f);
    EXPECT_EQ(p->GetParameterInfo(3), nullptr);
    EXPECT_EQ(p->GetParameterInfo(-1), nullptr);
    EXPECT_TRUE(p.host.setParameter.empty());
    const auto k = audioparametriceq::AudioParametricEQ::Design(0.25f, 0.5f, 0.5f);
    EXPECT_EQ(k.b0, 1.0f);
    // At neutral boost the feedforward and feedback terms have equal size and opposite sign, so
    // they cancel and the input passes through.
    EXPECT_EQ(k.b2, -k.a2);
    const auto y = RunFilter(*p, Noise(4800))[0];
    // The comparison relies on Noise returning the same sequence for the same arguments.
    const auto x = Noise(4800);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 2e-5f);
}

TEST(ParametricEQTest, SameRateKeepsStateAndInfos)
{
    Prepared p(kAudioParametricEQID, 48000.0f, 1);
    // The pointer itself is compared later, so setting an unchanged rate must not rebuild the
    // infos, even with equal content.
    const auto info = p->GetParameterInfo(0);
    // The boost must not be neutral: at 0 dB the terms cancel and no tail would be left to detect.
    p->SetParameter(2, 1.0f);
    RunFilter(*p, Sine(1495, 48000, 500));
    p->SetSampleRate(48000.0f);
    EXPECT_EQ(p->GetParameterInfo(0), info);
    // The state was kept: silence in still rings out.
    const auto tail = RunFilter(*p, std::vector<float>(8, 0.0f))[0];
    EXPECT_GT(std::fabs(tail[0]), 1e-3f);
}

}  // namespace
}  // namespace zelaudiofilters
