/*
 * Tests how an effect keeps two sets of values in step, one for the UI and one for processing, and
 * how a multichannel processor is fitted to the host's buffers. Which path a preset takes depends
 * on the calling thread and on whether the effect is running: either one queued process message or
 * direct application. The tests run the host's queues and the UI tick by hand, so each
 * intermediate state can be checked.
 */
#include "zelaudiofilters/framework/HXEffectPattern.h"

#include <thread>

#include <gtest/gtest.h>

#include "support/TestProgramEffect.h"
#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters {
namespace {

using testing::TestProgramEffect;

class HXEffectPatternTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The thread is registered first because preset changes behave differently on and off the
        // main thread.
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
    }
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<TestProgramEffect> effect = std::make_shared<TestProgramEffect>();
};

TEST_F(HXEffectPatternTest, ProgramIsOneMessageWhileRunning)
{
    effect->Resume();
    effect->SetFactoryPreset(1);
    // The UI values change at once, the processing values when the message runs.
    EXPECT_EQ(effect->UI(0), 100.0f);
    EXPECT_EQ(effect->UI(6), 2.0f);
    EXPECT_EQ(effect->dsp[0], 1.0f);
    EXPECT_TRUE(effect->IsSetDSPStatePending());
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 1u);
    // A tick normally copies processing values to the UI. While the message is pending, dsp[0] is
    // still 1, so a copy now would undo the 100 just shown.
    effect->OnUITimerTick();
    EXPECT_EQ(effect->UI(0), 100.0f);

    const int dirty = host.parameterDirty.load();
    host.RunProcessThreadMessages();
    EXPECT_EQ(effect->dsp[0], 100.0f);
    EXPECT_EQ(effect->dsp[1], 36.94f);
    EXPECT_EQ(effect->dsp[6], 2.0f);
    // One call for each of the seven values, all made by the single message.
    EXPECT_EQ(effect->dspCalls, 7);
    EXPECT_FALSE(effect->IsSetDSPStatePending());
    host.RunMainThreadMessages();
    // The host is told once for the whole program, not once per value.
    EXPECT_EQ(host.parameterDirty.load(), dirty + 1);
}

TEST_F(HXEffectPatternTest, SuspendedOrOffMainThreadAppliesAtOnce)
{
    effect->SetFactoryPreset(1);  // a fresh effect is suspended
    EXPECT_EQ(effect->dsp[0], 100.0f);
    EXPECT_EQ(effect->UI(0), 100.0f);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);

    effect->Resume();
    // The effect is running, but the caller is not the main thread, so the processing values
    // change directly. Joining before the checks keeps the two threads from overlapping.
    std::thread([this] { effect->SetFactoryPreset(0); }).join();
    EXPECT_EQ(effect->dsp[0], 70.0f);
    EXPECT_EQ(effect->UI(0), 100.0f);  // the UI values follow at the next tick
    effect->OnUITimerTick();
    EXPECT_EQ(effect->UI(0), 70.0f);
}

TEST_F(HXEffectPatternTest, FactoryIndexesOutsideTheTableAreIgnored)
{
    for (int i : {2, -1, 1000}) {
        effect->SetFactoryPreset(i);
        EXPECT_TRUE(effect->GetFactoryPresetName(i).empty());
    }
    EXPECT_EQ(effect->dspCalls, 0);
    EXPECT_EQ(effect->GetFactoryPresetName(1), L"Second");
    EXPECT_EQ(effect->GetNumFactoryPresets(), 2);
}

TEST_F(HXEffectPatternTest, PresetVersions)
{
    EXPECT_TRUE(effect->ValidatePresetVersion(1.0f));
    EXPECT_TRUE(effect->ValidatePresetVersion(2.0f));
    EXPECT_FALSE(effect->ValidatePresetVersion(2.5f));
    // Comparisons with NaN are false, so a test written only as "reject if greater than 2" would
    // let it through.
    EXPECT_FALSE(effect->ValidatePresetVersion(std::numeric_limits<float>::quiet_NaN()));
}

TEST(ProcessorPlanes, NeverReachesPastTheHostsPlanes)
{
    // A processor of four channels over a host with three inputs and two outputs.
    ProcessorPlanes planes;
    std::vector<float> a(10000, 1.0f), b(10000, 2.0f), c(10000, 3.0f), oa(10000, 9.0f), ob(10000, 9.0f);
    float* in[] = {a.data(), b.data(), c.data()};
    float* out[] = {oa.data(), ob.data()};
    int calls = 0;
    // The callback sees four valid planes each way although the host supplies three inputs and two
    // outputs. Reading i[3] and writing o[2] and o[3] must therefore not touch host memory.
    planes.Process(4, in, out, 10000, 3, 2, [&](const float* const* i, float* const* o, int n) {
        ++calls;
        EXPECT_LE(n, ProcessorPlanes::kMaxFrames);
        for (int ch = 0; ch < 4; ++ch)
            for (int k = 0; k < n; ++k) o[ch][k] = i[ch][k] + 10.0f * static_cast<float>(ch);
    });
    EXPECT_EQ(calls, 2);
    // The last frame belongs to the second call, so it also shows that the planes advance between
    // calls. Channel 1 gives 2 + 10 * 1 = 12.
    EXPECT_EQ(oa[9999], 1.0f);
    EXPECT_EQ(ob[9999], 12.0f);

    // Outputs beyond the processor's channels are zeroed.
    planes.Process(1, in, out, 16, 3, 2, [](const float* const*, float* const* o, int n) {
        for (int k = 0; k < n; ++k) o[0][k] = 5.0f;
    });
    EXPECT_EQ(oa[0], 5.0f);
    // The earlier pass left 12 here, so a 0 proves the plane was really cleared.
    EXPECT_EQ(ob[0], 0.0f);
}

}  // namespace
}  // namespace zelaudiofilters
