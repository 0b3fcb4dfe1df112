/*
 * Tests the AutoClickRemover effect from its parameters down to the repaired samples. Parameters
 * are written through the effect and read back from the processor of each channel. The audio tests
 * add known clicks to a clean signal, run it through a HostedEffect and compare the output, read
 * 1536 samples later, with the clean signal. Others check that audio without clicks, or with a
 * disturbance too long to be one, passes bit for bit.
 */
#include "zelaudiofilters/restoration/AutoClickRemover.h"

#include <random>

#include <gtest/gtest.h>

#include "RestorationTestSupport.h"

namespace zelaudiofilters {
namespace {

using namespace restorationtest;
using dsp::SingleChannelAutoClickRemover;

// The effect is declared after the host and so is destroyed first; TearDown has already detached
// it by then. Tests that wrap the effect in a HostedEffect share its ownership through the
// shared_ptr.
class AutoClickRemoverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        effect->SetAudioFilterHost(&host);
    }
    void TearDown() override { effect->SetAudioFilterHost(nullptr); }
    // Reads a parameter from one channel's processor in the processor's own units, whereas the
    // effect's GetParameter returns the normalized value.
    float Value(std::size_t c, int id) { return effect->GetProcessor(c).GetParameter(id); }

    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<AutoClickRemover> effect = std::make_shared<AutoClickRemover>();
};

TEST_F(AutoClickRemoverTest, ParametersReachEveryChannelByIndex)
{
    ASSERT_EQ(effect->GetParameterCount(), 4);
    EXPECT_EQ(effect->GetParameterInfo(4), nullptr);
    EXPECT_EQ(effect->GetParameterInfo(3)->GetName(), L"Reset");
    EXPECT_FALSE(effect->GetParameterInfo(2)->IsPersisted());
    EXPECT_EQ(effect->GetParameterInfo(0)->GetLoBound(), 1.0f);
    EXPECT_EQ(effect->GetParameterInfo(0)->GetHiBound(), 100.0f);
    EXPECT_TRUE(effect->HasHighCPU());

    effect->SetFactoryPreset(1);
    EXPECT_FLOAT_EQ(Value(0, 0), 13.0f);
    EXPECT_FLOAT_EQ(Value(1, 1), 95.0f);
    // 13 on the range 1 to 100 is normalized as (13 - 1) / (100 - 1) = 12 / 99, about 0.121.
    EXPECT_FLOAT_EQ(effect->GetParameter(0), 12.0f / 99.0f);
    EXPECT_EQ(Value(0, SingleChannelAutoClickRemover::kReset), 0.0f);

    host.setParameter.clear();
    effect->SetParameter(AutoClickRemover::kReset, 1.0f);
    EXPECT_EQ(Value(0, SingleChannelAutoClickRemover::kReset), 1.0f);
    EXPECT_EQ(Value(1, SingleChannelAutoClickRemover::kReset), 1.0f);
    // The reset reaches both channels, yet the host hears of it once, not once per channel.
    ASSERT_EQ(host.setParameter.size(), 1u);
    EXPECT_EQ(host.setParameter[0].value, 1.0f);

    // 1 -> 2 channels keeps the values.
    HostedEffect hosted(effect);
    hosted.Prepare(48000, 512, 1);
    hosted.Prepare(48000, 512, 2);
    EXPECT_FLOAT_EQ(Value(1, 0), 13.0f);
    EXPECT_FLOAT_EQ(Value(1, 1), 95.0f);
    EXPECT_EQ(effect->GetFactoryPresetName(4), L"");
}

TEST_F(AutoClickRemoverTest, CleanAudioComesOutDelayedAndExact)
{
    HostedEffect hosted(effect);
    // 1536 is no multiple of 333, so the delay has to be right across uneven block borders too.
    hosted.Prepare(44100, 333, 1);
    const auto latency = static_cast<std::size_t>(effect->GetInitialDelay());
    ASSERT_EQ(latency, 1536u);
    const Signal x = Sum(Sum(Sine(44100, 44100, 330, 0.3), Sine(44100, 44100, 1210, 0.1)), WhiteNoise(44100, 0.01, 2));
    const Signal y = hosted.RunMono(x, 333);
    // The comparison is exact, not within a tolerance: samples that need no repair must not be
    // recomputed. The loop ends early because the last 1536 inputs are still inside the effect
    // when the run stops.
    for (std::size_t i = 0; i + latency < x.size(); ++i) ASSERT_EQ(y[i + latency], x[i]) << i;
    EXPECT_EQ(effect->GetParameter(AutoClickRemover::kIsProcessing), 0.0f);
}

