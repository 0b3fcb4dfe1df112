/*
 * Tests the AdaptiveNoise effect at two levels: what a host sees through normalized parameters,
 * presets and latency, and what arrives in the processor of each channel. The parameter tests
 * write through the effect and read back from the processors, with a recording host noting each
 * notification. The audio tests wrap the same effect in a HostedEffect, prepare it, and only then
 * read the latency and run signals through it.
 */
#include "zelaudiofilters/restoration/AdaptiveNoise.h"

#include <gtest/gtest.h>

#include "RestorationTestSupport.h"

namespace zelaudiofilters {
namespace {

using namespace restorationtest;
using dsp::SingleChannelAdaptiveNoise;

// The host is declared before the effect, so it is destroyed after it, and TearDown detaches it
// before either goes away. SetUp registers the current thread as the main thread before the effect
// is used.
class AdaptiveNoiseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        effect->SetAudioFilterHost(&host);
    }
    void TearDown() override { effect->SetAudioFilterHost(nullptr); }
    // Reads the size from the processor of channel c, in samples, and so shows what really arrived
    // there, not what the effect reports.
    float Size(std::size_t c) { return effect->GetProcessor(c).GetParameter(SingleChannelAdaptiveNoise::kFFTSize); }

    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<AdaptiveNoise> effect = std::make_shared<AdaptiveNoise>();
};

// A fraction counts in units of 65536 samples: 0.03125 * 65536 = 2048 and 0.0078125 * 65536 = 512.
// Larger values such as 2048 are taken as samples.
TEST_F(AdaptiveNoiseTest, FFTSizeCrossesAsAFractionOrInSamples)
{
    for (float value : {0.03125f, 2048.0f}) {
        // Going back to 512 first makes each pass a real change; otherwise the second value would
        // find 2048 already set.
        effect->SetParameter(AdaptiveNoise::kFFTSize, 0.0078125f);  // 512
        host.setParameter.clear();
        effect->SetParameter(AdaptiveNoise::kFFTSize, value);
        EXPECT_EQ(Size(0), 2048.0f) << value;
        EXPECT_EQ(Size(1), 2048.0f) << value;
        ASSERT_EQ(host.setParameter.size(), 1u);
        // The host is told the fraction even when the size was given in samples.
        EXPECT_EQ(host.setParameter[0].value, 0.03125f) << value;
        EXPECT_EQ(effect->GetParameter(AdaptiveNoise::kFFTSize), 0.03125f);
    }
    // Sizes are powers of two within 256..16384.
    effect->SetParameter(AdaptiveNoise::kFFTSize, 2500.0f);
    EXPECT_EQ(Size(0), 2048.0f);
    // 3000 goes up although 2048 is nearer in samples, as rounding the logarithm does: log2(3000)
    // is about 11.55, while log2(2500) is about 11.29 and goes down.
    effect->SetParameter(AdaptiveNoise::kFFTSize, 3000.0f);
    EXPECT_EQ(Size(0), 4096.0f);
    // 1 is read as the whole fraction, 65536 samples, and limited to 16384; read as one sample it
    // would have ended at 256.
    effect->SetParameter(AdaptiveNoise::kFFTSize, 1.0f);
    EXPECT_EQ(Size(0), 16384.0f);
    EXPECT_EQ(effect->GetInitialDelay(), 16384);
    effect->SetParameter(AdaptiveNoise::kFFTSize, 0.0f);
    EXPECT_EQ(Size(0), 256.0f);
}

TEST_F(AdaptiveNoiseTest, ParametersMapOntoTheProcessorIds)
{
    // The index is the effect's parameter and the value is the processor's ID for it. The two
    // orders differ, so the IDs can't be used interchangeably.
    const int ids[] = {0, 4, 1, 2, 10, 6, 7, 11, 13};
    for (int i = 0; i < AdaptiveNoise::kParameterCount; ++i) EXPECT_EQ(AdaptiveNoise::GetDSPParameterID(i), ids[i]);
    // An index out of range also yields 0, which is the valid ID of the first parameter, so the
    // result alone doesn't reveal a bad index.
    EXPECT_EQ(AdaptiveNoise::GetDSPParameterID(9), 0);
    EXPECT_EQ(effect->GetParameterInfo(9), nullptr);
    EXPECT_FALSE(effect->GetParameterInfo(AdaptiveNoise::kIsProcessing)->IsPersisted());
    for (int i = 0; i < 6; ++i) {
        float lo = 0, hi = 0;
        effect->GetProcessor(0).GetBounds(ids[i], lo, hi);
        EXPECT_EQ(effect->GetParameterInfo(i)->GetLoBound(), lo) << i;
        EXPECT_EQ(effect->GetParameterInfo(i)->GetHiBound(), hi) << i;
    }
    // The effect keeps the normalized 0.75, while the processor and the display string carry 30 in
    // the processor's own units.
    effect->SetParameter(AdaptiveNoise::kReduceNoiseBy, 0.75f);
    EXPECT_EQ(effect->GetProcessor(1).GetParameter(SingleChannelAdaptiveNoise::kReduceNoiseBy), 30.0f);
    EXPECT_EQ(effect->GetParameter(AdaptiveNoise::kReduceNoiseBy), 0.75f);
    EXPECT_EQ(effect->GetParameterString(AdaptiveNoise::kReduceNoiseBy), L"30.00");
}

