/*
 * Drives the limiter through its preset, parameter and block interfaces and compares the results
 * with values worked out by hand. Settings go in as normalized numbers and are read back in plain
 * units, so the conversion is tested along with the presets. The audio test relies on the
 * look-ahead being a pure delay: loud input must stay under the ceiling, and quiet input must
 * return unchanged that many samples later.
 */
#include "zelaudiofilters/dynamics/HardLimiter.h"

#include <gtest/gtest.h>

#include "DynamicsTestSupport.h"

namespace zelaudiofilters::testing {
namespace {

using zelaudiofilterhost::AudioFilterHost;

std::shared_ptr<HardLimiter> Make(float rate = 48000.0f)
{
    auto l = std::make_shared<HardLimiter>();
    AudioFilterHost::Prepare(*l, rate, 512, zelmediatypes::CreateStereoChannelLayout());
    return l;
}

float Plain(HardLimiter& l, int index) { return l.GetParameterInfo(index)->FromNormalized(l.GetParameter(index)); }

TEST(HardLimiter, FactoryPresetsReadAsTheirNames)
{
    auto l = Make();
    EXPECT_EQ(l->GetNumFactoryPresets(), 10);
    EXPECT_EQ(l->GetFactoryPresetName(8), WString(L"That's one DEAD horse"));
    EXPECT_TRUE(l->GetFactoryPresetName(10).empty());
    EXPECT_TRUE(l->GetFactoryPresetName(-1).empty());
    const std::pair<int, float> ceilings[] = {{4, -0.1f}, {5, -3.0f}, {6, -6.0f}};
    for (const auto& [preset, dB] : ceilings) {
        l->SetFactoryPreset(preset);
        EXPECT_NEAR(Plain(*l, 0), dB, 1e-3) << preset;
    }
    l->SetFactoryPreset(0);
    EXPECT_NEAR(Plain(*l, 1), 0.0f, 1e-3);    // no input boost
    EXPECT_NEAR(Plain(*l, 2), 2.0f, 1e-3);    // 2 ms look-ahead
    EXPECT_NEAR(Plain(*l, 3), 150.0f, 1e-2);  // 150 ms release
    l->SetFactoryPreset(9);
    EXPECT_EQ(l->GetParameter(6), 1.0f);
    EXPECT_EQ(l->GetInitialDelay(), 336 + dsp::HardLimit::kTruePeakDelay);  // 7 ms at 48 kHz, true peak
    // Index 10 is one past the last preset and must change nothing: parameter 6 keeps the 1.0 that
    // preset 9 gave it.
    l->SetFactoryPreset(10);
    EXPECT_EQ(l->GetParameter(6), 1.0f);
}

TEST(HardLimiter, FiveValuePresetsLoadWithTheNewSwitchesOff)
{
    auto l = Make();
    // Both switches start at 1 so that the zeros read back below can only come from the load.
    l->SetParameter(5, 1.0f);
    l->SetParameter(6, 1.0f);
    PresetData five;
    five.SetPresetType(PresetData::kParameterList);
    five.SetVersion(1.0f);
    five.SetParamList(zel::Vector<float>{0.97f, 0.7f, 0.2f, 0.5f, 0.0f});
    l->StartLoadingSettings();
    EXPECT_TRUE(AudioFilterHost::LoadSettings(*l, five));
    l->FinishLoadingSettings(true);
    EXPECT_NEAR(Plain(*l, 0), -3.0f, 1e-3);
    EXPECT_EQ(l->GetParameter(4), 0.0f);
    EXPECT_EQ(l->GetParameter(5), 0.0f);
    EXPECT_EQ(l->GetParameter(6), 0.0f);

    EXPECT_TRUE(l->ValidatePresetVersion(2.0f));
    EXPECT_FALSE(l->ValidatePresetVersion(2.0001f));
    EXPECT_FALSE(l->ValidateParamCount(6));
    EXPECT_TRUE(l->ValidateParamCount(7));
    // Six values match neither the old list of five nor the current seven, so the load fails
    // although the version is one that loads.
    PresetData six = five;
    six.SetParamList(zel::Vector<float>(6, 0.5f));
    EXPECT_FALSE(AudioFilterHost::LoadSettings(*l, six));
}

TEST(HardLimiter, LimitsAtTheCeilingAndPassesQuietSignalsDelayed)
{
    auto l = Make();
    l->SetFactoryPreset(6);  // -6 dB
    const int latency = l->GetInitialDelay();
    EXPECT_EQ(latency, 96);
    const Planes loud{Noise(24000, 3.0f, 1), Noise(24000, 3.0f, 2)};
    const Planes out = RunBlocks(*l, loud, 2, 500);
    const float ceiling = std::pow(10.0f, -6.0f / 20.0f);
    for (const auto& plane : out)
        for (float v : plane) ASSERT_LE(std::fabs(v), ceiling);
    EXPECT_TRUE(l->IsLimiting());

    auto quiet = Make();
    quiet->SetFactoryPreset(0);
    const Planes in{Noise(6000, 0.5f, 3), Noise(6000, 0.5f, 4)};
    const Planes passed = RunBlocks(*quiet, in, 2, 512);
    // The latency read from the first limiter holds here too, since preset 0 has the same 2 ms
    // look-ahead. The first 96 outputs come before any input has passed through and are skipped.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = static_cast<std::size_t>(latency); i < 6000; ++i)
            ASSERT_NEAR(passed[c][i], in[c][i - static_cast<std::size_t>(latency)], 1e-6);  // boost of 1e-5 dB

    // A silent input block still carries the delayed end of the signal before it: it is
    // played, and no output channel is reported silent.
    std::vector<float> a(64, 0.0f), b(64, 0.0f);
    float* planes[] = {a.data(), b.data()};
    SilenceFlags inFlags, outFlags;
    // Only channel 1 is flagged silent, and the call works in place, so the zeros in b are
    // replaced by the delayed tail.
    inFlags.Set(1);
    quiet->Process(planes, planes, 64, inFlags, outFlags);
    EXPECT_TRUE(outFlags.IsEmpty());
    // After 6000 samples the next output is input sample 6000 - 96 = 5904.
    EXPECT_NEAR(b[0], in[1][6000 - static_cast<std::size_t>(latency)], 1e-6);
}

}  // namespace
}  // namespace zelaudiofilters::testing
