/*
 * Tests a chain of gate, compressor, expander and limiter whose stages can be switched on and off
 * while audio runs. A stage that is off still delays the signal, so the total latency stays fixed
 * and a switch can be heard as a crossfade at a known sample. Other tests pin down the chunk
 * bytes, the presets and the meter message. Settings written directly to the processing side take
 * effect at once, while presets on a running effect wait in the host's queue.
 */
#include "zelaudiofilters/dynamics/ParametricDynamics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters::parametricdynamics {
namespace {

using Planes = std::vector<std::vector<float>>;

// Run is static and calls Process directly instead of going through the host, so it can also drive
// a second effect that was never attached.
class ParametricDynamicsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
        effect->Resume();
    }
    // Processes through the effect in blocks cycling through the sizes given.
    static Planes Run(ParametricDynamics& e, const Planes& in, const std::vector<std::size_t>& sizes)
    {
        Planes out(in.size(), std::vector<float>(in[0].size(), 0.0f));
        std::size_t k = 0;
        for (std::size_t done = 0; done < in[0].size(); ++k) {
            // Sizes repeat in order until the input is used up: 6000 frames with {512, 7, 1000}
            // run as 512, 7, 1000, 512 and so on, with the last block cut to fit.
            const std::size_t n = std::min(sizes[k % sizes.size()], in[0].size() - done);
            std::vector<float*> i, o;
            for (std::size_t c = 0; c < in.size(); ++c) {
                i.push_back(const_cast<float*>(in[c].data()) + done);
                o.push_back(out[c].data() + done);
            }
            SilenceFlags outFlags;
            e.Process(i.data(), o.data(), static_cast<int>(n), SilenceFlags(), outFlags);
            done += n;
        }
        return out;
    }
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<ParametricDynamics> effect = std::make_shared<ParametricDynamics>();
};

// Both channels draw from one generator in turn, so they differ and a swap of channels would be
// noticed.
Planes Noise(std::size_t frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    Planes p(2, std::vector<float>(frames));
    for (auto& plane : p)
        for (auto& v : plane) v = u(rng);
    return p;
}

TEST_F(ParametricDynamicsTest, WithEveryStageOffTheOutputIsTheInputDelayed)
{
    const auto delay = static_cast<std::size_t>(effect->GetInitialDelay());
    EXPECT_EQ(delay, effect->Gate().GetLatency() + effect->Compressor().GetLatency() + effect->Expander().GetLatency() +
                         static_cast<std::size_t>(effect->Limiter().GetLatency()));
    EXPECT_GT(delay, 0u);
    const auto in = Noise(6000, 1);
    const auto out = Run(*effect, in, {512, 7, 1000});
    // The comparison is exact because stages that are off must only delay samples, not compute on
    // them. The first outputs are the zeros that the delay lines start with.
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < in[0].size(); ++i) ASSERT_EQ(out[c][i], i >= delay ? in[c][i - delay] : 0.0f) << i;
}

// Switched on between two blocks, the compressor is heard after its latency and faded in
// linearly over 441 frames, however the blocks cut the fade.
TEST_F(ParametricDynamicsTest, SwitchingOnCrossfadesExactlyAcrossBlockSplits)
{
    const auto prepare = [](ParametricDynamics& e) {
        e.SetDSPParameter(7, 1.0f);    // ratio 1: the compressor only applies its make-up gain
        e.SetDSPParameter(10, 12.0f);  // make-up
    };
    auto other = std::make_shared<ParametricDynamics>();
    other->Resume();
    prepare(*effect);
    prepare(*other);
    // The warm-up fills the delay lines with the same 0.1 that follows, so the only change in the
    // output comes from the switch.
    const Planes warm(2, std::vector<float>(3000, 0.1f));
    Run(*effect, warm, {512});
    Run(*other, warm, {512});
    effect->SetDSPParameter(5, 1.0f);
    other->SetDSPParameter(5, 1.0f);
    const Planes in(2, std::vector<float>(3000, 0.1f));
    const auto whole = Run(*effect, in, {3000});
    // These cuts put several block edges inside the 441-frame fade, including a block of a single
    // frame.
    const auto split = Run(*other, in, {100, 37, 250, 1, 90});
    for (std::size_t i = 0; i < 3000; ++i) ASSERT_NEAR(whole[0][i], split[0][i], 1e-6f) << i;

    const std::size_t lc = effect->Compressor().GetLatency();
    const std::size_t after = effect->Expander().GetLatency() + static_cast<std::size_t>(effect->Limiter().GetLatency());
    const float g = std::pow(10.0f, 12.0f / 20.0f);
    // j counts frames at the compressor's output, and the stages behind it add their latency to
    // reach the effect's output. The gate in front does not matter because the input is constant.
    for (std::size_t j = 0; j + after < 3000; ++j) {
        float expected = 0.1f;
        if (j >= lc + 441)
            expected = 0.1f * g;
        else if (j >= lc) {
            // The first faded frame has weight 1/441, not 0, and frame lc + 440 reaches exactly 1.
            // With g about 3.98, half weight gives 0.1 * (0.5 * 3.98 + 0.5), about 0.249.
            const float w = static_cast<float>(j - lc + 1) / 441.0f;
            expected = 0.1f * (w * g + (1.0f - w));
        }
        ASSERT_NEAR(whole[1][j + after], expected, 1e-5f) << j;
    }
}