TEST_F(AdaptiveNoiseTest, IsProcessingIsOnlyRead)
{
    host.setParameter.clear();
    // A write to the status is dropped without telling the host, and the value stays at 0.
    effect->SetParameter(AdaptiveNoise::kIsProcessing, 1.0f);
    EXPECT_TRUE(host.setParameter.empty());
    EXPECT_EQ(effect->GetParameter(AdaptiveNoise::kIsProcessing), 0.0f);

    // Noise being reduced turns it on.
    HostedEffect hosted(effect);
    hosted.Prepare(48000, 1024, 1);
    hosted.RunMono(WhiteNoise(48000, 0.05, 3), 1024);
    EXPECT_EQ(effect->GetParameter(AdaptiveNoise::kIsProcessing), 1.0f);
}

TEST_F(AdaptiveNoiseTest, FactoryPresetsLeaveTheStatusAndSurviveChannelChanges)
{
    EXPECT_EQ(effect->GetNumFactoryPresets(), 4);
    EXPECT_TRUE(effect->GetFactoryPresetName(4).empty());
    EXPECT_TRUE(effect->GetFactoryPresetName(-1).empty());
    effect->SetFactoryPreset(2);
    EXPECT_EQ(Size(0), 2048.0f);
    EXPECT_EQ(effect->GetProcessor(0).GetParameter(SingleChannelAdaptiveNoise::kReduceNoiseBy), 24.0f);
    EXPECT_FALSE(effect->ArePresetsSafeForPlayback());
    EXPECT_TRUE(effect->HasHighCPU());

    std::vector<float> before;
    // Every parameter is recorded before Prepare changes the channel setup, so a value lost on the
    // way shows up by its index.
    for (int i = 0; i < AdaptiveNoise::kParameterCount; ++i) before.push_back(effect->GetParameter(i));
    HostedEffect hosted(effect);
    hosted.Prepare(44100, 512, 1);
    for (int i = 0; i < AdaptiveNoise::kParameterCount; ++i) EXPECT_EQ(effect->GetParameter(i), before[i]) << i;
    EXPECT_EQ(effect->GetInitialDelay(), 2048);
}

// Tones without noise pass nearly unchanged (the bins between them hold only their leakage,
// which is lowered a little), delayed by exactly the FFT size.
TEST_F(AdaptiveNoiseTest, CleanInputComesOutDelayedByTheFFTSize)
{
    HostedEffect hosted(effect);
    // 700 is no multiple of the 512 sample FFT, so block borders fall at changing places within
    // the frames.
    hosted.Prepare(48000, 700, 1);
    const std::size_t latency = static_cast<std::size_t>(effect->GetInitialDelay());
    ASSERT_EQ(latency, 512u);
    const Signal x = Sum(Sine(48000, 48000, 440, 0.4), Sine(48000, 48000, 3000, 0.2));
    const Signal y = hosted.RunMono(x, 700);
    EXPECT_GT(SnrDB(x, y, latency, 4800, x.size() - latency), 40.0);
    // One sample too late must score clearly worse, which proves the delay exact: for these two
    // tones a shift of one sample alone limits the SNR to about 15 dB.
    EXPECT_LT(SnrDB(x, y, latency + 1, 4800, x.size() - latency - 1), 20.0);
}

TEST_F(AdaptiveNoiseTest, DelayedAudioStillComesOutWhileTheInputIsFlaggedSilent)
{
    HostedEffect hosted(effect);
    hosted.Prepare(48000, 256, 1);
    const Signal x = Sine(4096, 48000, 1000, 0.5);
    hosted.RunMono(x, 256);
    // The output starts at 9, so a block left unwritten fails the 0.6 limit below.
    Signal silence(256, 0.0f), y(256, 9.0f);
    float* in[] = {silence.data()};
    float* out[] = {y.data()};
    SilenceFlags inFlags, outFlags;
    // Only the input is flagged silent. The effect must still process the block and leave the
    // output flag clear, or the end of the tone would be lost.
    inFlags.Set(0);
    hosted.host.ProcessBlock(*effect, in, out, 256, inFlags, outFlags);
    EXPECT_FALSE(outFlags.IsSet(0));
    EXPECT_GT(Energy(y), 1.0);  // the last 512 samples of the tone, still inside
    for (float v : y) ASSERT_LT(std::fabs(v), 0.6f);
}

}  // namespace
}  // namespace zelaudiofilters
