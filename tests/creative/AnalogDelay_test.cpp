/*
 * Checks the analog delay's start values, saved bytes, parameter limits and echo timing. A
 * recording host is attached to a fresh effect for each test and holds the effect's messages until
 * the test runs them. This lets a test see the UI values, which the saved chunk reflects, apart
 * from those the processor still uses.
 */
#include "zelaudiofilters/creative/AnalogDelay.h"

#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "CreativeEffectChecks.h"
#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters::analogdelay {
namespace {

using namespace testing;

class AnalogDelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
    }
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<AnalogDelay> effect = std::make_shared<AnalogDelay>();
};

TEST_F(AnalogDelayTest, StartsAtTheProcessorsDefaultsWhichAreProgramZero)
{
    const float expected[] = {70, 30, 200, 20, 25, 100, 0};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(effect->GetDSPParameter(i), expected[i]) << i;
    const Bytes fresh = Saved(*effect);
    effect->SetFactoryPreset(0);
    EXPECT_EQ(Saved(*effect), fresh);
}

TEST_F(AnalogDelayTest, ProgramZeroSavedOnTheMainThreadIsTheFortyFourBytes)
{
    // While suspended, the programs would apply at once and leave no difference to observe.
    effect->Resume();
    effect->SetFactoryPreset(3);
    host.RunProcessThreadMessages();
    effect->SetFactoryPreset(0);  // UI values at once, processor later
    // Sixteen header bytes, with the value count at byte 8 and the version at byte 12, then six
    // floats and the integer mode: 16 + 24 + 4 = 44.
    Bytes expected = {0x08, 0x20, 'l', 'e', 'm', 'r', 'o', 'G', 7, 0, 0, 0, 1, 0, 0, 0};
    for (float v : {70.0f, 30.0f, 200.0f, 20.0f, 25.0f, 100.0f}) PutF32(expected, v);
    PutU32(expected, 0);
    EXPECT_EQ(Saved(*effect), expected);
    // The message of program 0 has not run, so the processor still has the delay of program 3.
    EXPECT_EQ(effect->GetDSPParameter(AnalogDelay::kDelay), 749.0f);
}

TEST_F(AnalogDelayTest, ModeIsTruncatedAndOtherIndexesIgnored)
{
    effect->SetDSPParameter(AnalogDelay::kMode, 1.9f);
    EXPECT_EQ(effect->GetProcessor().GetDistortionMode(), 1u);
    effect->SetDSPParameter(AnalogDelay::kMode, std::nanf(""));
    // NaN needs its own rule, since C++ leaves its conversion to an integer undefined.
    EXPECT_EQ(effect->GetProcessor().GetDistortionMode(), 0u);
    effect->SetDSPParameter(7, 5.0f);
    EXPECT_EQ(effect->GetDSPParameter(7), 0.0f);
    EXPECT_EQ(effect->GetFactoryPresetName(1), L"50's Slapback");
}

TEST_F(AnalogDelayTest, EchoThroughTheHostArrivesAtTheSetDelay)
{
    zelaudiofilterhost::AudioFilterHost::Prepare(*effect, 48000.0f, 512, zelmediatypes::Create51ChannelLayout());
    EXPECT_EQ(effect->GetProcessor().GetChannelCount(), 6);
    // With the dry signal off, the impulse itself cannot be taken for the echo.
    effect->SetParameter(AnalogDelay::kDryOut, 0.0f);
    effect->SetParameter(AnalogDelay::kWetOut, 1.0f);
    effect->SetParameter(AnalogDelay::kFeedback, 0.0f);
    effect->SetParameter(AnalogDelay::kTrash, 0.0f);
    // The normalised form of 100 ms in a range from 10 to 8000 ms, about 0.0113.
    effect->SetParameter(AnalogDelay::kDelay, (100.0f - 10.0f) / (8000.0f - 10.0f));
    std::vector<std::vector<float>> planes(6, std::vector<float>(512, 0.0f));
    std::vector<float*> p;
    for (auto& plane : planes) p.push_back(plane.data());
    zel::utility::Flags<std::uint64_t> outFlags;
    host.ProcessBlock(*effect, p.data(), p.data(), 512, {}, outFlags);  // the gains settle
    planes[4][0] = 0.5f;
    int arrival = -1;
    for (int block = 0; block < 20 && arrival < 0; ++block) {
        host.ProcessBlock(*effect, p.data(), p.data(), 512, {}, outFlags);
        for (int i = 0; i < 512; ++i)
            if (std::fabs(planes[4][static_cast<std::size_t>(i)]) > 0.25f) arrival = block * 512 + i;
        // Processing is in place, so the output must be wiped or it would become the next input.
        for (auto& plane : planes) std::fill(plane.begin(), plane.end(), 0.0f);
    }
    // 100 ms at 48000 Hz is 4800 samples, found in block 9 at sample 192: 9 * 512 + 192.
    EXPECT_EQ(arrival, 4800);
}

}  // namespace
}  // namespace zelaudiofilters::analogdelay
