/*
 * A small filter built on HXAudioFilterBase runs against RecordingHost to check how parameter
 * edits move between the main thread's copy of the values and the processing state. On a resumed
 * filter, a main thread edit changes the main copy at once and reaches the processing state
 * through a queued message; an edit from another thread goes the opposite way and shows up at the
 * next timer tick. Further tests cover preset versions, channel negotiation and the impulse
 * response base class.
 */
#include <array>
#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "zelaudiofilters/framework/HXAudioFilterBase.h"
#include "zelaudiofilters/framework/ImpulseResponseAudioFilterBase.h"

namespace zelaudiofilters {
namespace {

using zelaudiofilterhost::RecordingHost;

// Holds plain values in 0..10, whereas SetParameter and GetParameter work in 0..1, so 3.0 here
// reads back as 0.3.
struct Program {
    std::array<float, 3> values;
};

// Three plain parameters 0..10 whose processing state is a set of atomics.
class HXFilter : public HXAudioFilterBase {
public:
    explicit HXFilter(bool multichannel = false) : HXAudioFilterBase(L"hx", L"HX", 32, 3, multichannel)
    {
        zel::Vector<ParameterInfoPtr> infos;
        for (int i = 0; i < 3; ++i)
            infos.push_back(std::make_shared<GenericParameterInfo>(L"p", L"", 0, i, 0.0f, 10.0f, true, false, 1, 6));
        SwapParameterInfos(infos);
        // The order matters: the parameter ranges are in place and the processing values are 5
        // before the main copy is synchronized, which is why an untouched parameter reads 0.5.
        for (auto& v : dsp_) v = 5.0f;
        SynchronizeUIParameters();
    }
    // Does no range check, so the index must be 0 to 2; the out-of-range test below relies on bad
    // indices being stopped before they get here.
    void SetDSPParameter(int i, float v) override { dsp_[static_cast<std::size_t>(i)] = v; }
    float GetDSPParameter(int i) override { return dsp_[static_cast<std::size_t>(i)]; }
    float GetCurrentPresetVersion() override { return 2.0f; }
    void OnNumberOfChannelsChanged(std::size_t n) override
    {
        HXAudioFilterBase::OnNumberOfChannelsChanged(n);
        // Counted after the base class has handled the change, so tests can tell a real change of
        // channel count from a request that had no effect.
        ++channelHooks;
    }

