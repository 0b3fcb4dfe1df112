/*
 * Checks the plain channel filters (balance, swap and fill, invert, mute and both volumes) by
 * sending short planes of known samples through them and comparing the output, mostly bit for bit.
 * The audio tests build a Prepared filter from an ID, a rate and a channel count, edit its
 * parameters, and pass it to RunFilter, which returns one plane per output channel. A Prepared
 * instance keeps its parameters between runs, so tests that edit one step by step depend on the
 * order of their lines. The last test only looks up IDs and processes no audio.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "zelaudiofilters/channel/Audio4To6ChannelConverter.h"
#include "zelaudiofilters/channel/AudioBalance.h"
#include "zelaudiofilters/channel/AudioEnvelope.h"
#include "zelaudiofilters/channel/AudioInvert.h"
#include "zelaudiofilters/channel/AudioMute.h"
#include "zelaudiofilters/channel/AudioStereoField.h"

namespace zelaudiofilters {
namespace {
using namespace channeltest;

// Left and right differ in every sample, so a swapped, copied or lost channel shows in a
// comparison. Small whole numbers also halve exactly, which allows EXPECT_EQ on floats.
const Planes kLR{{1, 2, 3}, {4, 5, 6}};

TEST(BalanceTest, AttenuatesTheOppositeChannel)
{
    struct Case {
        float n;
        std::vector<float> left, right;
    };
    // Below 0.5 the right channel is scaled by 2n, above it the left by 2(1 - n), and the other
    // side stays at full level. For n = 0.25 the right {4, 5, 6} becomes {2, 2.5, 3}; for n = 0.75
    // the left {1, 2, 3} becomes {0.5, 1, 1.5}.
    const Case cases[] = {
        {0.25f, {1, 2, 3}, {2, 2.5f, 3}}, {0.75f, {0.5f, 1, 1.5f}, {4, 5, 6}},
        {0.0f, {1, 2, 3}, {0, 0, 0}},     {1.0f, {0, 0, 0}, {4, 5, 6}},
        {0.5f, {1, 2, 3}, {4, 5, 6}},
    };
    for (const auto& c : cases) {
        Prepared p(kAudioBalanceID, 48000.0f, 2);
        p->SetParameter(0, c.n);
        EXPECT_EQ(p->GetParameter(0), c.n);
        const auto y = RunFilter(*p, kLR, 2);
        EXPECT_EQ(y[0], c.left) << c.n;
        EXPECT_EQ(y[1], c.right) << c.n;
        EXPECT_TRUE(p.host.setParameter.empty());
    }
    Prepared p(kAudioBalanceID, 48000.0f, 2);
    EXPECT_EQ(p->GetParameterString(0), L"0.00");
}

TEST(BalanceTest, BusRequestsChangeNothing)
{
    for (const auto* id : {&kAudioBalanceID, &kAudioSwapChannelID}) {
        // Preparing for six channels still leaves one stereo bus, and the mono request below must
        // not replace it either.
        Prepared p(*id, 48000.0f, 6);
        ASSERT_EQ(p->GetInputBuses().size(), 1u);
        EXPECT_EQ(p->GetInputBuses()[0].GetName(), L"Stereo In");
        EXPECT_EQ(p->GetOutputBuses()[0].GetChannelCount(), 2);
        LayoutList mono;
        mono.push_back(LayoutFor(1));
        p->RequestIOConfiguration(mono, mono);
        EXPECT_EQ(p->GetNumberOfInputChannels(), 2);
    }
}

TEST(StereoFieldTest, SwapAndFillSeparateAndInPlace)
{
    struct Case {
        const zel::utility::ImmutableString* id;
        std::vector<float> left, right;
    };
    const Case cases[] = {
        {&kAudioSwapChannelID, {4, 5, 6}, {1, 2, 3}},
        {&kAudioFillLeftID, {4, 5, 6}, {4, 5, 6}},
        {&kAudioFillRightID, {1, 2, 3}, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        for (bool inPlace : {false, true}) {
            Prepared p(c.id->ToString(), 48000.0f, 2);
            const auto y = RunFilter(*p, kLR, 2, inPlace);
            EXPECT_EQ(y[0], c.left) << inPlace;
            EXPECT_EQ(y[1], c.right) << inPlace;
        }
        // Crossed buffers: the left output is the right input's memory and the other way round.
        Prepared p(c.id->ToString(), 48000.0f, 2);
        Planes x = kLR;
        // For the swap the samples already lie where they belong, because out[0] points at x[1];
        // the fills have to copy across. Comparing only in[0] with out[0] would not reveal this
        // overlap.
        float* in[2] = {x[0].data(), x[1].data()};
        float* out[2] = {x[1].data(), x[0].data()};
        zelaudiofilterhost::SilenceFlags flags;
        p->Process(in, out, 3, {}, flags);
        EXPECT_EQ(x[1], c.left);
        EXPECT_EQ(x[0], c.right);
    }
}

TEST(StereoFieldTest, CrossedLegacyFillIDsAndLongBlocks)
{
    auto& factory = zelaudiofilterhost::AudioFilterFactory::GetInstance();
    // The legacy IDs name the source channel, while the titles name the destination first.
    // Matching them up by the word Left or Right would give old IDs the opposite effect.
    const auto fromRight = factory.CreateAudioFilter(L"Internal Fill Right");
    ASSERT_TRUE(fromRight);
    EXPECT_EQ(fromRight->GetTitle(), L"Fill Left with Right");
    EXPECT_EQ(factory.CreateAudioFilter(L"Internal Fill Left")->GetTitle(), L"Fill Right with Left");
    EXPECT_EQ(factory.CreateAudioFilter(L"Internal Swap Channels")->GetTitle(), L"Swap Channels");
    EXPECT_EQ(fromRight->GetNumFactoryPresets(), 0);
    Prepared p(kAudioSwapChannelID, 48000.0f, 2);
    const Planes x{Noise(1000), Noise(1000, 2)};
    // In place, writing one plane before saving its old samples would leave both outputs equal.
    const auto y = RunFilter(*p, x, 2, true);
    EXPECT_EQ(y[0], x[1]);
    EXPECT_EQ(y[1], x[0]);
}

TEST(InvertMuteTest, InvertTwiceRestoresAndZeroChannelsWritesNothing)
{
    Prepared p(kAudioInvertID, 48000.0f, 2);
    EXPECT_EQ(RunFilter(*p, Planes{{0.25f}, {-1.0f}}, 2), (Planes{{-0.25f}, {1.0f}}));
    const Planes x{Noise(100), Noise(100, 5)};
    // Negating a float only flips its sign, so two passes restore every sample exactly and no
    // tolerance is needed.
    EXPECT_EQ(RunFilter(*p, RunFilter(*p, x, 2), 2), x);
    EXPECT_EQ(p->GetNumFactoryPresets(), 0);
    EXPECT_EQ(p->GetParameterCount(), 0);
    LayoutList none;
    // This requests one bus with no channels, which is not the same as an empty list of buses.
    none.push_back({});
    p->RequestIOConfiguration(none, none);
    Planes out = RunFilter(*p, Planes{}, 0);
    EXPECT_TRUE(out.empty());
}

TEST(InvertMuteTest, MuteSwitches)
{
    Prepared p(audiomute::AudioMute().GetID(), 48000.0f, 2);
    EXPECT_EQ(RunFilter(*p, kLR, 2), kLR);
    // Parameter 0 mutes everything and parameter c + 1 mutes channel c, so index 2 is the right
    // channel.
    p->SetParameter(2, 1.0f);
    EXPECT_EQ(RunFilter(*p, kLR, 2), (Planes{{1, 2, 3}, {0, 0, 0}}));
    // The switch is on strictly above 0.5: exactly 0.5 unmutes, and the next larger float mutes
    // again.
    p->SetParameter(2, 0.5f);
    EXPECT_EQ(RunFilter(*p, kLR, 2), kLR);
    p->SetParameter(2, std::nextafter(0.5f, 1.0f));
    EXPECT_EQ(RunFilter(*p, kLR, 2), (Planes{{1, 2, 3}, {0, 0, 0}}));
    p->SetParameter(0, 1.0f);
    EXPECT_EQ(RunFilter(*p, kLR, 2, true), (Planes{{0, 0, 0}, {0, 0, 0}}));
    // Valid indices are 0 to 32. The count is taken after the valid edits, so the comparison
    // covers only the two edits that are out of range.
    const auto forwarded = p.host.setParameter.size();
    p->SetParameter(33, 1.0f);
    p->SetParameter(-1, 1.0f);
    EXPECT_EQ(p.host.setParameter.size(), forwarded);
    EXPECT_EQ(p->GetParameterInfo(33), nullptr);
}

TEST(InvertMuteTest, MuteNamesFollowTheLayout)
{
    struct Case {
        std::size_t channels;
        std::size_t named;
    };
    // All 33 parameters exist in both layouts, but only the master switch and one switch per
    // channel are exposed: 1 + 2 = 3 for stereo and 1 + 6 = 7 for six channels.
    for (const Case c : {Case{2, 3}, Case{6, 7}}) {
        Prepared p(kAudioMuteID, 48000.0f, c.channels);
        ASSERT_EQ(p->GetParameterCount(), 33);
        std::size_t exposed = 0;
        for (int i = 0; i < 33; ++i) exposed += p->GetParameterInfo(i)->IsExposed();
        EXPECT_EQ(exposed, c.named);
        EXPECT_EQ(p->GetParameterInfo(0)->GetName(), L"Mute All");
        EXPECT_EQ(p->GetParameterInfo(1)->GetName(), L"Mute Left");
        EXPECT_TRUE(p->GetParameterInfo(32)->GetName().empty());
        EXPECT_EQ(p->GetParameterString(1), L"0.00");
    }
}

TEST(VolumeTest, DefaultsAreBitTransparentAndFlagsFollow)
{
    for (const auto* id : {&kAudioVolumeID, &kAudioChannelVolumeID}) {
        Prepared p(*id, 48000.0f, 2);
        const Planes x{Noise(256), Noise(256, 9)};
        EXPECT_EQ(RunFilter(*p, x, 2), x);
        p->SetFactoryPreset(0);
        EXPECT_EQ(RunFilter(*p, x, 2), x);
    }
    // Bit transparency at the default rests on this product rounding to exactly 1.0f.
    EXPECT_EQ(static_cast<float>(static_cast<double>(DefaultLevel()) * LevelScale()), 1.0f);
    Prepared v(kAudioVolumeID, 48000.0f, 1);
    float a = 1.0f, b = 0.0f;
    float* in[1] = {&a};
    float* out[1] = {&b};
    zelaudiofilterhost::SilenceFlags outFlags;
    // The input is flagged silent although its sample is 1.0, so the expected output flag has to
    // come from the input flag and not from the sample values.
    v->Process(in, out, 1, zelaudiofilterhost::SilenceFlags(1), outFlags);
    EXPECT_EQ(outFlags.Get(), 1u);
}

TEST(VolumeTest, LevelsMapLinearlyOntoTheGain)
{
    Prepared v(kAudioVolumeID, 48000.0f, 1);
    v->SetParameter(0, 1.0f);
    // The gain is the level times 5.623413, which is 10^(15/20) or +15 dB, hence the text 15.00 at
    // full level.
    EXPECT_NEAR(RunFilter(*v, std::vector<float>{1.0f})[0][0], 5.623413f, 1e-5f);
    EXPECT_NEAR(v->GetParameter(0), 1.0f, 1e-7f);
    EXPECT_EQ(v->GetParameterString(0), L"15.00");
    v->SetParameter(0, 0.0f);
    // Level 0 gives exact zeros. Its decibel value would be minus infinity, so the text shows
    // -999.00.
    EXPECT_EQ(RunFilter(*v, std::vector<float>{1.0f})[0][0], 0.0f);
    EXPECT_EQ(v->GetParameterString(0), L"-999.00");
}

TEST(VolumeTest, ChannelVolumeNamesAndResets)
{
    Prepared s(kAudioChannelVolumeID, 48000.0f, 2);
    EXPECT_EQ(s->GetParameterInfo(0)->GetName(), L"Left");
    EXPECT_EQ(s->GetParameterInfo(1)->GetName(), L"Right");
    s->SetParameter(1, 1.0f);
    EXPECT_NEAR(RunFilter(*s, kLR, 2)[1][0], 4.0f * 5.623413f, 1e-4f);
    Prepared q(kAudioChannelVolumeID, 48000.0f, 4);
    EXPECT_EQ(q->GetParameterCount(), 32);
    EXPECT_EQ(q->GetParameterInfo(3)->GetName(), L"Channel  3");
    EXPECT_TRUE(q->GetParameterInfo(4)->GetName().empty());
    EXPECT_FALSE(q->GetParameterInfo(4)->IsExposed());
    // Index 4 exists but has no channel in a four-channel layout, so the edit is dropped and the
    // parameter reads 0, not the default level.
    q->SetParameter(4, 1.0f);
    EXPECT_EQ(q->GetParameter(4), 0.0f);
    // This edit must be gone after the change to six channels, because a new layout puts the
    // levels back to the default.
    q->SetParameter(2, 0.5f);
    LayoutList six;
    six.push_back(LayoutFor(6));
    q->RequestIOConfiguration(six, six);
    EXPECT_EQ(q->GetParameter(2), DefaultLevel());
    EXPECT_EQ(q->GetParameterInfo(4)->GetName(), L"Left Surround");
    // Stereo count, other labels: the generic names.
    LayoutList odd;
    odd.push_back(ChannelLayout{AudioChannelDescription(zelmediatypes::kAudioChannelLabel_LeftTotal),
                                AudioChannelDescription(zelmediatypes::kAudioChannelLabel_RightTotal)});
    q->RequestIOConfiguration(odd, odd);
    EXPECT_EQ(q->GetParameterInfo(0)->GetName(), L"Channel  0");
}

TEST(ConverterIDTest, MappingWithoutRegistration)
{
    auto& manager = zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance();
    EXPECT_EQ(manager.ResolveID(L"Internal 4To6 Converter"), L"Internal Audio 4To6 Converter");
    EXPECT_EQ(kAudio4To6ChannelConverterID.ToString(), L"Internal Audio 4To6 Converter");
    // The old ID resolves through the mapping alone; the factory holds no descriptor even for the
    // current ID.
    EXPECT_EQ(zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptor(kAudio4To6ChannelConverterID), nullptr);
}

}  // namespace
}  // namespace zelaudiofilters
