/*
 * Tests a dynamics effect with 20 parameters: its chunk layout, program changes, wide channel
 * layouts and metering. The effect keeps a copy of its values that DoGetParameter reads, apart
 * from those the band works with. SetUp leaves the effect running, so a program reaches the first
 * copy at once and the band only when RunMessages executes the queued message. Tests that call
 * Suspend see changes in the band directly and need no message run.
 */
#include "zelaudiofilters/dynamics/SingleBandDynamics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/ChunkBytes.h"
#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters::singlebanddynamics {
namespace {

using testing::Bytes;
using testing::ChunkOf;
using testing::PutF32;
using testing::PutU32;

class SingleBandDynamicsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
        effect->Resume();
    }
    void RunMessages()
    {
        host.RunProcessThreadMessages();
        host.RunMainThreadMessages();
    }
    // Takes a snapshot through DoGetParameter, so it shows the effect's own copy and not the
    // band's. A change still waiting in the queue has to be looked for separately, by the pending
    // count.
    std::vector<float> Parameters()
    {
        std::vector<float> v;
        for (int i = 0; i < 20; ++i) v.push_back(effect->DoGetParameter(i));
        return v;
    }
    // Declared before the effect, so the fixture releases its reference to the effect before the
    // host is destroyed.
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<SingleBandDynamics> effect = std::make_shared<SingleBandDynamics>();
};

TEST_F(SingleBandDynamicsTest, ChunkLayoutStoresEachDisplayValueAtItsOwnOffset)
{
    effect->Suspend();
    effect->SetFactoryPreset(1);
    effect->SetVerticalDisplayRange({-90.0f, -3.0f});
    PresetData data;
    ASSERT_TRUE(effect->SaveChunkData(data));
    Bytes expected;
    // The layout is the count in bytes 0 to 3, 13 floats from 4, three one-byte switches from 56
    // and four floats from 59: 4 + 52 + 3 + 16 = 75 bytes. The count is 13 + 3 + 4 = 20. The last
    // two floats are the vertical display range set above.
    PutU32(expected, 20);
    for (float v : {5.0f, -17.3f, 3.4f, 174.7f, 1476.0f, -18.1f, 22.8f, 313.3f, 1566.0f, -120.0f, 1.0f, 10.0f, 100.0f})
        PutF32(expected, v);
    for (std::uint8_t b : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{1}}) expected.push_back(b);
    for (float v : {-120.0f, 0.0f, -90.0f, -3.0f}) PutF32(expected, v);
    ASSERT_EQ(expected.size(), 75u);
    EXPECT_EQ(Bytes(data.GetChunkData().begin(), data.GetChunkData().end()), expected);
    EXPECT_EQ(data.GetVersion(), 1.0f);

    // This instance has no host and was never resumed, yet the loaded values must be in its band
    // at once.
    auto other = std::make_shared<SingleBandDynamics>();
    ASSERT_TRUE(other->LoadChunkData(ChunkOf(expected)));
    EXPECT_EQ(other->GetVerticalDisplayRange().minimum, -90.0f);
    EXPECT_EQ(other->GetVerticalDisplayRange().maximum, -3.0f);
    EXPECT_EQ(other->Band().GetCompRatio(), 22.8f);
    EXPECT_TRUE(other->Band().GetAutoSmoothing());
}

TEST_F(SingleBandDynamicsTest, RefusedAndShortChunksChangeNothing)
{
    PresetData data;
    effect->SaveChunkData(data);
    const Bytes saved(data.GetChunkData().begin(), data.GetChunkData().end());
    const auto before = Parameters();
    for (std::uint8_t count : {std::uint8_t{19}, std::uint8_t{21}}) {
        Bytes wrong = saved;
        // Byte 0 is the low byte of the count, so this turns 20 into 19 or 21 and leaves the
        // length right. A wrong count returns false, while a chunk that ends early throws.
        wrong.at(0) = count;
        EXPECT_FALSE(effect->LoadChunkData(ChunkOf(wrong)));
    }
    Bytes shortChunk = saved;
    // Byte 4 begins the first float. Since the missing byte is at the very end, a loader that
    // applied values while reading would have changed the gain before it threw.
    shortChunk[4] = 0x7F;  // a different gain, never applied
    shortChunk.pop_back();
    EXPECT_THROW(effect->LoadChunkData(ChunkOf(shortChunk)), std::domain_error);
    EXPECT_EQ(Parameters(), before);
    // The effect is running, so a refused load could also leak out as a queued message that the
    // snapshot would not show.
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
}

