/*
 * Checks the readings of a level meter: RMS, peak, held values, maximum peak and clip count, per
 * stream and channel. Feed sends one mono signal to every channel in blocks, and Read fetches
 * stream 0. A reading is handed out once and then counts as old until something changes, so the
 * order of feeding, resetting and reading matters in each test.
 */
#include "zelaudiofilters/framework/LevelMeterDSP.h"

#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiodsp/AudioProcessor.h"

namespace zelaudiofilters {
namespace {

constexpr float kRate = 48000.0f;

// 997 shares no factor with 48000, so one second of samples hits 48000 different phases and comes
// very close to the true crest.
std::vector<float> Sine(std::size_t n, double amplitude, double frequency = 997.0)
{
    std::vector<float> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / kRate));
    return x;
}

// Feeds the same mono signal to every channel of the meter in blocks of `block` frames.
void Feed(LevelMeterDSP& meter, const std::vector<float>& x, std::size_t block)
{
    // All planes point at the caller's const data, so this relies on the meter only reading its
    // input.
    std::vector<float*> planes(static_cast<std::size_t>(meter.GetChannelCount()), const_cast<float*>(x.data()));
    std::vector<float*> offsets(planes.size());
    // The block size must not be 0, or the loop would never advance. The last block may be
    // shorter.
    for (std::size_t done = 0; done < x.size(); done += block) {
        const std::size_t n = std::min(block, x.size() - done);
        for (std::size_t c = 0; c < planes.size(); ++c) offsets[c] = planes[c] + done;
        meter.Process(static_cast<unsigned>(n), offsets.data());
    }
}

// Expects fresh news and uses it up: two reads in a row with nothing between them fail the
// expectation.
LevelMeterData Read(LevelMeterDSP& meter, std::size_t channel = 0)
{
    zel::Vector<LevelMeterData> out(static_cast<std::size_t>(meter.GetChannelCount()));
    EXPECT_TRUE(meter.GetLevels(0, out));
    return out[channel];
}

TEST(LevelMeterDSP, SineReadsRmsOneAndTheKSystemScale)
{
    LevelMeterDSP meter(1024, kRate, 2, 1);
    Feed(meter, Sine(48000, 1.0), 512);
    LevelMeterData level = Read(meter);
    // A full-scale sine has a true RMS of 0.707, so a reading of 1 means the meter scales RMS by
    // the square root of 2.
    EXPECT_NEAR(level.rms, 1.0f, 0.01f);
    EXPECT_NEAR(level.peak, 1.0f, 1e-3f);
    EXPECT_NEAR(level.maxPeak, 1.0f, 1e-3f);
    EXPECT_FALSE(level.clipped);

    meter.SetType(LevelMeterDSP::kMeterTypeKSystem);  // K-14 by default
    Feed(meter, Sine(48000, 1.0), 512);
    level = Read(meter);
    // K-14 moves the reference down by 14 dB, so readings rise by 10^(14/20), about 5.01, for RMS
    // and peak alike.
    EXPECT_NEAR(level.rms, std::pow(10.0f, 14.0f / 20.0f), 0.05f);
    EXPECT_NEAR(level.peak, std::pow(10.0f, 14.0f / 20.0f), 0.01f);

    meter.SetType(LevelMeterDSP::kMeterTypeRMS);  // peak fields keep what the caller held
    Feed(meter, Sine(4800, 0.5), 480);
    zel::Vector<LevelMeterData> out(2);
    // A marker value: in RMS mode GetLevels must leave the peak field of the caller's entry alone.
    out[0].peak = 42.0f;
    ASSERT_TRUE(meter.GetLevels(0, out));
    EXPECT_EQ(out[0].peak, 42.0f);
    EXPECT_GT(out[0].rms, 0.0f);
}

