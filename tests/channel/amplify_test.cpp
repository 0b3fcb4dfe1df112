/*
 * Checks the gain behaviour of the Amplify filter, mostly with constant input, so that each output
 * sample shows the gain applied at that moment. Each test makes its own RecordingHost and filter,
 * and some inspect the calls the host recorded. Channel 0's gain is parameter 2 and channel 1's is
 * parameter 3, both set through Normalised. Ramps and gains carry over from one RunFilter call to
 * the next on the same filter, so the order of edits and blocks inside a test matters.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "zelaudiofilters/channel/Amplify.h"

namespace zelaudiofilters {
namespace {
using namespace channeltest;

// Maps -96..48 dB linearly onto 0..1: 0 dB gives 96 / 144 = 0.667 and 6 dB gives 102 / 144 =
// 0.708. Nothing is clamped here.
float Normalised(double dB)
{
    return static_cast<float>((dB + 96.0) / 144.0);
}

std::shared_ptr<Amplify> MakeAmplify(zelaudiofilterhost::RecordingHost& host, float rate, std::size_t channels)
{
    // The next line dereferences the result, so the ID has to create an Amplify.
    auto a = std::dynamic_pointer_cast<Amplify>(host.CreateFilter(kAmplifyID));
    zelaudiofilterhost::AudioFilterHost::Prepare(*a, rate, 4096, LayoutFor(channels));
    return a;
}

TEST(AmplifyTest, RampLengthFollowsTheRate)
{
    // A ramp lasts a hundredth of a second, so 48000 / 100 = 480 steps. At 10 Hz that would be 0.1
    // of a step, and zero or NaN give no length at all; the result is held at 1 so a ramp always
    // has a step to take.
    EXPECT_EQ(Amplify::RampLengthFor(48000.0f), 480);
    EXPECT_EQ(Amplify::RampLengthFor(44100.0f), 441);
    EXPECT_EQ(Amplify::RampLengthFor(10.0f), 1);
    EXPECT_EQ(Amplify::RampLengthFor(0.0f), 1);
    EXPECT_EQ(Amplify::RampLengthFor(NAN), 1);
}

TEST(AmplifyTest, GainChangeRampsLinearlyAcrossBlocks)
{
    zelaudiofilterhost::RecordingHost host;
    auto a = MakeAmplify(host, 48000.0f, 1);
    a->SetParameter(Amplify::kLinkSlidersIndex, 0.0f);
    const std::vector<float> ones(256, 1.0f);
    EXPECT_EQ(RunFilter(*a, ones)[0], ones);  // 0 dB after Resume, no ramp

    a->SetParameter(Amplify::kFirstGainIndex, Normalised(6.0));
    // The target is converted back through the parameter's own info because the float nearest 102
    // / 144 need not return exactly 6 dB, and the checks below compare gains for equality.
    const auto target = static_cast<float>(std::pow(10.0, static_cast<double>(a->GetParameterInfo(2)->FromNormalized(Normalised(6.0))) / 20.0));
    const auto first = RunFilter(*a, ones)[0];
    // The gain moves after a sample is written, so sample i carries i steps and sample 0 still has
    // the old gain. The first block uses 256 of the 480 steps.
    EXPECT_EQ(first[0], 1.0f);
    const float step = (target - 1.0f) / 480.0f;
    for (std::size_t i = 1; i < first.size(); ++i) EXPECT_NEAR(first[i] - first[i - 1], step, 1e-6f);
    // 224 samples of ramp remain: the next block reaches the target at sample 224 exactly.
    const auto second = RunFilter(*a, ones)[0];
    EXPECT_LT(second[223], target);
    EXPECT_EQ(second[224], target);
    EXPECT_EQ(second[255], target);
    EXPECT_EQ(RunFilter(*a, ones)[0], std::vector<float>(256, target));
}

TEST(AmplifyTest, SecondChangeRestartsFromTheGainReached)
{
    zelaudiofilterhost::RecordingHost host;
    auto a = MakeAmplify(host, 48000.0f, 1);
    const std::vector<float> ones(100, 1.0f);
    a->SetParameter(2, Normalised(-20.0));
    // The last of 100 samples carries 99 steps of (0.1 - 1) / 480 = -0.001875, a gain of about
    // 0.814.
    const float reached = RunFilter(*a, ones)[0].back();
    a->SetParameter(2, Normalised(0.0));
    // One sample more than a ramp: sample 0 shows the starting gain, about 0.8125, and sample 480
    // the gain after all 480 steps.
    const auto y = RunFilter(*a, std::vector<float>(481, 1.0f))[0];
    // The first ramp had taken one more step after the last sample; the new one starts there.
    EXPECT_LT(y[0], reached);
    EXPECT_GT(y[0], reached - 0.01f);
    EXPECT_LT(y[0], y[1]);
    EXPECT_LT(y[479], 1.0f);  // a full 480-step ramp from where the first one stood
    EXPECT_EQ(y[480], 1.0f);
}

TEST(AmplifyTest, ResumeJumpsToTargets)
{
    zelaudiofilterhost::RecordingHost host;
    auto a = MakeAmplify(host, 48000.0f, 2);
    a->SetParameter(2, Normalised(-6.0));
    // No audio runs between the edit and this pair, so if Resume kept the ramp, the first sample
    // below would still have a gain of 1.
    a->Suspend();
    a->Resume();
    const auto y = RunFilter(*a, Planes{std::vector<float>(8, 1.0f), std::vector<float>(8, 1.0f)}, 2);
    const auto g = static_cast<float>(std::pow(10.0, static_cast<double>(a->GetParameterInfo(2)->FromNormalized(Normalised(-6.0))) / 20.0));
    EXPECT_EQ(y[0], std::vector<float>(8, g));
    EXPECT_EQ(y[1], std::vector<float>(8, g));  // linked: channel 1 follows the edited channel 0
}

TEST(AmplifyTest, LinkedSlidersFollowTheEditedChannel)
{
    zelaudiofilterhost::RecordingHost host;
    auto a = MakeAmplify(host, 48000.0f, 2);
    // Linking leaves channel 0's stored parameter at 0 dB; only the value shown for it and the
    // gain applied to it follow channel 1.
    a->SetParameter(3, Normalised(-10.0));
    EXPECT_FLOAT_EQ(a->GetParameter(2), Normalised(0.0));
    EXPECT_NEAR(a->GetUIAmpParameter(0), Normalised(-10.0), 1e-6);
    // Uses up the whole 480-step ramp, so the next block shows the settled gain, 10^(-10/20) =
    // 0.316.
    RunFilter(*a, Planes{std::vector<float>(480, 1.0f), std::vector<float>(480, 1.0f)}, 2);
    const auto y = RunFilter(*a, Planes{std::vector<float>(4, 1.0f), std::vector<float>(4, 1.0f)}, 2);
    EXPECT_NEAR(y[0][0], std::pow(10.0, -0.5), 1e-4);
    EXPECT_EQ(y[0], y[1]);
}

TEST(AmplifyTest, PresetsAndTheirNames)
{
    zelaudiofilterhost::RecordingHost host;
    auto a = MakeAmplify(host, 48000.0f, 2);
    EXPECT_EQ(a->GetNumFactoryPresets(), 9);
    EXPECT_EQ(a->GetFactoryPresetName(1), L"+10dB Boost");
    EXPECT_TRUE(a->GetFactoryPresetName(9).empty());
    EXPECT_TRUE(a->GetFactoryPresetName(-1).empty());
    const float before = a->GetParameter(2);
    // With nine presets the valid indices are 0 to 8. One past either end must neither change a
    // gain nor notify the host.
    a->SetFactoryPreset(9);
    a->SetFactoryPreset(-1);
    EXPECT_EQ(a->GetParameter(2), before);
    EXPECT_TRUE(host.automated.empty());
    a->SetFactoryPreset(1);
    // Applying a preset automates all 35 parameters, not just the gains that differ.
    EXPECT_EQ(host.automated.size(), 35u);
    EXPECT_NEAR(a->GetParameterInfo(2)->FromNormalized(a->GetParameter(2)), 10.0, 1e-3);
    EXPECT_EQ(a->GetParameter(34), 1.0f);
    EXPECT_EQ(a->GetParameter(0), 2.0f / 32.0f);
}

TEST(AmplifyTest, InfosFollowTheChannelCount)
{
    zelaudiofilterhost::RecordingHost host;
    struct Case {
        std::size_t channels;
        int exposedGains;
    };
    // Mono, stereo and six channels expose one gain per channel; four channels expose none. All 35
    // infos exist in each case, exposed or not.
    for (const Case c : {Case{1, 1}, Case{2, 2}, Case{4, 0}, Case{6, 6}}) {
        auto a = MakeAmplify(host, 48000.0f, c.channels);
        int exposed = 0;
        for (int i = 0; i < 35; ++i) {
            ASSERT_TRUE(a->GetParameterInfo(i));
            exposed += a->GetParameterInfo(i)->IsExposed();
        }
        EXPECT_EQ(exposed, c.exposedGains) << c.channels;
        EXPECT_EQ(a->GetParameterInfo(35), nullptr);
        EXPECT_EQ(a->GetParameterInfo(-1), nullptr);
        EXPECT_TRUE(a->GetParameterString(-1).empty());
    }
    auto mono = MakeAmplify(host, 48000.0f, 1);
    EXPECT_EQ(mono->GetParameterInfo(2)->GetName(), L"Gain");
    auto stereo = MakeAmplify(host, 48000.0f, 2);
    EXPECT_EQ(stereo->GetParameterInfo(3)->GetName(), L"Right");
}

TEST(AmplifyTest, UnequalBusCountsStayInsideTheArrays)
{
    zelaudiofilterhost::RecordingHost host;
    auto a = std::dynamic_pointer_cast<Amplify>(host.CreateFilter(kAmplifyID));
    a->SetSampleRate(48000.0f);
    // Four inputs, one output: only the output the host passes is written.
    a->RequestBusConfiguration({AudioBusDescription(L"in", LayoutFor(4), 0)}, {AudioBusDescription(L"out", LayoutFor(1), 0)});
    a->Resume();
    auto in = Planes(4, std::vector<float>(16, 0.5f));
    const auto out = RunFilter(*a, in, 1);
    EXPECT_EQ(out[0], std::vector<float>(16, 0.5f));
    // One input, three outputs: the outputs without an input are silent.
    a->RequestBusConfiguration({AudioBusDescription(L"in", LayoutFor(1), 0)}, {AudioBusDescription(L"out", LayoutFor(3), 0)});
    Planes one{std::vector<float>(16, 0.5f)};
    // Filled with 9 so that the silent outputs pass only if the filter really writes zeros to
    // them.
    std::vector<std::vector<float>> outs(3, std::vector<float>(16, 9.0f));
    std::vector<float*> ip{one[0].data()}, op{outs[0].data(), outs[1].data(), outs[2].data()};
    zelaudiofilterhost::SilenceFlags flags;
    a->Process(ip.data(), op.data(), 16, {}, flags);
    EXPECT_EQ(outs[0], std::vector<float>(16, 0.5f));
    EXPECT_EQ(outs[1], std::vector<float>(16, 0.0f));
    EXPECT_EQ(outs[2], std::vector<float>(16, 0.0f));
}

TEST(AmplifyTest, RefusesNegativeIndicesAndKeepsNonFiniteValuesFromTheGains)
{
    zelaudiofilterhost::RecordingHost host;
    auto a = MakeAmplify(host, 48000.0f, 2);
    // A negative index is dropped before the host hears of it, unlike the non-finite values below.
    a->SetParameter(-3, 0.5f);
    EXPECT_TRUE(host.setParameter.empty());
    // Non-finite values still reach the host, as every call does; the gains keep their values.
    a->SetParameter(2, NAN);
    a->SetParameter(2, INFINITY);
    EXPECT_EQ(host.setParameter.size(), 2u);
    EXPECT_EQ(a->GetParameter(-3), 0.0f);
    // Both gains are still exactly 1, so the noise must come back bit for bit; a NaN that got
    // through would spoil every sample.
    const auto y = RunFilter(*a, Planes{Noise(64), Noise(64, 2)}, 2);
    EXPECT_EQ(y[0], Noise(64));
}

TEST(AmplifyTest, LoadSettingsMakesChannelZeroTheEditedOne)
{
    zelaudiofilterhost::RecordingHost host;
    auto a = MakeAmplify(host, 48000.0f, 2);
    PresetData data;
    // Channel 1's stored value, index 3, stays at 0 dB. Reading -12 dB for it afterwards therefore
    // shows that the linked value comes from channel 0.
    zel::Vector<float> values(35, Normalised(0.0));
    values[1] = 1.0f;
    values[2] = Normalised(-12.0);
    data.SetParamList(values);
    data.SetVersion(1.0f);
    a->StartLoadingSettings();
    EXPECT_TRUE(a->LoadSettings(data));
    a->FinishLoadingSettings(true);
    EXPECT_NEAR(a->GetUIAmpParameter(1), Normalised(-12.0), 1e-6);
}

}  // namespace
}  // namespace zelaudiofilters