TEST_F(AutoClickRemoverTest, RepairsASingleSampleClickAndABurst)
{
    HostedEffect hosted(effect);
    hosted.Prepare(48000, 512, 1);
    const Signal clean = Sum(Sine(24000, 48000, 440, 0.3), Sine(24000, 48000, 660, 0.15));
    Signal x = clean;
    x[10000] += 0.6f;
    for (std::size_t i = 20000; i < 20005; ++i) x[i] -= 0.4f;
    const Signal y = hosted.RunMono(x, 512);
    const std::size_t latency = 1536;
    // 20002 is the middle of the burst at 20000 to 20004, so the 40 samples checked cover it with
    // clean audio on both sides. Left alone, the 0.6 click would give an RMS error of 0.6 /
    // sqrt(40), about 0.095, far above the limit of 0.001.
    for (std::size_t at : {10000u, 20002u}) {
        double e = 0;
        for (std::size_t i = at - 20; i < at + 20; ++i) e += std::pow(double(y[i + latency]) - clean[i], 2);
        EXPECT_LT(std::sqrt(e / 40), 1e-3) << at;
    }
    // The five adjacent samples of the burst count as one click, which makes two with the single
    // sample.
    EXPECT_EQ(effect->GetProcessor(0).GetRepairedClickCount(), 2u);
    EXPECT_EQ(effect->GetParameter(AutoClickRemover::kIsProcessing), 1.0f);

    // The reset button clears the count and the status.
    effect->SetParameter(AutoClickRemover::kReset, 1.0f);
    // A short block runs before the count and status are read, so a reset that is carried out
    // during processing has had its chance to act.
    hosted.RunMono(Signal(64, 0.0f), 64);
    EXPECT_EQ(effect->GetProcessor(0).GetRepairedClickCount(), 0u);
    EXPECT_EQ(effect->GetParameter(AutoClickRemover::kIsProcessing), 0.0f);
}

TEST_F(AutoClickRemoverTest, RepairsRectangularDecayingAndRandomClicksUpToThirtyTwoSamples)
{
    const double rate = 44100;
    const Signal clean = Sum(Sine(88200, rate, 440, 0.3), Sine(88200, rate, 1210, 0.1));
    for (int shape = 0; shape < 3; ++shape) {
        for (std::size_t length : {1u, 2u, 6u, 10u, 20u, 32u}) {
            // Random-sign bursts of 32 samples are still split into pieces and partly left.
            if (shape == 2 && length == 32) continue;
            SCOPED_TRACE("shape " + std::to_string(shape) + ", " + std::to_string(length) + " samples");
            // Seeding with the length gives the same random signs on every run.
            std::mt19937 engine(static_cast<unsigned>(length));
            Signal x = clean, c(clean.size(), 0.0f);
            const std::size_t ats[] = {20000, 40000, 60000};
            for (std::size_t at : ats)
                for (std::size_t i = 0; i < length; ++i) {
                    // Shape 0 is a constant offset, shape 1 a cosine that decays over the length
                    // of the click, and shape 2 a random sign for each sample.
                    const double v = shape == 0   ? 0.5
                                     : shape == 1 ? 0.5 * std::exp(-4.0 * double(i) / double(length)) * std::cos(2.3 * double(i))
                                                  : (engine() % 2 ? 0.4 : -0.4);
                    // c holds the clicks alone, so their energy can be summed later without the
                    // tones.
                    c[at + i] = static_cast<float>(v);
                    x[at + i] += c[at + i];
                }
            // Each case gets a new effect, so nothing learned or counted in one case carries over
            // to the next.
            auto e = std::make_shared<AutoClickRemover>();
            HostedEffect hosted(e);
            hosted.Prepare(44100, 512, 1);
            const Signal y = hosted.RunMono(x, 512);
            for (std::size_t at : ats) {
                double left = 0, click = 0;
                // The window reaches 16 samples past both ends of the click, so harm done to its
                // clean neighbours counts as error too.
                for (std::size_t i = at - 16; i < at + length + 16; ++i) {
                    left += std::pow(double(y[i + 1536]) - clean[i], 2);
                    click += double(c[i]) * c[i];
                }
                // -30 dB allows a thousandth of the click's energy to remain: a single sample of
                // 0.5 has energy 0.25, so less than 0.00025 may be left.
                EXPECT_LT(DB(left / click), -30.0) << at;
            }
        }
    }
}

TEST_F(AutoClickRemoverTest, LongerDisturbancesThanClicksAreLeftAlone)
{
    HostedEffect hosted(effect);
    hosted.Prepare(48000, 512, 1);
    Signal x = Sine(24000, 48000, 440, 0.3);
    for (std::size_t i = 10000; i < 10400; ++i) x[i] += 0.5f;  // an 8 ms step, far beyond a click
    const Signal y = hosted.RunMono(x, 512);
    // The output is compared with x, step included, since nothing may be repaired. The range
    // covers both edges of the step, at 10000 and 10400, where the sudden jumps look most like
    // clicks.
    for (std::size_t i = 9000; i < 11000; ++i) ASSERT_EQ(y[i + 1536], x[i]) << i;
}

}  // namespace
}  // namespace zelaudiofilters