TEST(LevelMeterDSP, ClipsAboveFullScaleOnlyAndResetsAsDocumented)
{
    LevelMeterDSP meter(256, kRate, 1, 1);
    // Samples at exactly plus or minus 1 do not clip. The next block has one sample just above 1
    // and one at -1.5; both count, so clips are counted per sample and by magnitude.
    Feed(meter, {1.0f, -1.0f, 0.5f}, 3);
    EXPECT_FALSE(Read(meter).clipped);
    Feed(meter, {1.000001f, -1.5f, 0.2f}, 3);
    LevelMeterData level = Read(meter);
    EXPECT_TRUE(level.clipped);
    EXPECT_EQ(level.clipCount, 2u);

    meter.SetType(LevelMeterDSP::kMeterTypePeak);  // clears readings and max peak, not clips
    Feed(meter, {0.0f}, 1);
    level = Read(meter);
    EXPECT_EQ(level.maxPeak, 0.0f);
    EXPECT_EQ(level.clipCount, 2u);
    meter.ResetClip(0, 0);
    EXPECT_FALSE(Read(meter).clipped);
    Feed(meter, {2.0f}, 1);
    // Unlike a change of type, a full reset clears the clips as well.
    meter.ResetState();
    level = Read(meter);
    EXPECT_FALSE(level.clipped);
    EXPECT_EQ(level.clipCount, 0u);
    // Nothing is asserted after these two calls; they only have to return without harm.
    meter.ResetClip(3, 9);  // out of range: ignored
    meter.ResetPeak(0, 9);
}

TEST(LevelMeterDSP, PeakDecaysPerBlockAfterSilenceAndSnapsToZero)
{
    LevelMeterDSP meter(1024, kRate, 1, 1);
    Feed(meter, std::vector<float>(128, 0.5f), 128);
    EXPECT_FLOAT_EQ(Read(meter).peak, 0.5f);
    const double a = dsp::AudioProcessor::TimeToIirA(0.15f, kRate);
    // The coefficient applies to power, so its square root is the factor per sample for amplitude.
    // The power of 128 covers a whole block, because the peak decays once per block.
    const float decay = static_cast<float>(std::pow(std::sqrt(1.0 - a), 128));
    const std::vector<float> silence(128, 0.0f);
    float expected = 0.5f;
    // The three blocks last 8 ms in total, which is still within the hold time.
    for (int block = 0; block < 3; ++block) {
        Feed(meter, silence, 128);
        expected *= decay;
        const LevelMeterData level = Read(meter);
        EXPECT_FLOAT_EQ(level.peak, expected);
        EXPECT_FLOAT_EQ(level.peakHold, 0.5f);  // still held
        EXPECT_FLOAT_EQ(level.maxPeak, 0.5f);
    }
    // Long silence: the peak and the power reach exactly 0; the hold times out and decays too.
    Feed(meter, std::vector<float>(48000 * 60, 0.0f), 1024);
    const LevelMeterData level = Read(meter);
    EXPECT_EQ(level.peak, 0.0f);
    EXPECT_EQ(level.rms, 0.0f);
    EXPECT_EQ(level.peakHold, 0.0f);
    // The maximum peak does not decay, even after a minute of silence.
    EXPECT_FLOAT_EQ(level.maxPeak, 0.5f);
    EXPECT_GT(meter.GetHoldLength(), 0u);
}

TEST(LevelMeterDSP, GetLevelsAnswersOncePerChange)
{
    LevelMeterDSP meter(512, kRate, 2, 2);
    zel::Vector<LevelMeterData> out(2);
    EXPECT_TRUE(meter.GetLevels(0, out));   // fresh readings after construction
    EXPECT_TRUE(meter.GetLevels(1, out));
    // Another marker: when GetLevels answers false, the caller's vector must stay as it was.
    out[0].rms = 7.0f;
    EXPECT_FALSE(meter.GetLevels(0, out));  // nothing new
    EXPECT_EQ(out[0].rms, 7.0f);
    Feed(meter, Sine(512, 0.5), 512);
    // The vector must have one entry per channel. Refusing this one must not use up the news, as
    // stream 0 still answers true three lines further on.
    zel::Vector<LevelMeterData> wrong(3);
    EXPECT_FALSE(meter.GetLevels(0, wrong));
    EXPECT_FALSE(meter.GetLevels(2, out));
    EXPECT_FALSE(meter.GetLevels(1, out));  // stream 1 was not fed
    EXPECT_TRUE(meter.GetLevels(0, out));
    meter.SetProcessStream(5);              // ignored
    EXPECT_EQ(meter.GetProcessStream(), 0u);

    meter.SetEnable(false);
    // A disabled meter ignores the block, so no new reading appears.
    Feed(meter, Sine(512, 0.5), 512);
    EXPECT_FALSE(meter.GetLevels(0, out));
    meter.SetSampleRate(44100.0f);          // a rebuild marks every stream new
    EXPECT_TRUE(meter.GetLevels(0, out));
    EXPECT_TRUE(meter.GetLevels(1, out));

    // Without channels there are no planes to read, so a null pointer is allowed, yet every
    // Process call still counts as news.
    LevelMeterDSP none(512, kRate, 0, 1);
    zel::Vector<LevelMeterData> empty;
    EXPECT_TRUE(none.GetLevels(0, empty));
    EXPECT_FALSE(none.GetLevels(0, empty));
    none.Process(64, nullptr);
    EXPECT_TRUE(none.GetLevels(0, empty));
}

