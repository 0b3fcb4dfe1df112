/*
 * Checks the dynamics effect through its public calls, on a fresh instance for each scenario. Make
 * prepares an instance, SetPlain and SetCurve set it up, and RunBlocks feeds it generated tones,
 * noise or DC in blocks. Expected gains come from the transfer curve: gain in dB is the curve's
 * value at the detected level minus that level. Output runs late by GetInitialDelay, so sample
 * comparisons shift the input by that amount, while level comparisons use windows late enough for
 * the detector to have settled. Further tests cover parameter rules, bus layouts and the meter
 * message.
 */
#include "zelaudiofilters/dynamics/Dynamics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "DynamicsTestSupport.h"
#include "zelaudiofilters/dynamics/DynamicsMeterMessage.h"

namespace zelaudiofilters::testing {
namespace {

using zelaudiofilterhost::AudioFilterHost;
using D = Dynamics;

std::shared_ptr<Dynamics> Make(float rate = 44100.0f, int channels = 2)
{
    auto d = std::make_shared<Dynamics>();
    // The 512 passed here is the largest block these tests hand to an instance from Make; shorter
    // blocks such as 333, 256 and 64 are used as well.
    AudioFilterHost::Prepare(*d, rate, 512, channels == 2 ? zelmediatypes::CreateStereoChannelLayout()
                                                          : zelmediatypes::CreateMultichannelLayout(static_cast<std::size_t>(channels)));
    return d;
}

// A curve through the points (dB pairs), in straight segments.
void SetCurve(Dynamics& d, std::initializer_list<std::pair<float, float>> points)
{
    // Only the given points are written, as x, y pairs from kFirstPoint on: the second point lands
    // at kFirstPoint + 2 and + 3. Later slots keep their values, so the count has to match the
    // list.
    SetPlain(d, D::kPointCount, static_cast<float>(points.size()));
    int k = D::kFirstPoint;
    for (const auto& [x, y] : points) {
        SetPlain(d, k++, x);
        SetPlain(d, k++, y);
    }
}

TEST(Dynamics, LatencyFollowsTheBandAndTheLookahead)
{
    struct Case {
        float low, high, lookahead;
        int total;
    };
    // Each total is a band part plus the look-ahead in whole samples. 3 ms at 44100 Hz is 132.3,
    // taken as 132: the full band gives 39 + 132 = 171, 4 to 12 kHz gives 65 + 132 = 197 and 20 to
    // 30 Hz gives 353 + 132 = 485. Swapped cutoffs give the same total as ordered ones, and a band
    // wholly below 20 Hz gives the full band's.
    const Case cases[] = {{20, 22050, 3, 171}, {4000, 12000, 3, 197}, {20, 30, 3, 485}, {20, 22050, 0, 39},
                          {12000, 4000, 3, 197}, {1, 1.5f, 3, 171}, {25, 30, 3, 485}, {100, 22050, 10, 2 * 256 + 33 + 441}};
    for (const Case& c : cases) {
        auto d = Make();
        SetPlain(*d, D::kLowCutoff, c.low);
        SetPlain(*d, D::kHighCutoff, c.high);
        SetPlain(*d, D::kLookahead, c.lookahead);
        EXPECT_EQ(d->GetInitialDelay(), c.total) << c.low << " to " << c.high << " Hz, " << c.lookahead << " ms";
    }
}

TEST(Dynamics, UnitySettingsGiveTheInputDelayedByTheLatency)
{
    // 20 Hz leaves the band filter off, while 21 and 300 Hz turn it on. With the split running,
    // the in-band and out-of-band parts must still add up to the plain delayed input.
    for (float low : {20.0f, 21.0f, 300.0f}) {
        auto d = Make();
        SetPlain(*d, D::kLowCutoff, low);
        d->Suspend();
        d->Resume();
        EXPECT_EQ(d->IsBandFilterEnabled(), low > 20.0f);
        const int T = d->GetInitialDelay();
        const Planes in{Noise(6000, 0.5f, 1), Noise(6000, 0.5f, 2)};
        const Planes out = RunBlocks(*d, in, 2, 333);
        for (std::size_t c = 0; c < 2; ++c) {
            // The first T frames must be exactly zero, since the delay lines start out empty;
            // after that a small tolerance allows for filter rounding.
            for (int i = 0; i < T; ++i) ASSERT_EQ(out[c][static_cast<std::size_t>(i)], 0.0f);
            for (std::size_t i = static_cast<std::size_t>(T); i < 6000; ++i)
                ASSERT_NEAR(out[c][i], in[c][i - static_cast<std::size_t>(T)], 2e-5) << "low " << low << " frame " << i;
        }
    }
}

TEST(Dynamics, SteadyTonesSettleToTheCurveGain)
{
    // Unity below -40 dB, then 4:1 up to 0 dB; straight segments, and the spline through the
    // same points.
    for (bool spline : {false, true}) {
        // At 0.005 the detector reads about -47.8 dB, in the unity part of the curve. At 0.3 it
        // reads -10.46 - 1.78 = -12.24 dB, where the straight curve gives -40 + 27.76 / 4 = -33.06
        // dB, so a gain of about -20.8 dB is expected.
        for (double amplitude : {0.005, 0.05, 0.3, 0.9}) {
            auto d = Make();
            SetCurve(*d, {{-100, -100}, {-40, -40}, {0, -30}});
            SetPlain(*d, D::kSplineCurves, spline ? 1.0f : 0.0f);
            const Planes in{Sine(44100, 4410.0, 44100.0, amplitude), Sine(44100, 4410.0, 44100.0, amplitude)};
            const Planes out = RunBlocks(*d, in, 2, 512);
            // The RMS detector reads a sine 1.78 dB below its peak in dB full scale.
            const double level = DB(amplitude) - 1.78;
            dsp::CBezier smooth;
            const double points[] = {-100, -100, -40, -40, 0, -30};
            smooth.SetPoints(3, points);
            const double curve = spline ? smooth.GetBezier(level) : level <= -40.0 ? level : -40.0 + (level + 40.0) / 4.0;
            // The input window starts 171 frames earlier, the latency at default band and
            // look-ahead, so both RMS values cover the same stretch of the tone. Starting at frame
            // 30000 skips the detector's settling.
            const double measured = DB(Rms(out[0], 30000, 44100) / Rms(in[0], 30000 - 171, 44100 - 171));
            const double tolerance = 0.15;
            EXPECT_NEAR(measured, curve - level, tolerance) << "amplitude " << amplitude << (spline ? " spline" : "");
        }
    }
}

TEST(Dynamics, InputGainIsAppliedOnceAndOutputAndMakeUpGainsToAll)
{
    auto d = Make();
    SetPlain(*d, D::kInputGain, 6.0f);
    SetPlain(*d, D::kOutputGain, -2.0f);
    SetPlain(*d, D::kMakeupGain, 5.0f);
    SetPlain(*d, D::kLowCutoff, 500.0f);  // band split on: the out-of-band part is scaled too
    // Channel 0 at 100 Hz lies below the 500 Hz cutoff and channel 1 at 3000 Hz above it, so one
    // run covers both parts of the split. Both must show 6 - 2 + 5 = 9 dB; an input gain applied
    // twice would show 15 dB.
    const Planes in{Sine(20000, 100.0, 44100.0, 0.1), Sine(20000, 3000.0, 44100.0, 0.1)};
    const Planes out = RunBlocks(*d, in, 2, 256);
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_NEAR(DB(Rms(out[c], 10000, 20000) / Rms(in[c], 10000, 20000)), 9.0, 0.05) << "channel " << c;
}

TEST(Dynamics, SideChainDrivesTheGain)
{
    // A gate-like curve: full level above -30 dB, -60 dB below; the main input is quiet, so the
    // output is loud only where a side-chain channel is.
    const auto run = [](int mains, int sides, const std::vector<int>& loudSides) {
        auto d = std::make_shared<Dynamics>();
        AudioFilterHost::Prepare(*d, 44100.0f, 512,
                                 mains == 2 ? zelmediatypes::CreateStereoChannelLayout()
                                            : zelmediatypes::CreateMultichannelLayout(static_cast<std::size_t>(mains)),
                                 sides == 2 ? zelmediatypes::CreateStereoChannelLayout() : zelmediatypes::CreateMonoChannelLayout());
        EXPECT_EQ(d->GetSideChainChannelsInUse(), sides);
        SetCurve(*d, {{-100, -100}, {-30.1f, -100}, {-30, -30}, {0, 0}});
        Planes in;
        // A tone of 0.01 reads about -41.8 dB, below the -30 dB step. If the main input drove the
        // detector it would be cut, so a gain near 0 dB can only come from the side chain.
        for (int c = 0; c < mains; ++c) in.push_back(Sine(22050, 1000.0, 44100.0, 0.01));
        for (int s = 0; s < sides; ++s) {
            const bool loud = std::find(loudSides.begin(), loudSides.end(), s) != loudSides.end();
            // Side-chain planes follow the main ones in the input list, the order Process takes
            // them in. Noise at 0.8 lies well above the step; at 0.0005 it lies far below it, on
            // the flat stretch at -100 dB.
            in.push_back(Noise(22050, loud ? 0.8f : 0.0005f, 11u + static_cast<unsigned>(s)));
        }
        const Planes out = RunBlocks(*d, in, static_cast<std::size_t>(mains), 512);
        std::vector<double> gains;
        for (int c = 0; c < mains; ++c)
            gains.push_back(DB(Rms(out[static_cast<std::size_t>(c)], 11025, 22050) / Rms(in[static_cast<std::size_t>(c)], 11025, 22050)));
        return gains;
    };
    // One side-chain channel drives both main channels.
    for (double g : run(2, 1, {0})) EXPECT_NEAR(g, 0.0, 0.2);
    for (double g : run(2, 1, {})) EXPECT_LT(g, -25.0);
    // Two: main channel c follows side-chain channel c mod 2.
    const auto three = run(3, 2, {0});
    // Channels 0 and 2 both take side-chain channel 0, as 2 mod 2 = 0, and pass; channel 1 takes
    // the quiet side-chain channel 1 and is cut.
    EXPECT_NEAR(three[0], 0.0, 0.2);
    EXPECT_LT(three[1], -25.0);
    EXPECT_NEAR(three[2], 0.0, 0.2);
    // Without a side-chain source the main input drives itself (quiet: gated).
    auto d = Make();
    EXPECT_EQ(d->GetSideChainChannelsInUse(), 0);
}

TEST(Dynamics, LinkedChannelsFollowTheLoudestAndEnvelopeOnlyShowsTheGainEnvelope)
{
    auto d = Make();
    SetCurve(*d, {{-100, -100}, {-30.1f, -90.1f}, {-30, -30}, {0, 0}});
    SetPlain(*d, D::kLinkChannels, 1.0f);
    // Channel 0 alone would read about -41.8 dB and be cut by some 50 dB. Linked, it takes its
    // gain from the loud noise on channel 1, so it must pass unchanged.
    const Planes in{Sine(22050, 1000.0, 44100.0, 0.01), Noise(22050, 0.8f, 5)};
    const Planes out = RunBlocks(*d, in, 2, 512);
    EXPECT_NEAR(DB(Rms(out[0], 11025, 22050) / Rms(in[0], 11025, 22050)), 0.0, 0.2);

    // Peak detector, DC of 1.0, identity curve: the envelope settles at 0 dB; RMS reads 1.23 dB.
    for (bool rms : {false, true}) {
        auto e = Make();
        SetPlain(*e, D::kEnvelopeOnly, 1.0f);
        SetPlain(*e, D::kPeakRMS, rms ? 1.0f : 0.0f);
        const Planes dc{std::vector<float>(22050, 1.0f), std::vector<float>(22050, 1.0f)};
        const Planes env = RunBlocks(*e, dc, 2, 512);
        EXPECT_NEAR(DB(env[0].back()), rms ? 1.23 : 0.0, 0.02);
    }
}

TEST(Dynamics, LookaheadChangeWhileRunningMutesAndRefills)
{
    for (float lookahead : {10.0f, 0.0f}) {
        auto d = Make();
        SetPlain(*d, D::kLevelRelease, 50.0f);
        // Fills the delay lines with signal before the change, so that any old contents leaking
        // into the output would end the run of zeros early.
        const Planes warm{Noise(2048, 0.5f, 3), Noise(2048, 0.5f, 4)};
        RunBlocks(*d, warm, 2, 512);
        SetPlain(*d, D::kLookahead, lookahead);
        const int T = d->GetInitialDelay();
        const Planes in{Noise(8192, 0.5f, 5), Noise(8192, 0.5f, 6)};
        const Planes out = RunBlocks(*d, in, 2, 512);
        // The mute lasts for the new look-ahead, 10 ms or 441 frames, or for the level release
        // when the look-ahead is 0: 50 ms or 2205 frames. The new latency T comes on top, so the
        // zeros number 441 + 480 = 921 or 2205 + 39 = 2244.
        const int mute = lookahead > 0.0f ? 441 : static_cast<int>(0.05 * 44100);
        int zeros = 0;
        while (zeros < 8192 && out[0][static_cast<std::size_t>(zeros)] == 0.0f) ++zeros;
        EXPECT_EQ(zeros, mute + T) << lookahead << " ms";
        // The first sound to come out is input frame number mute, not frame 0: input arriving
        // during the mute is dropped, and the latency stays T.
        EXPECT_NEAR(out[0][static_cast<std::size_t>(mute + T)], in[0][static_cast<std::size_t>(mute)], 2e-5);
    }
}

// A settings list can carry normalised values below 0 (the effect takes -1 .. 1): a level
// release below its range after a look-ahead change mutes nothing instead of indexing before
// its delay lines.
TEST(Dynamics, ReleaseBelowItsRangeAfterARestartMutesNothing)
{
    auto d = Make();
    d->SetParameter(D::kLevelRelease, -0.023f);
    d->SetParameter(D::kLookahead, -0.023f);
    const int T = d->GetInitialDelay();
    const Planes in{Noise(4096, 0.5f, 7), Noise(4096, 0.5f, 8)};
    const Planes out = RunBlocks(*d, in, 2, 64);
    for (std::size_t i = static_cast<std::size_t>(T); i < 4096; ++i) ASSERT_TRUE(std::isfinite(out[0][i])) << i;
    // Ten frames past the latency the input must already be heard; a mute still running there
    // would give zero.
    EXPECT_NE(out[0][static_cast<std::size_t>(T) + 10], 0.0f);
}

TEST(Dynamics, ParameterRulesAndCurveData)
{
    auto d = Make();
    const auto count = d->GetParameterInfo(D::kPointCount);
    // The point count is held as a whole number: 2.5 becomes 2 and 2.6 becomes 3, and the plain
    // value reads back rounded. A switch such as kEnvelopeOnly turns on from a normalised 0.5.
    d->SetParameter(D::kPointCount, count->ToNormalized(2.5f));
    EXPECT_EQ(d->GetPointCount(), 2);
    d->SetParameter(D::kPointCount, count->ToNormalized(2.6f));
    EXPECT_EQ(d->GetPointCount(), 3);
    EXPECT_EQ(d->GetPlainParameter(D::kPointCount), 3.0f);
    d->SetParameter(D::kEnvelopeOnly, 0.49f);
    EXPECT_EQ(d->GetPlainParameter(D::kEnvelopeOnly), 0.0f);
    d->SetParameter(D::kEnvelopeOnly, 0.5f);
    EXPECT_EQ(d->GetPlainParameter(D::kEnvelopeOnly), 1.0f);
    // A normalised value above 1 is ignored, not clamped: the gain stays at 0 dB instead of
    // jumping to the top of its range. NaN is ignored likewise.
    d->SetParameter(D::kInputGain, 1.5f);
    EXPECT_EQ(d->GetPlainParameter(D::kInputGain), 0.0f);
    d->SetParameter(D::kOutputGain, std::nanf(""));
    EXPECT_EQ(d->GetPlainParameter(D::kOutputGain), 0.0f);
    EXPECT_EQ(d->GetParameter(40), 0.0f);
    EXPECT_EQ(d->GetParameterCount(), 32);
    EXPECT_FALSE(d->GetParameterInfo(9)->IsPersisted());
    // Locations and values alternate, so with Location1 at 17, Value7 sits at 17 + 2 * 6 + 1 = 30.
    EXPECT_EQ(d->GetParameterInfo(17)->GetName(), WString(L"Location1"));
    EXPECT_EQ(d->GetParameterInfo(30)->GetName(), WString(L"Value7"));

    std::vector<float> curve{42.0f};
    // Samples the curve evenly from -100 to 0 dB, here in steps of 100 / (5 - 1) = 25, and
    // replaces what the vector held. An unknown data index, a size of zero or a curve without
    // points returns 0 and leaves the vector alone.
    EXPECT_EQ(d->GetCustomData(0, 5, curve), 5u);
    EXPECT_EQ(curve, (std::vector<float>{-100, -75, -50, -25, 0}));
    std::vector<float> untouched{42.0f};
    EXPECT_EQ(d->GetCustomData(1, 5, untouched), 0u);
    EXPECT_EQ(d->GetCustomData(0, 0, untouched), 0u);
    EXPECT_EQ(untouched, std::vector<float>{42.0f});
    EXPECT_EQ(d->GetCustomData(0, 1, curve), 1u);  // a single value: the start of the range
    EXPECT_EQ(curve, std::vector<float>{-100.0f});
    SetCurve(*d, {{-50, -20}});  // one point: its value everywhere
    EXPECT_EQ(d->GetCustomData(0, 3, curve), 3u);
    EXPECT_EQ(curve, (std::vector<float>{-20, -20, -20}));
    SetPlain(*d, D::kPointCount, 0.0f);
    EXPECT_EQ(d->GetCustomData(0, 3, untouched), 0u);

    d->SetSampleRate(96000.0f);
    // The upper cutoff bound is half the sample rate, and a high cutoff resting at the old bound
    // moves up with it.
    EXPECT_EQ(d->GetPlainParameter(D::kHighCutoff), 48000.0f);
    EXPECT_EQ(d->GetParameterInfo(D::kLowCutoff)->GetHiBound(), 48000.0f);
    EXPECT_EQ(d->GetParameterInfo(D::kHighCutoff)->GetHiBound(), 48000.0f);

    EXPECT_EQ(d->GetNumFactoryPresets(), 33);
    EXPECT_EQ(d->GetFactoryPresetName(32), WString(L"Voice Over"));
    EXPECT_TRUE(d->GetFactoryPresetName(33).empty());
    EXPECT_TRUE(d->GetFactoryPresetName(-1).empty());
}

TEST(Dynamics, NoPointsGiveUnityAndLevelsAboveFullScaleStayDefined)
{
    auto d = Make();
    SetPlain(*d, D::kPointCount, 0.0f);
    const Planes in{Noise(4000, 0.5f, 8), Noise(4000, 0.5f, 9)};
    const Planes out = RunBlocks(*d, in, 2, 512);
    EXPECT_NEAR(out[0][3000], in[0][3000 - 171], 2e-5);

    auto e = Make();
    SetCurve(*e, {{-100, -100}, {0, -10}});
    SetPlain(*e, D::kInputGain, 48.0f);
    // With 48 dB of input gain the noise reaches levels far above the curve's last point at 0 dB,
    // and the other channel is all NaN. Both outputs must still be finite.
    const Planes loud{Noise(8000, 1.0f, 10), std::vector<float>(8000, std::nanf(""))};
    const Planes o = RunBlocks(*e, loud, 2, 512);
    for (const auto& plane : o)
        for (float v : plane) ASSERT_TRUE(std::isfinite(v));
}

TEST(Dynamics, LayoutRequestsAddOneSideChainBus)
{
    auto d = std::make_shared<Dynamics>();
    ASSERT_EQ(d->GetInputBuses().size(), 2u);  // stereo main and the stereo "Side-Chain In"
    EXPECT_EQ(d->GetInputBuses()[1].GetType(), zelmediatypes::AudioBusDescription::kSideChain);
    const zelaudiofilterhost::LayoutList mono{zelmediatypes::CreateMonoChannelLayout()};
    // Only a main bus is requested; the effect adds a side-chain bus with the same number of
    // channels, and repeating the request must not add another.
    d->RequestIOConfiguration(mono, mono);
    ASSERT_EQ(d->GetInputBuses().size(), 2u);
    EXPECT_EQ(d->GetInputBuses()[1].GetChannelCount(), 1);
    EXPECT_EQ(d->GetNumberOfSideChainChannels(), 1);
    d->RequestIOConfiguration(mono, mono);  // the same request: buses as they were
    EXPECT_EQ(d->GetInputBuses().size(), 2u);
    const zelaudiofilterhost::LayoutList stereo{zelmediatypes::CreateStereoChannelLayout()};
    d->RequestIOConfiguration(stereo, stereo);
    ASSERT_EQ(d->GetInputBuses().size(), 2u);
    EXPECT_EQ(d->GetNumberOfSideChainChannels(), 2);
    EXPECT_EQ(d->GetNumberOfInputChannels(), 2);
}

TEST(Dynamics, MetersAndTheirMessage)
{
    auto d = Make();
    SetCurve(*d, {{-100, -100}, {-20, -20}, {0, -10}});
    const Planes in{Noise(8000, 0.9f, 1), Noise(8000, 0.2f, 2)};
    RunBlocks(*d, in, 2, 512);
    const float reduction = d->GetGainReduction();
    EXPECT_LT(reduction, 0.9f);
    // Reading the gain reduction resets it to 1, so the lowest gain since the last read is
    // reported once.
    EXPECT_EQ(d->GetGainReduction(), 1.0f);
    zel::Vector<float> levels(2), wrong(3, 7.0f);
    d->GetInputLevels(levels);
    EXPECT_NEAR(levels[0], 0.9f, 0.01f);
    EXPECT_NEAR(levels[1], 0.2f, 0.01f);
    // A vector whose size differs from the channel count is left as it was.
    d->GetInputLevels(wrong);
    EXPECT_EQ(wrong, zel::Vector<float>(3, 7.0f));

    DynamicsMeterMessage message(d.get());
    float emitted = -1.0f;
    zel::Vector<float> emittedIn;
    {
        auto connection = message.ConnectMeterDataChanged(
            [&](float gr, const zel::Vector<float>& i, const zel::Vector<float>&) {
                emitted = gr;
                emittedIn = i;
            });
        // Fresh audio is needed because the read above reset the meter. ExecuteOnProcessThread
        // then takes the readings and ExecuteOnMainThread emits them, so they are called in that
        // order; false means the message wants to run again.
        RunBlocks(*d, in, 2, 512);
        EXPECT_FALSE(message.ExecuteOnProcessThread());
        EXPECT_FALSE(message.ExecuteOnMainThread());
        EXPECT_LT(emitted, 0.9f);
        ASSERT_EQ(emittedIn.size(), 2u);
        EXPECT_GT(emittedIn[0], 0.8f);
        // Suspended: nothing is read, the held values are emitted again.
        d->Suspend();
        emitted = -1.0f;
        EXPECT_FALSE(message.ExecuteOnProcessThread());
        EXPECT_FALSE(message.ExecuteOnMainThread());
        EXPECT_LT(emitted, 0.9f);
        connection.disconnect();
    }
    EXPECT_TRUE(message.ExecuteOnMainThread());  // no listener: finished
}

}  // namespace
}  // namespace zelaudiofilters::testing
