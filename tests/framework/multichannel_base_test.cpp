/*
 * A recording filter on top of MultiChannelAudioFilterBase checks how requests for buses or
 * channel layouts are accepted, adjusted or refused. An accepted request updates the buses and
 * calls the hooks that BusFilter counts, while a refused one leaves both alone. The remaining
 * tests cover the parameter table and the optional source of key frame values.
 */
#include <gtest/gtest.h>

#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {
namespace {

using zelaudiofilterhost::RecordingHost;
using zelmediatypes::CreateMultichannelLayout;
using zelmediatypes::CreateStereoChannelLayout;

// The limit on channels and the side-chain answer come from the constructor, so each test picks
// the rules it needs. The hooks only record what they were given.
class BusFilter : public MultiChannelAudioFilterBase {
public:
    BusFilter(int maxChannels, bool sideChain) : MultiChannelAudioFilterBase(L"bus", L"Bus", maxChannels), sideChain_(sideChain) {}
    bool CanUseSideChaining() override { return sideChain_; }
    void OnNumberOfChannelsChanged(std::size_t n) override
    {
        ++channelHooks;
        lastChannels = n;
    }
    void OnChannelLayoutChanged(const ChannelLayout& layout) override
    {
        ++layoutHooks;
        lastLayout = layout;
    }
    // A fixed quarter of the range gives the parameter text test a known result.
    float GetParameter(int) override { return 0.25f; }
    int channelHooks = 0, layoutHooks = 0;
    std::size_t lastChannels = 0;
    ChannelLayout lastLayout;

private:
    bool sideChain_;
};

AudioBusDescription Bus(std::size_t channels, int type = 0, const wchar_t* name = L"bus")
{
    // Two channels get the real stereo layout and other counts a generic one. Type 0 marks a main
    // bus and type 1 a side-chain bus.
    return AudioBusDescription(name, channels == 2 ? CreateStereoChannelLayout() : CreateMultichannelLayout(channels), type);
}

struct Fixture : ::testing::Test {
    RecordingHost host;
    std::shared_ptr<BusFilter> Make(int max, bool sideChain)
    {
        // Filters made in one test share the host, so its counters add up across them.
        auto f = std::make_shared<BusFilter>(max, sideChain);
        host.Attach(f);
        return f;
    }
};

using MultiChannelBusTest = Fixture;

// The request equals what the filter starts with, so neither the hook nor the host signal may
// fire.
TEST_F(MultiChannelBusTest, SameStereoRequestChangesNothing)
{
    auto f = Make(2, false);
    f->RequestBusConfiguration({AudioBusDescription::CreateStereo(L"Stereo In", 0)},
                               {AudioBusDescription::CreateStereo(L"Stereo Out", 0)});
    EXPECT_EQ(f->channelHooks, 0);
    EXPECT_EQ(host.busConfigurationChanged.load(), 0);
}

// When side-chaining is possible but not requested, a bus is added for it: stereo beside a stereo
// main bus, mono beside one or six channels. Three filters with one change each give the host
// total of 3.
TEST_F(MultiChannelBusTest, SideChainBusAddedByMainChannelCount)
{
    const std::pair<std::size_t, int> cases[] = {{1, 1}, {2, 2}, {6, 1}};
    for (const auto& [main, side] : cases) {
        auto f = Make(32, true);
        f->RequestBusConfiguration({Bus(main)}, {Bus(main)});
        ASSERT_EQ(f->GetInputBuses().size(), 2u);
        EXPECT_EQ(f->GetInputBuses()[1].GetType(), 1);
        EXPECT_EQ(f->GetInputBuses()[1].GetChannelCount(), side);
        EXPECT_EQ(f->GetInputBuses()[1].GetName(), WString(L"Side-Chain In"));
        EXPECT_EQ(f->GetNumberOfSideChainChannels(), side);
        EXPECT_EQ(f->lastChannels, main);
        EXPECT_EQ(f->channelHooks, 1);
    }
    EXPECT_EQ(host.busConfigurationChanged.load(), 3);
}

TEST_F(MultiChannelBusTest, WithoutSideChainingTwoInputsRefusedAndSideChainSkipped)
{
    auto f = Make(32, false);
    // Two input buses are refused outright when the filter has no side-chaining.
    f->RequestBusConfiguration({Bus(2), Bus(2, 1)}, {Bus(2)});
    EXPECT_EQ(f->channelHooks, 0);
    EXPECT_EQ(f->GetInputBuses().size(), 1u);
    // A lone side-chain bus is skipped instead, which leaves the filter with no inputs while the
    // request itself goes through.
    f->RequestBusConfiguration({Bus(2, 1)}, {Bus(2)});
    EXPECT_TRUE(f->GetInputBuses().empty());
    EXPECT_EQ(f->GetNumberOfInputChannels(), 0);
    EXPECT_EQ(f->lastChannels, 0u);
}

TEST_F(MultiChannelBusTest, AboveMaximumGoesThroughLayoutPath)
{
    auto stereoOnly = Make(2, false);
    // Eight channels exceed the maximum of 2, so the request ends as plain stereo with the
    // standard bus names.
    stereoOnly->RequestBusConfiguration({Bus(8)}, {Bus(8)});
    EXPECT_EQ(stereoOnly->GetInputBuses()[0].GetName(), WString(L"Stereo In"));
    EXPECT_EQ(stereoOnly->GetOutputBuses()[0].GetName(), WString(L"Stereo Out"));
    EXPECT_EQ(stereoOnly->GetNumberOfOutputChannels(), 2);
    EXPECT_EQ(host.busConfigurationChanged.load(), 0);  // the layout path sends no change signal

    auto wide = Make(32, false);
    wide->RequestIOConfiguration({CreateMultichannelLayout(8)}, {CreateMultichannelLayout(8)});
    EXPECT_EQ(wide->GetInputBuses()[0].GetName(), WString(L"Multichannel In"));
    EXPECT_EQ(wide->GetNumberOfInputChannels(), 8);
}

TEST_F(MultiChannelBusTest, LayoutPathUsesStandardLayouts)
{
    auto f = Make(32, false);
    ChannelLayout odd;
    // Six channels with unusual speaker numbers, 200 to 205. Only their count matters, and the
    // standard 5.1 layout replaces them.
    for (int i = 0; i < 6; ++i) odd.emplace_back(200u + static_cast<unsigned>(i));
    f->RequestIOConfiguration({odd}, {odd});
    EXPECT_EQ(f->GetInputBuses()[0].GetLayout(), zelmediatypes::Create51ChannelLayout());
    EXPECT_EQ(f->GetInputBuses()[0].GetName(), WString(L"Surround 5.1 In"));
    EXPECT_EQ(f->lastLayout, zelmediatypes::Create51ChannelLayout());

    const int hooks = f->channelHooks;
    // Input and output counts differ here, and the next request has two inputs; both must leave
    // the hook count as it was.
    f->RequestIOConfiguration({CreateStereoChannelLayout()}, {zelmediatypes::CreateMonoChannelLayout()});
    EXPECT_EQ(f->channelHooks, hooks);
    f->RequestIOConfiguration({CreateStereoChannelLayout(), CreateStereoChannelLayout()}, {CreateStereoChannelLayout()});
    EXPECT_EQ(f->channelHooks, hooks);
}

TEST_F(MultiChannelBusTest, ParameterInfoTableAndString)
{
    auto f = Make(2, false);
    auto info = std::make_shared<GenericParameterInfo>(L"Gain", L"dB", 2, 0, -96.0f, 48.0f, true, false, 1, 6);
    f->AddParameterInfo(3, info);
    // The second entry for index 3 is ignored, so the first one stays in the table.
    f->AddParameterInfo(3, std::make_shared<GenericParameterInfo>(L"Other", L"", 0, 0, 0.0f, 1.0f, true, false, 1, 6));
    EXPECT_EQ(f->GetParameterInfo(3), info);
    EXPECT_EQ(f->GetParameterInfo(-1), nullptr);
    EXPECT_EQ(f->GetParameterString(3), WString(L"-60.00"));  // -96 + 0.25 * 144
    EXPECT_EQ(f->GetParameterString(4), WString());
}

class KeyFrames final : public AudioParamInterface {
public:
    bool GetKeyFrameParameter(unsigned index, float& value) override
    {
        // Twice the index, so index 3 gives 6 and shows that the index was passed on.
        value = static_cast<float>(index) * 2.0f;
        return true;
    }
};

TEST_F(MultiChannelBusTest, KeyFrameSource)
{
    auto f = Make(2, false);
    float value = -1.0f;
    // Without a source the call reports false and leaves the caller's value untouched.
    EXPECT_FALSE(f->GetKeyFrameParameter(3, value));
    EXPECT_EQ(value, -1.0f);
    KeyFrames source;
    f->SetAudioParamInterface(&source);
    EXPECT_TRUE(f->GetKeyFrameParameter(3, value));
    EXPECT_EQ(value, 6.0f);
    // The filter was given a plain pointer to a local object that is destroyed before the filter,
    // so it is detached first.
    f->SetAudioParamInterface(nullptr);
}

}  // namespace
}  // namespace zelaudiofilters
