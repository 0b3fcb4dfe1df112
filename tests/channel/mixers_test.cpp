/*
 * Checks a matrix mixer and a dry/wet mixer through the filter interface a host uses, from bus
 * layouts and parameter writes down to the samples in the output planes. The matrix mixer keeps
 * its state in normalised parameters: slot 0 holds the channel count divided by eight, and slot 8
 * * (output - 1) + input holds a gain g as (g + 1) / 2, so 0.5 is silence and 1.0 is unity. The
 * dry/wet tests mostly get their filter from MakeDryWet, which sets buses and mix before Resume,
 * and some follow its ramp from one block to the next.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "zelaudiofilters/channel/ChannelMixer.h"
#include "zelaudiofilters/channel/DryWetMixer.h"

namespace zelaudiofilters {
namespace {
using namespace channeltest;

TEST(ChannelMixerTest, NewMixerPassesEveryChannelStraightThrough)
{
    zelaudiofilterhost::RecordingHost host;
    auto m = host.CreateFilter(kChannelMixerID);
    ASSERT_TRUE(m);
    // One slot for the channel count plus 8 * 8 matrix cells. The count then reads 2 / 8 = 0.25
    // for a stereo mixer.
    EXPECT_EQ(m->GetParameterCount(), 65);
    EXPECT_EQ(m->GetParameter(0), 0.25f);
    m->SetSampleRate(48000.0f);
    m->Resume();
    const Planes x{Noise(300), Noise(300, 2)};
    // The comparison is exact: with unity on the diagonal and silence elsewhere, no rounding or
    // smoothing may alter a sample.
    EXPECT_EQ(RunFilter(*m, x, 2), x);
    // Parameter 0 is read only and never reaches the host.
    m->SetParameter(0, 1.0f);
    EXPECT_EQ(m->GetParameter(0), 0.25f);
    EXPECT_TRUE(host.setParameter.empty());
    // Input 2 to output 1. The gain is 2 * 0.853553 - 1 = 0.707106, which the text shows as a
    // percentage.
    m->SetParameter(2, 0.853553f);
    EXPECT_EQ(m->GetParameterString(2), L"70.71");
    ASSERT_EQ(host.setParameter.size(), 1u);
    EXPECT_EQ(m->GetParameterInfo(2)->GetName(), L"R to L");
    EXPECT_EQ(m->GetParameterInfo(19)->GetName(), L"3 to 3");
    // Slot 19 = 8 * 2 + 3 belongs to the third channel, so it keeps a name but cannot be automated
    // while the mixer has two channels.
    EXPECT_FALSE(m->GetParameterInfo(19)->CanBeAutomated());
    // Valid indices run from 0 to 64; a query beyond either end answers with null or an empty
    // string.
    EXPECT_EQ(m->GetParameterInfo(-1), nullptr);
    EXPECT_TRUE(m->GetParameterString(65).empty());
}

TEST(ChannelMixerTest, PresetsAreTheDocumentedMatrices)
{
    EXPECT_EQ(ChannelMixer::GetFactoryPresetValues(18), ChannelMixer::GetFactoryPresetValues(19));
    EXPECT_TRUE(ChannelMixer::GetFactoryPresetValues(25).empty());
    EXPECT_TRUE(ChannelMixer::GetFactoryPresetValues(-1).empty());
    const auto all = ChannelMixer::GetFactoryPresetValues(1);
    // 0.75 is a gain of 0.5, the same in all 64 cells. The loop starts at 1 because slot 0 is a
    // count and not a gain.
    for (int k = 1; k < 65; ++k) EXPECT_EQ(all[static_cast<std::size_t>(k)], 0.75f);
    const auto swap = ChannelMixer::GetFactoryPresetValues(20);
    EXPECT_EQ(swap[0], 0.25f);
    EXPECT_EQ(swap[2], 1.0f);   // input 2 to output 1
    EXPECT_EQ(swap[9], 1.0f);   // input 1 to output 2
    // Input 1 has to be silent in output 1, or the swap would add the old signal to the new one.
    EXPECT_EQ(swap[1], 0.5f);
    EXPECT_EQ(swap[19], 1.0f);  // input 3 to output 3

    Prepared p(kChannelMixerID, 48000.0f, 2);
    EXPECT_EQ(p->GetNumFactoryPresets(), 25);
    EXPECT_EQ(p->GetFactoryPresetName(20), L"Swap Left & Right");
    EXPECT_TRUE(p->GetFactoryPresetName(25).empty());
    EXPECT_TRUE(p->GetFactoryPresetName(-1).empty());
    // One past the last preset, for which GetFactoryPresetValues returns an empty list; the call
    // must come back without applying anything from it.
    p->SetFactoryPreset(25);
    p->SetFactoryPreset(20);
    EXPECT_EQ(p->GetParameter(0), 0.25f);  // the channel count stays
    // In place: both outputs are the inputs' own memory.
    const Planes x{{1, 2}, {3, 4}};
    // Output 1 overwrites the plane that output 2 still needs, so the mixer has to read a frame's
    // inputs before it stores that frame's outputs. Otherwise both planes would end as {3, 4}.
    EXPECT_EQ(RunFilter(*p, x, 2, true), (Planes{{3, 4}, {1, 2}}));
    p->SetFactoryPreset(18);  // mid/side
    const auto ms = RunFilter(*p, x, 2, true);
    // For the first frame the sum is 4 * 0.707106 = 2.828 and the difference -2 * 0.707106 =
    // -1.414. The tolerance covers the rounding of the normalised gains.
    EXPECT_NEAR(ms[0][0], (1 + 3) * 0.707106f, 1e-4f);
    EXPECT_NEAR(ms[1][0], (1 - 3) * 0.707106f, 1e-4f);
}

TEST(ChannelMixerTest, LayoutRequestsAreCutToEight)
{
    Prepared p(kChannelMixerID, 48000.0f, 2);
    LayoutList ten, two;
    ten.push_back(LayoutFor(10));
    // Ten channels are reduced to eight and not refused, so the count parameter reaches 8 / 8 = 1.
    p->RequestIOConfiguration(ten, ten);
    EXPECT_EQ(p->GetNumberOfInputChannels(), 8);
    EXPECT_EQ(p->GetNumberOfOutputChannels(), 8);
    EXPECT_EQ(p->GetParameter(0), 1.0f);
    two.push_back(LayoutFor(2));
    two.push_back(LayoutFor(2));
    // The output side now lists two layouts against one on the input side; the input count must
    // still read eight afterwards.
    p->RequestIOConfiguration(ten, two);
    EXPECT_EQ(p->GetNumberOfInputChannels(), 8);
    LayoutList six;
    six.push_back(LayoutFor(6));
    p->RequestIOConfiguration(six, six);
    // 8 * 5 + 6 is input 6 to output 6, the last cell inside a six-channel mixer. 8 * 6 + 7 is
    // input 7 to output 7, the first diagonal cell outside it.
    EXPECT_TRUE(p->GetParameterInfo(8 * 5 + 6)->CanBeAutomated());
    EXPECT_FALSE(p->GetParameterInfo(8 * 6 + 7)->CanBeAutomated());
    EXPECT_EQ(p->GetParameterInfo(8 * 5 + 6)->GetName(), L"Rs to Rs");
}

TEST(ChannelMixerTest, UnequalBusCountsStayInsideTheArrays)
{
    zelaudiofilterhost::RecordingHost host;
    auto m = host.CreateFilter(kChannelMixerID);
    m->SetSampleRate(48000.0f);
    m->RequestBusConfiguration({AudioBusDescription(L"in", LayoutFor(4), 0)}, {AudioBusDescription(L"out", LayoutFor(1), 0)});
    m->Resume();
    // Four inputs, one output: just the cell from input 1 is open in a new mixer, so the result is
    // 0.5. Adding up all four inputs would give 2.0.
    const auto out = RunFilter(*m, Planes(4, std::vector<float>(8, 0.5f)), 1);
    EXPECT_EQ(out[0], std::vector<float>(8, 0.5f));
    m->RequestBusConfiguration({AudioBusDescription(L"in", LayoutFor(1), 0)}, {AudioBusDescription(L"out", LayoutFor(3), 0)});
    Planes one{std::vector<float>(8, 0.5f)};
    // The planes start at 9 so that the zeros expected below prove Process wrote to the outputs
    // that have no matching input.
    Planes outs(3, std::vector<float>(8, 9.0f));
    // The pointer arrays have exactly as many entries as the buses have channels. Using the output
    // count for the inputs would read past the end of ip.
    float* ip[1] = {one[0].data()};
    float* op[3] = {outs[0].data(), outs[1].data(), outs[2].data()};
    zelaudiofilterhost::SilenceFlags flags;
    m->Process(ip, op, 8, {}, flags);
    EXPECT_EQ(outs[0], std::vector<float>(8, 0.5f));
    EXPECT_EQ(outs[1], std::vector<float>(8, 0.0f));
    EXPECT_EQ(outs[2], std::vector<float>(8, 0.0f));
}

// A dry/wet mixer on two input buses of the layout, resumed with the mix set through the host.
std::shared_ptr<AudioFilter> MakeDryWet(zelaudiofilterhost::RecordingHost& host, float rate, int block, std::size_t channels,
                                        float mix)
{
    auto m = host.CreateFilter(kDryWetMixerID);
    m->SetSampleRate(rate);
    m->SetBlockSize(block);
    // One layout serves all three buses because the mixer refuses buses of unequal width.
    const auto layout = zelmediatypes::CreateMultichannelLayout(channels);
    m->RequestBusConfiguration({AudioBusDescription(L"dry", layout, 0), AudioBusDescription(L"wet", layout, 0)},
                               {AudioBusDescription(L"out", layout, 0)});
    m->SetParameterAutomated(0, mix);
    // Resume comes last since the mixer takes over a requested bus configuration there.
    m->Resume();
    return m;
}

TEST(DryWetMixerTest, MixesAtEightHertzAsDocumented)
{
    struct Case {
        float mix;
        Planes dry, wet, expected;
    };
    // The mix is the wet share: 0.5 * 0.8 + 0.5 * 0.1 = 0.45 in the first case, 0.75 * 0.8 + 0.25
    // * 0.1 = 0.625 in the second. The values hold from the first frame, so at 8 Hz no glide may
    // show.
    const Case cases[] = {
        {0.5f, {{0.8f, 0.4f, 0.2f, 0.1f}}, {{0.1f, 0.2f, 0.3f, 0.4f}}, {{0.45f, 0.3f, 0.25f, 0.25f}}},
        {0.25f,
         {{0.8f, 0.4f, 0.2f, 0.1f}, {0.3f, 0.4f, 0.5f, 0.6f}},
         {{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f, 0.7f, 0.8f}},
         {{0.625f, 0.35f, 0.225f, 0.175f}, {0.35f, 0.45f, 0.55f, 0.65f}}},
        {0.25f,
         {{-0.8f, -0.4f, -0.2f, -0.1f}, {-0.1f, -0.2f, -0.4f, -0.8f}, {0.9f, 0.7f, 0.5f, 0.3f}, {0.2f, 0.3f, 0.4f, 0.5f}},
         {{0.1f, 0.2f, 0.3f, 0.4f}, {0.3f, 0.2f, 0.1f, 0}, {-0.1f, -0.2f, -0.3f, -0.4f}, {-0.3f, -0.2f, -0.1f, 0}},
         {{-0.575f, -0.25f, -0.075f, 0.025f}, {0, -0.1f, -0.275f, -0.6f}, {0.65f, 0.475f, 0.3f, 0.125f},
          {0.075f, 0.175f, 0.275f, 0.375f}}},
    };
    for (const auto& c : cases) {
        zelaudiofilterhost::RecordingHost host;
        auto m = MakeDryWet(host, 8.0f, 4, c.dry.size(), c.mix);
        // With a single input bus the mixer would pass the signal through, so the configuration is
        // confirmed before any samples are compared.
        ASSERT_EQ(m->GetInputBuses().size(), 2u);
        Planes in = c.dry;
        // Process takes the planes bus after bus: all dry channels first, then all wet ones.
        in.insert(in.end(), c.wet.begin(), c.wet.end());
        const auto out = RunFilter(*m, in, c.dry.size());
        for (std::size_t k = 0; k < out.size(); ++k)
            for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(out[k][i], c.expected[k][i], 1e-4f) << k << " " << i;
        // The same with each output in its dry plane, then in its wet plane.
        for (std::size_t base : {std::size_t{0}, c.dry.size()}) {
            // A new mixer for each placement keeps ramp state from an earlier run out of the
            // comparison.
            auto n = MakeDryWet(host, 8.0f, 4, c.dry.size(), c.mix);
            Planes planes = in;
            std::vector<float*> ip, op;
            for (auto& p : planes) ip.push_back(p.data());
            // Base 0 puts output k over dry channel k; a base equal to the channel count puts it
            // over wet channel k.
            for (std::size_t k = 0; k < c.dry.size(); ++k) op.push_back(planes[base + k].data());
            zelaudiofilterhost::SilenceFlags flags;
            n->Process(ip.data(), op.data(), 4, {}, flags);
            for (std::size_t k = 0; k < c.dry.size(); ++k) EXPECT_EQ(planes[base + k], out[k]);
        }
    }
}

TEST(DryWetMixerTest, EndsPassBitForBitAndLeaveTheRampWhereItStood)
{
    zelaudiofilterhost::RecordingHost host;
    auto m = MakeDryWet(host, 48000.0f, 512, 1, 0.0f);
    const Planes in{Noise(512), Noise(512, 4)};
    EXPECT_EQ(RunFilter(*m, in, 1)[0], in[0]);
    m->SetParameter(0, 1.0f);
    // The jump from 0 to 1 takes effect at the first sample, with no glide between the two ends.
    EXPECT_EQ(RunFilter(*m, in, 1)[0], in[1]);
    // The ramp starts at 1 and was never moved: a change to 0.5 glides from 1 (all wet).
    m->SetParameter(0, 0.5f);
    // Dry is 0 and wet is 1, so each output sample equals the mix in force at that moment.
    const Planes step{std::vector<float>(512, 0.0f), std::vector<float>(512, 1.0f)};
    const auto y = RunFilter(*m, step, 1)[0];
    EXPECT_GT(y[0], 0.99f);
    // The glide has to be over within 300 samples at 48 kHz.
    EXPECT_FLOAT_EQ(y[300], 0.5f);
}

TEST(DryWetMixerTest, LongBlocksAfterSuspendAndRefusedRequests)
{
    zelaudiofilterhost::RecordingHost host;
    auto m = MakeDryWet(host, 48000.0f, 64, 2, 0.25f);
    // A block far larger than the prepared size is mixed in pieces, gliding once.
    const Planes step{std::vector<float>(20000, 1.0f), std::vector<float>(20000, 1.0f), std::vector<float>(20000, 0.0f),
                      std::vector<float>(20000, 0.0f)};
    const auto y = RunFilter(*m, step, 2);
    EXPECT_FLOAT_EQ(y[0][19999], 0.75f);
    // Both channels must follow the same glide; a ramp advanced once per channel would make the
    // second differ.
    EXPECT_EQ(y[0], y[1]);
    // Dry is 1 and wet is 0, so the output is 1 - mix and climbs to 0.75 as the mix falls to 0.25.
    // A ramp restarted at a piece boundary would show as a drop.
    for (std::size_t i = 1; i < 240; ++i) ASSERT_GE(y[0][i], y[0][i - 1]);
    m->Suspend();
    const auto after = RunFilter(*m, step, 2);
    // The first sample is already at the target, so Suspend must not send the ramp back to its
    // start.
    EXPECT_FLOAT_EQ(after[0][0], 0.75f);
    // Unequal buses are refused: the two-input configuration stays.
    m->RequestBusConfiguration({AudioBusDescription::CreateMono(L"dry", 0), AudioBusDescription::CreateStereo(L"wet", 0)},
                               {AudioBusDescription::CreateStereo(L"out", 0)});
    EXPECT_EQ(m->GetInputBuses().size(), 2u);
    EXPECT_EQ(m->GetInputBuses()[0].GetChannelCount(), 2);
    EXPECT_EQ(m->GetParameterString(0), L"0.25");
    EXPECT_TRUE(m->GetParameterString(1).empty());
    EXPECT_EQ(m->GetParameterInfo(-1), nullptr);
}

TEST(DryWetMixerTest, OneInputBusPassesTheSignalThrough)
{
    Prepared p(kDryWetMixerID, 48000.0f, 2);
    ASSERT_EQ(p->GetInputBuses().size(), 1u);
    p->SetParameter(0, 0.5f);
    const Planes x{Noise(64), Noise(64, 2)};
    // With no wet bus there is nothing to blend, and a mix of 0.5 must not halve the signal.
    EXPECT_EQ(RunFilter(*p, x, 2), x);
    auto d = zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptor(kDryWetMixerID);
    EXPECT_TRUE(d->IsHidden());
    EXPECT_EQ(d->GetCategory(), 28);
}

}  // namespace
}  // namespace zelaudiofilters