TEST(LevelMeterDSP, MaxPeakSurvivesRebuildsButNotTypeSourceOrScaleChanges)
{
    LevelMeterDSP meter(512, kRate, 1, 1);
    Feed(meter, {0.75f}, 1);
    // Each of these setters may rebuild the meter, and the maximum of 0.75 must survive them all.
    meter.SetEnable(false);
    meter.SetEnable(true);
    meter.SetSampleRate(96000.0f);
    meter.SetMaxProcessingBlockSize(2048);
    meter.SetChannelCount(2);
    EXPECT_FLOAT_EQ(Read(meter).maxPeak, 0.75f);
    meter.SetKSystemScaleType(7);  // unknown: ignored, nothing cleared
    meter.ResetClip(0, 0);         // only to mark the readings new
    EXPECT_FLOAT_EQ(Read(meter).maxPeak, 0.75f);
    // Mid and side are different signals from left and right, so the old maximum no longer applies
    // and is cleared.
    meter.SetSource(LevelMeterDSP::kMeterSourceMidSide);
    meter.ResetClip(0, 0);
    EXPECT_EQ(Read(meter).maxPeak, 0.0f);
}

TEST(LevelMeterDSP, MidSideAndBlocksBeyondTheMaximumSize)
{
    // L = R: mid is the common signal, side is silent. The block is four times the maximum
    // size; it is metered in pieces exactly as in one pass.
    const std::vector<float> x = Sine(4096 + 77, 0.8);
    LevelMeterDSP small(1000, kRate, 2, 1), large(8192, kRate, 2, 1);
    for (LevelMeterDSP* meter : {&small, &large}) {
        meter->SetSource(LevelMeterDSP::kMeterSourceMidSide);
        Feed(*meter, x, x.size());
    }
    zel::Vector<LevelMeterData> a(2), b(2);
    ASSERT_TRUE(small.GetLevels(0, a));
    ASSERT_TRUE(large.GetLevels(0, b));
    // The mid signal reads 0.8 and not 1.6, so the sum of both channels is halved.
    EXPECT_NEAR(a[0].maxPeak, 0.8f, 1e-3f);
    EXPECT_EQ(a[1].maxPeak, 0.0f);
    EXPECT_EQ(a[1].rms, 0.0f);
    // Exact equality is intended: splitting a block must not change even the last bit.
    EXPECT_EQ(a[0].peak, b[0].peak);
    EXPECT_EQ(a[0].rms, b[0].rms);
    EXPECT_EQ(a[0].rmsHold, b[0].rmsHold);
}

TEST(LevelMeterDSP, NonFiniteSamplesDoNotStickInTheRms)
{
    LevelMeterDSP meter(256, kRate, 1, 1);
    Feed(meter, {NAN, INFINITY, 0.5f}, 3);
    LevelMeterData level = Read(meter);
    EXPECT_TRUE(level.clipped);
    // Only the infinity counts. NaN compares false with any limit, so it is not seen as a clip.
    EXPECT_EQ(level.clipCount, 1u);
    EXPECT_TRUE(std::isfinite(level.peakHold));
    // Forty seconds of sine leave time for holds and averages to forget the bad samples.
    Feed(meter, Sine(48000 * 40, 1.0), 512);  // every reading comes back to the sine
    level = Read(meter);
    EXPECT_NEAR(level.rms, 1.0f, 0.01f);
    EXPECT_NEAR(level.peak, 1.0f, 0.01f);
    EXPECT_NEAR(level.peakHold, 1.0f, 0.01f);
}

}  // namespace
}  // namespace zelaudiofilters