TEST_F(ParametricDynamicsTest, RampLengthFollowsTheRate)
{
    // The fade lasts 10 ms, rounded to the nearest frame: 22050 Hz gives 220.5, which becomes 221.
    for (auto [rate, frames] : {std::pair{48000.0f, 480u}, std::pair{22050.0f, 221u}, std::pair{44100.0f, 441u}}) {
        BypassDelayLine line;
        line.SetSampleRate(rate);
        EXPECT_EQ(line.rampLength, frames);
    }
}

TEST_F(ParametricDynamicsTest, SwitchMadeWhileSuspendedIsInForceAtResume)
{
    effect->Suspend();
    // With the effect suspended, these writes reach the processing side without any message being
    // run.
    effect->DoSetParameter(7, 1.0f);
    effect->DoSetParameter(10, 6.0f);
    effect->DoSetParameter(5, 0.5f);  // exactly one half switches on
    EXPECT_EQ(effect->GetDSPParameter(5), 1.0f);
    effect->Resume();
    const Planes in(2, std::vector<float>(2000, 0.1f));
    const auto out = Run(*effect, in, {256});
    const auto delay = static_cast<std::size_t>(effect->GetInitialDelay());
    // Five frames in, a fade would have reached a weight of only 6/441 and an output near 0.101.
    // The expected value of about 0.1995 shows the stage fully on from the start.
    EXPECT_NEAR(out[0][delay + 5], 0.1f * std::pow(10.0f, 6.0f / 20.0f), 1e-5f) << "no fade-in";
}

TEST_F(ParametricDynamicsTest, DefaultChunkHasItsExactBytes)
{
    PresetData data;
    ASSERT_TRUE(effect->SaveChunkData(data));
    std::vector<std::uint8_t> expected = {18, 0, 0, 0};
    const auto f32 = [&](float v) {
        std::uint8_t b[4];
        std::memcpy(b, &v, 4);
        expected.insert(expected.end(), b, b + 4);
    };
    // Each stage is stored as one switch byte followed by its floats. With 4, 5, 2 and 2 floats
    // the chunk has 4 + 17 + 21 + 9 + 9 = 60 bytes.
    expected.push_back(0);
    for (float v : {-20.0f, 1.0f, 100.0f, 1.0f}) f32(v);
    expected.push_back(0);
    for (float v : {-20.0f, 1.0f, 1.0f, 50.0f, 0.0f}) f32(v);
    expected.push_back(0);
    for (float v : {-20.0f, 1.0f}) f32(v);
    expected.push_back(0);
    for (float v : {-1.0f, 50.0f}) f32(v);
    EXPECT_EQ(std::vector<std::uint8_t>(data.GetChunkData().begin(), data.GetChunkData().end()), expected);
}

