#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilterhost/Registration.h"

namespace zelaudiofilterhost {
namespace {

class CountingMessage : public Message {
public:
    CountingMessage(std::atomic<int>& processRuns, std::atomic<int>& mainRuns, bool passOn)
        : processRuns_(processRuns), mainRuns_(mainRuns), passOn_(passOn)
    {
    }
    bool ExecuteOnProcessThread() override
    {
        ++processRuns_;
        return !passOn_;
    }
    bool ExecuteOnMainThread() override
    {
        ++mainRuns_;
        return true;
    }

private:
    std::atomic<int>& processRuns_;
    std::atomic<int>& mainRuns_;
    bool passOn_;
};

class PlainFilter : public AudioFilter {
public:
    PlainFilter() : AudioFilter(L"plain", L"Plain", true)
    {
        AddInputBus(AudioBusDescription::CreateStereo(L"in", 0));
        AddOutputBus(AudioBusDescription::CreateStereo(L"out", 0));
    }
    int GetMaxProcessingBlockSize() override { return maxBlock; }
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override
    {
        ++calls;
        largest = std::max(largest, frames);
        AudioFilter::Process(in, out, frames, inFlags, outFlags);
    }
    int maxBlock = 0, calls = 0, largest = 0;
};

TEST(HostMessagesThreading, ProcessHalfThenMainHalf)
{
    RecordingHost host;
    auto filter = std::make_shared<PlainFilter>();
    host.Attach(filter);
    std::atomic<int> processRuns{0}, mainRuns{0};
    filter->Post(std::make_shared<CountingMessage>(processRuns, mainRuns, true));
    filter->Post(std::make_shared<CountingMessage>(processRuns, mainRuns, false));
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 2u);