    void SetProgram(const Program& p)
    {
        // The main copy is written first, so the main thread reads the new program at once, even
        // while the message is still queued.
        for (int i = 0; i < 3; ++i) SetUIParameter(i, p.values[static_cast<std::size_t>(i)]);
        if (IsSuspended()) {
            // A suspended filter takes the program directly, without a message.
            SetDSPProgram(p);
            return;
        }
        // One message carries all three values, so they arrive together. shared_from_this needs a
        // filter owned by a shared_ptr; filters created on the stack, as in some tests below, must
        // not get here.
        Post(std::make_shared<HXSetProgramMessage<std::shared_ptr<HXFilter>, Program>>(
            std::static_pointer_cast<HXFilter>(shared_from_this()), p));
    }
    void SetDSPProgram(const Program& p)
    {
        for (int i = 0; i < 3; ++i) dsp_[static_cast<std::size_t>(i)] = p.values[static_cast<std::size_t>(i)];
    }
    bool Pending() const { return IsSetDSPStatePending(); }
    using HXAudioFilterBase::GetNumChannels;
    int channelHooks = 0;

private:
    // Atomic because a test thread or the process messages may write while another thread reads.
    std::array<std::atomic<float>, 3> dsp_;
};

struct HXFixture : ::testing::Test {
    RecordingHost host;
    std::shared_ptr<HXFilter> filter = std::make_shared<HXFilter>();
    void SetUp() override
    {
        // Attached before it is resumed, so the host is known by the time edits start to travel as
        // messages.
        host.Attach(filter);
        filter->Resume();
    }
};

using HXThreadingTest = HXFixture;

// 0.2 of the range 0..10 is 2.0, and the processing value stays at 5 until the queue runs. The
// tick in between must not copy that old 5 back over the edit.
TEST_F(HXThreadingTest, MainThreadEditTravelsAsMessage)
{
    filter->SetParameter(0, 0.2f);
    EXPECT_FLOAT_EQ(filter->GetParameter(0), 0.2f);
    EXPECT_FLOAT_EQ(filter->GetDSPParameter(0), 5.0f);
    EXPECT_TRUE(filter->Pending());
    filter->OnUITimerTick();  // nothing may be overwritten while a change is pending
    EXPECT_FLOAT_EQ(filter->GetParameter(0), 0.2f);

    // A separate thread plays the process thread, and join makes its writes visible before the
    // checks.
    std::thread([&] { host.RunProcessThreadMessages(); }).join();
    EXPECT_FLOAT_EQ(filter->GetDSPParameter(0), 2.0f);
    EXPECT_FALSE(filter->Pending());
    ASSERT_EQ(host.setParameter.size(), 1u);
    EXPECT_EQ(host.setParameter[0].index, 0);
}

// With no processing to protect, the edit goes straight to 9.0 and nothing is queued or left
// pending.
TEST_F(HXThreadingTest, SuspendedEditAppliesAtOnce)
{
    filter->Suspend();
    filter->SetParameter(1, 0.9f);
    EXPECT_FLOAT_EQ(filter->GetDSPParameter(1), 9.0f);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
    EXPECT_FALSE(filter->Pending());
}

TEST_F(HXThreadingTest, OtherThreadEditShowsAfterTimerTick)
{
    std::thread([&] {
        filter->SetParameter(2, 0.7f);
        EXPECT_FLOAT_EQ(filter->GetParameter(2), 0.7f);  // off the main thread reads see the processing state
    }).join();
    // The processing state already holds 7.0 while the main copy still shows the initial 0.5,
    // until a tick brings them together.
    EXPECT_FLOAT_EQ(filter->GetDSPParameter(2), 7.0f);
    EXPECT_FLOAT_EQ(filter->GetParameter(2), 0.5f);
    const int dirty = host.parameterDirty.load();
    filter->OnUITimerTick();
    EXPECT_FLOAT_EQ(filter->GetParameter(2), 0.7f);
    EXPECT_EQ(host.parameterDirty.load(), dirty + 1);
    // The values now agree, so a second tick must not report the parameters as dirty again.
    filter->OnUITimerTick();
    EXPECT_EQ(host.parameterDirty.load(), dirty + 1);
}

TEST_F(HXThreadingTest, ProgramIsOneMessageWithMainThreadHalf)
{
    filter->SetProgram(Program{{1.0f, 2.0f, 3.0f}});
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 1u);
    EXPECT_FLOAT_EQ(filter->GetParameter(2), 0.3f);
    const int dirty = host.parameterDirty.load();
    host.RunProcessThreadMessages();
    EXPECT_FLOAT_EQ(filter->GetDSPParameter(2), 3.0f);
    // Running the program on the process side posts a second message back, and only when the main
    // thread runs that one is the host told about the change.
    EXPECT_EQ(host.GetPendingMainMessageCount(), 1u);
    host.RunMainThreadMessages();
    EXPECT_EQ(host.parameterDirty.load(), dirty + 1);
}

// The indices are the one just below the range, the first one past it and one far outside. Each is
// answered with 0, null or an empty string, and parameter 0 still reads 5.00 afterwards.
TEST_F(HXThreadingTest, IndicesOutsideRangeAreRefused)
{
    for (int i : {-1, 3, 100}) {
        filter->SetParameter(i, 0.5f);
        EXPECT_EQ(filter->GetParameter(i), 0.0f);
        EXPECT_EQ(filter->GetParameterInfo(i), nullptr);
        EXPECT_EQ(filter->GetParameterString(i), WString());
    }
    EXPECT_EQ(filter->GetParameterCount(), 3);
    EXPECT_EQ(filter->GetParameterString(0), WString(L"5.00"));
}

// A preset may be as new as the filter's own version 2.0 but not newer, and NaN must fail even
// though no ordered comparison with it is true.
TEST(HXAudioFilterBase, PresetVersionValidation)
{
    HXFilter filter;
    EXPECT_TRUE(filter.ValidatePresetVersion(1.0f));
    EXPECT_TRUE(filter.ValidatePresetVersion(2.0f));
    EXPECT_FALSE(filter.ValidatePresetVersion(2.5f));
    EXPECT_FALSE(filter.ValidatePresetVersion(NAN));
    EXPECT_TRUE(filter.DoPresetsUseChunkData());
}

TEST(HXAudioFilterBase, StereoOnlyChannelNegotiation)
{
    HXFilter filter;
    using zelmediatypes::CreateMonoChannelLayout;
    using zelmediatypes::CreateMultichannelLayout;
    EXPECT_EQ(filter.GetNumChannels(), 2u);
    filter.RequestIOConfiguration({zelmediatypes::Create51ChannelLayout()}, {zelmediatypes::Create51ChannelLayout()});
    EXPECT_EQ(filter.channelHooks, 0);  // clamped to 2, which it already has
    filter.RequestIOConfiguration({CreateMonoChannelLayout()}, {CreateMonoChannelLayout()});
    EXPECT_EQ(filter.GetInputBuses()[0].GetName(), WString(L"Mono In"));
    EXPECT_EQ(filter.GetOutputBuses()[0].GetName(), WString(L"Mono Out"));
    // Six channels are reduced to stereo, and the layout becomes the stereo one, not a cut-down
    // version of the requested layout.
    filter.RequestIOConfiguration({CreateMultichannelLayout(6)}, {CreateMultichannelLayout(6)});
    EXPECT_EQ(filter.GetInputBuses()[0].GetName(), WString(L"Stereo In"));
    EXPECT_EQ(filter.GetInputBuses()[0].GetLayout(), zelmediatypes::CreateStereoChannelLayout());
    EXPECT_EQ(filter.GetNumChannels(), 2u);
    const int hooks = filter.channelHooks;
    // Two channels in and one out do not match, so the request changes nothing.
    filter.RequestIOConfiguration({zelmediatypes::CreateStereoChannelLayout()}, {CreateMonoChannelLayout()});
    EXPECT_EQ(filter.channelHooks, hooks);
}

TEST(HXAudioFilterBase, MultichannelNegotiationRecordsChannels)
{
    // The flag lifts the limit to stereo, so eight channels stay eight.
    HXFilter filter(true);
    filter.RequestIOConfiguration({zelmediatypes::CreateMultichannelLayout(8)}, {zelmediatypes::CreateMultichannelLayout(8)});
    EXPECT_EQ(filter.GetNumChannels(), 8u);
}

// Supplies just enough overrides to be created. It has no parameters, and the presence of a custom
// file follows from the stored path alone.
class IRFilter : public ImpulseResponseAudioFilterBase {
public:
    IRFilter() : ImpulseResponseAudioFilterBase(L"ir", L"IR", 2, 0) {}
    void SetDSPParameter(int, float) override {}
    float GetDSPParameter(int) override { return 0.0f; }
    FileFormats GetFileFormats() override { return {}; }
    void SetCustomImpulseFile(const zel::filesupport::File& file) override
    {
        // Stored before the base class call, so code that call triggers already finds the new
        // file.
        file_ = file;
        ImpulseResponseAudioFilterBase::SetCustomImpulseFile(file);
    }
    zel::filesupport::File GetCustomImpulseFile() override { return file_; }
    bool HasCustomImpulseFile() override { return !file_.IsEmpty(); }
    bool HasCustomImpulseFileLoadError(WString&) override { return false; }
    bool IsCustomImpulseSelected() override { return HasCustomImpulseFile(); }

private:
    zel::filesupport::File file_;
};

TEST(ImpulseResponseAudioFilterBase, CustomFileSignalsEveryParameterOnceAndStaysStereo)
{
    RecordingHost host;
    auto filter = std::make_shared<IRFilter>();
    host.Attach(filter);
    filter->SetCustomImpulseFile(zel::filesupport::File(L"/tmp/impulse.wav"));
    ASSERT_EQ(host.automated.size(), 1u);
    // Index -1 stands for every parameter at once, so one signal is enough.
    EXPECT_EQ(host.automated[0].index, -1);
    filter->RequestIOConfiguration({zelmediatypes::CreateMonoChannelLayout()}, {zelmediatypes::CreateMonoChannelLayout()});
    filter->RequestIOConfiguration({zelmediatypes::CreateMultichannelLayout(6)}, {zelmediatypes::CreateMultichannelLayout(6)});
    EXPECT_EQ(filter->GetNumberOfOutputChannels(), 2);
}

}  // namespace
}  // namespace zelaudiofilters