TEST_F(SingleBandDynamicsTest, SwitchAtOneHalfIsSavedOnButIsOffInTheBand)
{
    effect->Suspend();
    // Parameter 13 is the first switch, stored at 4 + 13 * 4 = 56. The band needs more than 0.5 to
    // turn on, but saving writes 1 for exactly 0.5, so a save and load turns the switch from off
    // to on.
    effect->DoSetParameter(13, 0.5f);
    EXPECT_FALSE(effect->Band().GetAutoMakeupGain());
    PresetData data;
    effect->SaveChunkData(data);
    EXPECT_EQ(data.GetChunkData()[56], 1);
    ASSERT_TRUE(effect->LoadChunkData(data));
    EXPECT_TRUE(effect->Band().GetAutoMakeupGain());
}

TEST_F(SingleBandDynamicsTest, ProgramsTravelInOneMessageWhileRunning)
{
    effect->SetFactoryPreset(6);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 1u);
    EXPECT_EQ(effect->DoGetParameter(2), 30.0f) << "the UI copy at once";
    EXPECT_NE(effect->Band().GetLimRatio(), 30.0f);
    RunMessages();
    EXPECT_EQ(effect->Band().GetLimRatio(), 30.0f);
    EXPECT_EQ(effect->Band().GetGateRatio(), 10.0f);
    effect->Suspend();
    // There are 27 programs, 0 to 26. While suspended, program 25 reaches the band without a
    // message.
    effect->SetFactoryPreset(25);
    EXPECT_EQ(effect->Band().GetGateThreshold(), -16.3f);
    effect->SetFactoryPreset(27);
    effect->SetFactoryPreset(-1);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
    EXPECT_TRUE(effect->GetFactoryPresetName(27).empty());
    EXPECT_TRUE(effect->ValidatePresetVersion(1.0f));
    EXPECT_FALSE(effect->ValidatePresetVersion(2.0f));
}

// Six channels: every one is processed by the band, and the meter reads six.
TEST_F(SingleBandDynamicsTest, EveryChannelOfAWideLayoutIsProcessed)
{
    effect->Suspend();
    effect->SetSampleRate(48000.0f);
    effect->SetBlockSize(512);
    zelaudiofilterhost::LayoutList ins{zelmediatypes::Create51ChannelLayout()}, outs{ins};
    effect->RequestIOConfiguration(ins, outs);
    ASSERT_EQ(effect->GetNumberOfInputChannels(), 6);
    EXPECT_EQ(effect->Band().GetChannelCount(), 6u);
    // Set while suspended, so the band has the gain before the first block. At -6 dB, 0.5 becomes
    // about 0.5 * 0.501 = 0.2506.
    effect->DoSetParameter(0, -6.0f);
    effect->Resume();
    effect->SetMeterActive(true);
    std::vector<std::vector<float>> in(6, std::vector<float>(512, 0.5f)), out(6, std::vector<float>(512, 0.0f));
    std::vector<float*> ip, op;
    for (std::size_t c = 0; c < 6; ++c) {
        ip.push_back(in[c].data());
        op.push_back(out[c].data());
    }
    SilenceFlags outFlags;
    effect->Process(ip.data(), op.data(), 512, SilenceFlags(), outFlags);
    for (std::size_t c = 0; c < 6; ++c) EXPECT_NEAR(out[c][511], 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-4f) << c;

    // A buffer whose size differs from the channel count is left as it was, so the 9.0 survives.
    std::vector<float> wrong(2, 9.0f), levels(6, 0.0f);
    effect->GetOutputLevels(wrong);
    EXPECT_EQ(wrong[0], 9.0f);
    effect->GetOutputLevels(levels);
    EXPECT_GT(levels[5], 0.2f);
    effect->SetMeterActive(false);
    // Starts from zeros, so equality with the earlier levels proves that the call wrote the held
    // peaks.
    std::vector<float> again(6, 0.0f);
    effect->GetOutputLevels(again);
    EXPECT_EQ(again, levels) << "the last peaks while the meter is off";
}

TEST_F(SingleBandDynamicsTest, MeterMessageCyclesWhileAListenerIsConnected)
{
    // The message is stepped by hand and not posted, so each return value can be checked.
    auto message = std::make_shared<SingleBandDynamics::MeterMessage>(effect.get());
    std::size_t inputs = 0, outputs = 0;
    int calls = 0;
    auto connection = message->ConnectMeterDataChanged(
        [&](float, const std::vector<float>& in, const std::vector<float>& out) {
            inputs = in.size();
            outputs = out.size();
            ++calls;
        });
    EXPECT_FALSE(message->ExecuteOnProcessThread());
    EXPECT_FALSE(message->ExecuteOnMainThread());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(inputs, 2u);
    EXPECT_EQ(outputs, 2u);
    connection.disconnect();
    // The process step returns false with or without a listener. The main-thread step makes the
    // difference: it returns true once the listener is gone, and no further call is made.
    EXPECT_FALSE(message->ExecuteOnProcessThread());
    EXPECT_TRUE(message->ExecuteOnMainThread());
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zelaudiofilters::singlebanddynamics