    std::thread([&] { host.RunProcessThreadMessages(); }).join();
    EXPECT_EQ(processRuns.load(), 2);
    EXPECT_EQ(mainRuns.load(), 0);
    EXPECT_EQ(host.GetPendingMainMessageCount(), 1u);
    host.RunMainThreadMessages();
    EXPECT_EQ(mainRuns.load(), 1);
    EXPECT_EQ(host.GetPendingMainMessageCount(), 0u);
}

// A main half that answers false sends the message through another cycle, processing half
// first; the cycles end when the main half answers true.
class CyclingMessage : public Message {
public:
    explicit CyclingMessage(std::vector<char>& trace) : trace_(trace) {}
    bool ExecuteOnProcessThread() override
    {
        trace_.push_back('p');
        return false;
    }
    bool ExecuteOnMainThread() override
    {
        trace_.push_back('m');
        return ++cycles_ == 3;
    }

private:
    std::vector<char>& trace_;
    int cycles_ = 0;
};

TEST(HostMessagesThreading, FalseFromTheMainHalfRunsTheProcessHalfAgain)
{
    RecordingHost host;
    auto filter = std::make_shared<PlainFilter>();
    host.Attach(filter);
    std::vector<char> trace;
    filter->Post(std::make_shared<CyclingMessage>(trace));
    for (int i = 0; i < 5; ++i) {
        host.RunProcessThreadMessages();
        host.RunMainThreadMessages();
    }
    EXPECT_EQ(std::string(trace.begin(), trace.end()), "pmpmpm");
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
    EXPECT_EQ(host.GetPendingMainMessageCount(), 0u);
}

TEST(HostMessagesThreading, MessagesOfADestroyedFilterAreDropped)
{
    RecordingHost host;
    std::atomic<int> processRuns{0}, mainRuns{0};
    {
        auto filter = std::make_shared<PlainFilter>();
        host.Attach(filter);
        filter->Post(std::make_shared<CountingMessage>(processRuns, mainRuns, true));
    }
    host.RunProcessThreadMessages();
    host.RunMainThreadMessages();
    EXPECT_EQ(processRuns.load(), 0);
    EXPECT_EQ(mainRuns.load(), 0);
}

TEST(HostMessagesThreading, PostRacingProcessingLosesNothing)
{
    RecordingHost host;
    auto filter = std::make_shared<PlainFilter>();
    host.Attach(filter);
    std::atomic<int> processRuns{0}, mainRuns{0};
    std::atomic<bool> stop{false};
    std::thread processing([&] {
        while (!stop.load()) host.RunProcessThreadMessages();
        host.RunProcessThreadMessages();
    });
    for (int i = 0; i < 2000; ++i) filter->Post(std::make_shared<CountingMessage>(processRuns, mainRuns, i % 2 == 0));
    stop = true;
    processing.join();
    host.RunMainThreadMessages();
    EXPECT_EQ(processRuns.load(), 2000);
    EXPECT_EQ(mainRuns.load(), 1000);
}

TEST(Host, ProcessBlockCutsLargeBlocksAndSkipsSuspended)
{
    RecordingHost host;
    auto filter = std::make_shared<PlainFilter>();
    host.Attach(filter);
    filter->maxBlock = 100;
    std::vector<float> a(1000, 1.0f), b(1000, 2.0f), oa(1000), ob(1000);
    float* in[] = {a.data(), b.data()};
    float* out[] = {oa.data(), ob.data()};
    SilenceFlags flags;
    EXPECT_FALSE(host.ProcessBlock(*filter, in, out, 1000, {}, flags));  // starts suspended
    filter->Resume();
    EXPECT_TRUE(host.ProcessBlock(*filter, in, out, 1000, {}, flags));
    EXPECT_EQ(filter->calls, 10);
    EXPECT_EQ(filter->largest, 100);
    EXPECT_EQ(oa[999], 1.0f);
    EXPECT_EQ(ob[0], 2.0f);
}

TEST(Host, FirstSampleRateCountsAsChange)
{
    PlainFilter filter;
    EXPECT_EQ(filter.GetSampleRate(), 0.0f);
    EXPECT_TRUE(filter.IsSuspended());
}

class ThrowingFilter : public PlainFilter {
public:
    bool LoadChunkData(const PresetData&) override { throw std::domain_error("read past memory buffer"); }
    bool DoPresetsUseChunkData() override { return true; }
};

TEST(Host, LoadThatThrowsFails)
{
    ThrowingFilter filter;
    PresetData data;
    data.SetPresetType(PresetData::kChunk);
    EXPECT_FALSE(AudioFilterHost::LoadSettings(filter, data));
    EXPECT_FALSE(filter.LoadSettings(data));
}

class ListFilter : public PlainFilter {
public:
    int GetParameterCount() override { return 3; }
    void SetParameter(int index, float value) override
    {
        values.at(static_cast<std::size_t>(index)) = value;
        AudioFilter::SetParameter(index, value);
    }
    float GetParameter(int index) override { return values.at(static_cast<std::size_t>(index)); }
    std::array<float, 3> values{};
};

TEST(Host, ParameterListPresetIsAllOrNothing)
{
    RecordingHost host;
    auto filter = std::make_shared<ListFilter>();
    host.Attach(filter);
    PresetData data;
    data.SetVersion(1.0f);
    data.SetParamList({0.1f, 0.2f});
    EXPECT_FALSE(filter->LoadSettings(data));
    EXPECT_EQ(filter->values[0], 0.0f);
    data.SetParamList({0.1f, 0.2f, 0.3f});
    EXPECT_TRUE(filter->LoadSettings(data));
    EXPECT_EQ(filter->values[2], 0.3f);
    EXPECT_EQ(host.setParameter.size(), 3u);
    data.SetVersion(2.0f);
    EXPECT_FALSE(filter->LoadSettings(data));

    PresetData saved;
    ASSERT_TRUE(filter->SaveSettings(saved));
    EXPECT_EQ(saved.GetParamList(), (zel::Vector<float>{0.1f, 0.2f, 0.3f}));
}

TEST(HostFactory, RegistrationResolvesLegacyIDs)
{
    static const AudioFilterRegistrar registrar(
        [] {
            auto d = std::make_shared<AudioFilterDescriptor>(L"Plain", 1, 28, L"plain-id", zel::utility::Guid(), false, 0,
                                                             false, 0);
            return d;
        },
        [](const zel::WString&) -> std::shared_ptr<AudioFilter> { return std::make_shared<PlainFilter>(); });
    AudioFilterDescriptorManager::GetInstance().AddLegacyToCurrentIDMapping(L"legacy plain", L"plain-id");
    auto& factory = AudioFilterFactory::GetInstance();
    auto a = factory.CreateAudioFilter(L"plain-id");
    auto b = factory.CreateAudioFilter(L"legacy plain");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(factory.CreateAudioFilter(L"Legacy Plain"), nullptr);
    EXPECT_EQ(factory.CreateAudioFilter(L"nothing"), nullptr);
    EXPECT_EQ(factory.GetDescriptor(L"legacy plain")->GetCategory(), 28);
}

}  // namespace
}  // namespace zelaudiofilterhost

namespace zelaudiofilterhost {
namespace {

class WideFilter : public AudioFilter {
public:
    WideFilter() : AudioFilter(L"wide", L"Wide", true)
    {
        AddInputBus(AudioBusDescription(L"in", zelmediatypes::CreateMultichannelLayout(300), 0));
        AddOutputBus(AudioBusDescription(L"out", zelmediatypes::CreateMultichannelLayout(300), 0));
    }
    int GetMaxProcessingBlockSize() override { return 64; }
    void Process(float**, float**, int, SilenceFlags, SilenceFlags&) override { ++calls; }
    int calls = 0;
};

TEST(Host, BlockThatMustBeCutIsRefusedBeyondPlaneLimit)
{
    RecordingHost host;
    auto filter = std::make_shared<WideFilter>();
    host.Attach(filter);
    filter->Resume();
    std::vector<float> samples(128 * 300);
    std::vector<float*> planes(300);
    for (std::size_t c = 0; c < 300; ++c) planes[c] = samples.data() + c * 128;
    SilenceFlags flags;
    EXPECT_TRUE(host.ProcessBlock(*filter, planes.data(), planes.data(), 64, {}, flags));
    EXPECT_FALSE(host.ProcessBlock(*filter, planes.data(), planes.data(), 128, {}, flags));
    EXPECT_EQ(filter->calls, 1);
}

}  // namespace
}  // namespace zelaudiofilterhost
