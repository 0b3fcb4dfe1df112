/*
 * Checks the single and the multitap delay, mainly by sending in an impulse and looking for its
 * echoes at computed sample positions. Parameters are normalised: for the single delay, 0 is the
 * time (0..1 for zero to two seconds), 1 the feedback and 2 the mix. Most tests run at 1 kHz,
 * where a millisecond is one sample and the line is short. A filter keeps its line between calls,
 * so a new Prepared is made wherever a test needs silence to start from.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "zelaudiofilters/channel/AudioDelay.h"

namespace zelaudiofilters {
namespace {
using namespace channeltest;
using audiodelay::DelayFrames;
using audiodelay::DelayLineLength;

// Needs at least one frame, as sample 0 is written unconditionally.
std::vector<float> Impulse(std::size_t frames)
{
    std::vector<float> x(frames, 0.0f);
    x[0] = 1.0f;
    return x;
}

TEST(DelayTest, LineLengthAndDelayFramesStayInsideTheLine)
{
    // Two seconds of samples plus one: 2 * 48000 + 1 = 96001. The extra slot lets the longest
    // delay, 96000, stay a valid offset.
    EXPECT_EQ(DelayLineLength(48000.0f), 96001u);
    EXPECT_EQ(DelayLineLength(0.0f), 1u);
    EXPECT_EQ(DelayLineLength(NAN), 1u);
    EXPECT_EQ(DelayFrames(2.0f, 48000.0f, 96001), 96000u);
    // Anything above length - 1 is held there, including infinity; negative times and NaN become
    // no delay.
    EXPECT_EQ(DelayFrames(2.2f, 48000.0f, 96001), 96000u);
    EXPECT_EQ(DelayFrames(-0.2f, 48000.0f, 96001), 0u);
    EXPECT_EQ(DelayFrames(NAN, 48000.0f, 96001), 0u);
    EXPECT_EQ(DelayFrames(INFINITY, 48000.0f, 96001), 96000u);
    EXPECT_EQ(DelayFrames(0.6f, 48000.0f, 96001), 28800u);
}

TEST(DelayTest, MixZeroIsTheInputExactlyAndMixOneOnlyTheEcho)
{
    Prepared dry(kAudioDelayID, 48000.0f, 2);
    dry->SetParameter(2, 0.0f);
    const Planes x{Noise(2000), Noise(2000, 3)};
    // Exact equality: at mix 0 not even the tiny anti-denormal offsets may reach the output.
    EXPECT_EQ(RunFilter(*dry, x, 2), x);

    Prepared wet(kAudioDelayID, 48000.0f, 1);
    wet->SetParameter(0, 0.0125f);  // 0.025 s = 1200 samples
    wet->SetParameter(2, 1.0f);
    const auto y = RunFilter(*wet, Impulse(2000))[0];
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (i == 1200)
            EXPECT_NEAR(y[i], 1.0f, 1e-6f);
        else
            ASSERT_LT(std::fabs(y[i]), 1e-24f) << i << " " << y[i];  // silence apart from the offsets
    }
}

TEST(DelayTest, FeedbackRepeatsTheEchoAndChannelsShareThePositions)
{
    Prepared p(kAudioDelayID, 1000.0f, 2);
    p->SetParameter(0, 0.05f);  // 100 samples at 1 kHz
    p->SetParameter(1, 0.5f);
    p->SetParameter(2, 0.5f);
    const Planes x{Impulse(350), Impulse(350)};
    // The dry impulse and first echo are each halved by the mix; feedback then halves each repeat:
    // 0.5, 0.25, 0.125. If channels advanced a shared position one after the other, the second
    // would differ.
    const auto y = RunFilter(*p, x, 2);
    EXPECT_EQ(y[0], y[1]);
    EXPECT_NEAR(y[0][0], 0.5f, 1e-6f);
    EXPECT_NEAR(y[0][100], 0.5f, 1e-6f);
    EXPECT_NEAR(y[0][200], 0.25f, 1e-6f);
    EXPECT_NEAR(y[0][300], 0.125f, 1e-6f);
    // Split into blocks: the same output.
    Prepared q(kAudioDelayID, 1000.0f, 2);
    q->SetParameter(0, 0.05f);
    q->SetParameter(1, 0.5f);
    q->SetParameter(2, 0.5f);
    Planes joined(2);
    // Blocks of 70 are shorter than the 100-sample delay, so each echo must come from samples
    // stored in an earlier call.
    for (std::size_t start = 0; start < 350; start += 70) {
        Planes part{std::vector<float>(x[0].begin() + static_cast<long>(start), x[0].begin() + static_cast<long>(start + 70)),
                    std::vector<float>(x[1].begin() + static_cast<long>(start), x[1].begin() + static_cast<long>(start + 70))};
        const auto out = RunFilter(*q, part, 2);
        for (int c = 0; c < 2; ++c) joined[c].insert(joined[c].end(), out[c].begin(), out[c].end());
    }
    // The same output apart from the anti-denormal offsets, which are counted from each block's end.
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < y[0].size(); ++i) ASSERT_NEAR(joined[c][i], y[c][i], 1e-20f);
}

TEST(DelayTest, OutOfRangeDelaysStayInsideTheLine)
{
    for (float v : {-0.5f, 1.0f, 1.5f, 1e9f}) {
        Prepared p(kAudioDelayID, 1000.0f, 1);
        p->SetParameter(0, v);
        p->SetParameter(2, 1.0f);
        // 4500 frames go round the 2001-sample line more than twice, so a bad position would have
        // time to show.
        const auto y = RunFilter(*p, Impulse(4500))[0];
        for (float s : y) ASSERT_TRUE(std::isfinite(s));
        if (v >= 1.0f) {
            EXPECT_NEAR(y[2000], 1.0f, 1e-6f) << v;  // held at two seconds
        }
    }
    Prepared p(kAudioDelayID, 48000.0f, 1);
    p->SetParameter(0, 0.3f);
    EXPECT_FLOAT_EQ(p->GetParameter(0), 0.3f);
    // NaN is ignored and the old 0.3 stays, displayed as 0.3 * 2 = 0.60 seconds. Unlike Amplify,
    // this filter does not pass its edits to the host.
    p->SetParameter(0, NAN);
    EXPECT_FLOAT_EQ(p->GetParameter(0), 0.3f);
    EXPECT_EQ(p->GetParameterString(0), L"0.60");
    EXPECT_TRUE(p.host.setParameter.empty());
}

TEST(DelayTest, MultitapSingleTapReproducesTheDelayedInput)
{
    Prepared p(kMultitapDelayID, 1000.0f, 1);
    ASSERT_EQ(p->GetParameterCount(), 13);
    // Each tap owns three parameters, with its time at 3t and its level at 3t + 2. Only t = 2 is
    // left audible, so index 6 is its time; index 12, after the four taps, is the mix.
    for (int t = 0; t < 4; ++t) p->SetParameter(3 * t + 2, t == 2 ? 1.0f : 0.0f);
    p->SetParameter(6, 0.1f);  // tap 3: 0.2 s = 200 samples
    p->SetParameter(12, 1.0f);
    const auto y = RunFilter(*p, Impulse(400))[0];
    EXPECT_NEAR(y[200], 1.0f, 1e-6f);
    for (std::size_t i = 0; i < y.size(); ++i)
        if (i != 200) {
            ASSERT_LT(std::fabs(y[i]), 1e-24f) << i;
        }
    // Level 0.5 shows 20 log10(0.5) dB; level 0 the lower bound.
    p->SetParameter(2, 0.5f);
    EXPECT_EQ(p->GetParameterString(2), L"-6.02");
    // Index 5 is the second tap's level, set to 0 by the loop above, where the logarithm has no
    // finite value.
    EXPECT_EQ(p->GetParameterString(5), L"-999.00");
}

TEST(DelayTest, MultitapDefaultsAndDescriptor)
{
    Prepared p(kMultitapDelayID, 48000.0f, 2);
    const float expected[13] = {0.25f, 0.0f, 0.5f, 0.4f, 0.0f, 0.5f, 0.6f, 0.0f, 0.5f, 0.75f, 0.0f, 0.5f, 0.5f};
    for (int i = 0; i < 13; ++i) EXPECT_FLOAT_EQ(p->GetParameter(i), expected[i]) << i;
    auto& factory = zelaudiofilterhost::AudioFilterFactory::GetInstance();
    EXPECT_FALSE(factory.GetDescriptor(kMultitapDelayID)->GetSecondFlag());
    EXPECT_TRUE(factory.GetDescriptor(kAudioDelayID)->GetSecondFlag());
    // The plain delay starts without feedback while its preset row carries 0.5.
    Prepared d(kAudioDelayID, 48000.0f, 2);
    EXPECT_EQ(d->GetParameter(1), 0.0f);
    // Loading the preset replaces the starting value, so a new filter and one with preset 0
    // applied differ in feedback.
    d->SetFactoryPreset(0);
    EXPECT_EQ(d->GetParameter(1), 0.5f);
}

}  // namespace
}  // namespace zelaudiofilters