TEST_F(ParametricDynamicsTest, ChunkHoldsSwitchBytesAtTheirOffsets)
{
    effect->Suspend();
    effect->SetFactoryPreset(8);
    effect->DoSetParameter(5, 0.5f);
    PresetData data;
    ASSERT_TRUE(effect->SaveChunkData(data));
    const auto& bytes = data.GetChunkData();
    ASSERT_EQ(bytes.size(), 60u);
    EXPECT_EQ(bytes[0], 18);
    // The switch bytes sit where each stage begins: 4, 4 + 17 = 21, 21 + 21 = 42 and 42 + 9 = 51.
    // The compressor was switched on with 0.5, yet its byte holds 1.
    for (std::size_t at : {4u, 21u, 42u, 51u}) EXPECT_EQ(bytes[at], 1) << at;
    float threshold;
    // The float starts at byte 5, which is not aligned, so it is copied out instead of being read
    // through a pointer.
    std::memcpy(&threshold, bytes.data() + 5, 4);
    EXPECT_EQ(threshold, -27.49f);
    EXPECT_EQ(data.GetVersion(), 1.0f);

    auto other = std::make_shared<ParametricDynamics>();
    ASSERT_TRUE(other->LoadChunkData(data));
    for (int i = 0; i < 17; ++i) EXPECT_EQ(other->GetDSPParameter(i), effect->GetDSPParameter(i)) << i;

    // Only the header byte changes and the length stays right, so the refusal must come from the
    // header.
    for (std::uint8_t header : {std::uint8_t{17}, std::uint8_t{20}}) {
        std::vector<std::uint8_t> wrong(bytes.begin(), bytes.end());
        ASSERT_FALSE(wrong.empty());
        wrong.front() = header;
        PresetData d;
        d.SetPresetType(PresetData::kChunk);
        d.SetChunkData(wrong.data(), wrong.size());
        EXPECT_FALSE(other->LoadChunkData(d));
    }
}

TEST_F(ParametricDynamicsTest, FactoryProgramsAndTheirIndices)
{
    EXPECT_EQ(effect->GetNumFactoryPresets(), 11);
    EXPECT_TRUE(effect->GetFactoryPresetName(11).empty());
    effect->SetFactoryPreset(8);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 1u);
    host.RunProcessThreadMessages();
    host.RunMainThreadMessages();
    EXPECT_EQ(effect->GetDSPParameter(14), 1.0f);
    effect->SetFactoryPreset(6);  // Soft Clip: every stage off
    host.RunProcessThreadMessages();
    // Indices 0, 5, 11 and 14 are the switches of gate, compressor, expander and limiter.
    for (int i : {0, 5, 11, 14}) EXPECT_EQ(effect->GetDSPParameter(i), 0.0f) << i;
    effect->SetFactoryPreset(11);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
}

TEST_F(ParametricDynamicsTest, MeterMessageHidesTheReadingsOfStagesThatAreOff)
{
    effect->SetDSPParameter(0, 1.0f);
    effect->SetDSPParameter(14, 1.0f);
    // -40 dB is 0.01, far below noise that reaches 0.5, so the limiter is certain to act before it
    // is switched off.
    effect->SetDSPParameter(15, -40.0f);
    Run(*effect, Noise(4000, 3), {512});
    EXPECT_TRUE(effect->IsLimiting());
    effect->SetDSPParameter(0, 0.0f);
    effect->SetDSPParameter(14, 0.0f);
    ParametricDynamics::MeterMessage message(effect.get());
    // Both variables start opposite to the expected result, so the checks pass only if the
    // callback ran.
    dsp::dynamics::AutoGateState state = dsp::dynamics::kAutoGateStateOpen;
    bool limiting = true;
    auto connection = message.ConnectMeterDataChanged([&](dsp::dynamics::AutoGateState s, float, float, bool l) {
        state = s;
        limiting = l;
    });
    EXPECT_NE(effect->Gate().GetState(), dsp::dynamics::kAutoGateStateNone) << "the engine ran";
    // The test runs the message by hand, process side first and main side second. The main side
    // returns false while a listener is connected and true once the last one is gone.
    EXPECT_FALSE(message.ExecuteOnProcessThread());
    EXPECT_FALSE(message.ExecuteOnMainThread());
    EXPECT_EQ(state, dsp::dynamics::kAutoGateStateNone);
    EXPECT_FALSE(limiting);
    connection.disconnect();
    EXPECT_TRUE(message.ExecuteOnMainThread());
}

TEST_F(ParametricDynamicsTest, BlockSizeZeroIsServed)
{
    effect->Suspend();
    // The blocks of 100 frames that follow are larger than the announced size of 0, and processing
    // still has to complete.
    EXPECT_NO_THROW(effect->SetBlockSize(0));
    effect->Resume();
    const auto out = Run(*effect, Noise(300, 4), {100});
    EXPECT_EQ(out[0].size(), 300u);
}

}  // namespace
}  // namespace zelaudiofilters::parametricdynamics
