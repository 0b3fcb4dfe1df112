/*
 * Checks how the chorus/flanger effect passes its parameters, mode and channel layout on to the
 * two devices it owns. Settings reach both devices, while the mode decides which one processes.
 * The audio test therefore runs a separate device with copied settings beside the effect and
 * expects equal samples.
 */
#include "zelaudiofilters/creative/ChorusFlanger.h"

#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "CreativeEffectChecks.h"
#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters::chorusflanger {
namespace {

class ChorusFlangerTest : public ::testing::Test {
protected:
    void SetUp() override { zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id()); }
    std::shared_ptr<ChorusFlanger> effect = std::make_shared<ChorusFlanger>();
};

TEST_F(ChorusFlangerTest, StartValuesAndWhatTheDevicesReceived)
{
    const float expected[] = {2, 65, 50, 20, 0};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(effect->GetDSPParameter(i), expected[i]) << i;
    for (int d = 0; d < 2; ++d) {
        const auto& device = effect->GetDevice(d);
        EXPECT_EQ(device.GetDeviceMode(), d);
        EXPECT_FLOAT_EQ(device.GetSpeed(), 2.0f);
        // Width is scaled by 0.06 on its way to the devices: 65 gives 3.9, and the 50 set below
        // gives 3.0.
        EXPECT_FLOAT_EQ(device.GetWidth(), 3.9f);
        EXPECT_FLOAT_EQ(device.GetIntensity(), 3.0f);
        EXPECT_FLOAT_EQ(device.GetTransientEnhancement(), 2.0f);
    }
    effect->SetDSPParameter(ChorusFlanger::kWidth, 50.0f);
    EXPECT_EQ(effect->GetDSPParameter(ChorusFlanger::kWidth), 50.0f);
    EXPECT_EQ(effect->GetDevice(0).GetWidth(), 3.0f);
    EXPECT_EQ(effect->GetDevice(1).GetWidth(), 3.0f);
}

TEST_F(ChorusFlangerTest, ModeChoosesTheDeviceThatProcesses)
{
    zelaudiofilterhost::AudioFilterHost::Prepare(*effect, 48000.0f, 512, zelmediatypes::CreateStereoChannelLayout());
    // A lone device configured as the effect's flanger gives the reference output.
    dsp::chorusflanger::ChorusFlangerDevice flanger(1, 48000.0f, zelmediatypes::CreateStereoChannelLayout(), 512);
    // The settings are read back from the effect's own device, so the comparison does not depend
    // on how percentages are scaled.
    const auto& own = effect->GetDevice(1);
    flanger.SetSpeed(own.GetSpeed());
    flanger.SetWidth(own.GetWidth());
    flanger.SetIntensity(own.GetIntensity());
    flanger.SetTransientEnhancement(own.GetTransientEnhancement());
    // 7 lies above the known modes but must still choose the flanger, and it is read back
    // unchanged.
    for (float mode : {1.0f, 7.0f}) {
        effect->SetDSPParameter(ChorusFlanger::kMode, mode);
        EXPECT_EQ(effect->GetDSPParameter(ChorusFlanger::kMode), mode);
        // Both sides start over for each mode, because exact equality needs equal histories.
        effect->Resume();
        flanger.Reset();
        std::mt19937 rng(1);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::vector<float> l(512), r(512);
        for (auto& v : l) v = noise(rng);
        for (auto& v : r) v = noise(rng);
        // Both runs work in place, so each needs its own copy of the noise.
        std::vector<float> el = l, er = r;
        float* e[] = {el.data(), er.data()};
        zel::utility::Flags<std::uint64_t> flags;
        effect->Process(e, e, 512, zel::utility::Flags<std::uint64_t>(2), flags);
        // The input silence flags are expected to come out unchanged.
        EXPECT_EQ(flags.Get(), 2u);
        float* f[] = {l.data(), r.data()};
        flanger.Process(f, f, 512, {});
        EXPECT_EQ(el, l);
        EXPECT_EQ(er, r);
    }
}

TEST_F(ChorusFlangerTest, NamesAndTheRenamedPreset)
{
    EXPECT_EQ(effect->GetFactoryPresetName(1), L"High Voice");
    EXPECT_EQ(effect->GetFactoryPresetName(0), L"Aggressive Flange");
    // The old name must lead to the name now at index 1, so that presets stored under it can still
    // be matched.
    EXPECT_EQ(effect->MigratePresetName(L"Female Voice"), L"High Voice");
}

TEST_F(ChorusFlangerTest, OneChannelGivesTheDevicesAMonoLayout)
{
    LayoutList mono{zelmediatypes::CreateMonoChannelLayout()};
    effect->RequestIOConfiguration(mono, mono);
    EXPECT_EQ(effect->GetDevice(0).GetChannelCount(), 1);
    EXPECT_EQ(effect->GetDevice(1).GetChannelCount(), 1);
    LayoutList stereo{zelmediatypes::CreateStereoChannelLayout()};
    effect->RequestIOConfiguration(stereo, stereo);
    // Going back to stereo shows that the mono layout does not stick.
    EXPECT_EQ(effect->GetDevice(0).GetChannelCount(), 2);
}

}  // namespace
}  // namespace zelaudiofilters::chorusflanger
