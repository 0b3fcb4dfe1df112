/*
 * Feeds synthetic audio to the loudness meter and checks its readings against EBU and ITU
 * reference values and results worked out by hand. Measurement tests build sines into Planes, pass
 * them through a MeterRig in blocks, and read the meter afterwards or in a callback after each
 * block. Loudness advances in 100 ms hops, so blocks of 4800 frames at 48 kHz give one callback
 * per hop. Reading the true peak also restarts it, so the order of those calls matters. Further
 * tests cover the histogram, filters and resampler alone, then parameters, saved chunks, buses and
 * messages.
 */
#include "zelaudiofilters/metering/LoudnessMeter.h"

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/creative/CreativeEffectChecks.h"
#include "tests/metering/LoudnessSignals.h"
#include "zelaudiodsp/loudness/Itu1770.h"
#include "zelaudiodsp/loudness/TruePeakResampler.h"
#include "zelaudiofilters/metering/LoudnessHistogram.h"
#include "zelaudiofilters/metering/LoudnessMeterProxy.h"

namespace zelaudiofilters {
namespace {

using testing::AppendSine;
using testing::Bytes;
using testing::ChunkOf;
using testing::MeterRig;
using testing::Planes;
using testing::PutF32;
using testing::PutU32;
using testing::Saved;

// Given as a channel's gain, it leaves that channel silent.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// One gain in dB per channel, added to the level of the segment.
const std::vector<double> kStereo = {0.0, 0.0};

class LoudnessMeterTest : public ::testing::Test {
protected:
    // Makes the test's own thread the main thread for the host code; the tests also run the
    // main-thread messages from it.
    void SetUp() override { zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id()); }
};

// ---- The measurement against the EBU test cases ----

struct IntegratedCase {
    const char* name;
    std::vector<std::pair<double, double>> segments;  // seconds, level dBFS (stereo sine, 1 kHz)
    // Integrated loudness in the Tech 3341 test, but a loudness range in the Tech 3342 test, which
    // reuses the struct.
    double expected;
};

TEST_F(LoudnessMeterTest, EbuTech3341IntegratedLoudness)
{
    // Cases 3 and 4 need the gates. In case 3 the ungated mean is about -24.2, so the relative
    // gate, 10 below it, lies near -34.2 and drops the -36 parts. The -72 parts of case 4 are
    // under the absolute gate of -70. In case 5 everything counts: 40 s at -26 and 20.1 s at -20
    // average to -23.0.
    const IntegratedCase cases[] = {
        {"case 1", {{20, -23}}, -23.0},
        {"case 2", {{20, -33}}, -33.0},
        {"case 3", {{10, -36}, {60, -23}, {10, -36}}, -23.0},
        {"case 4", {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
        {"case 5", {{20, -26}, {20.1, -20}, {20, -26}}, -23.0},
    };
    for (const auto& c : cases) {
        Planes planes(2);
        for (const auto& [seconds, level] : c.segments) AppendSine(planes, 48000, seconds, level, kStereo);
        MeterRig rig(48000.0f, 4096, zelmediatypes::CreateStereoChannelLayout());
        rig.Run(planes);
        EXPECT_TRUE(rig.meter->IsIntegratedLoudnessValid()) << c.name;
        EXPECT_NEAR(rig.meter->GetIntegratedLoudness(), c.expected, 0.1) << c.name;
    }

    // Case 6: five channels (the LFE of the 5.1 layout silent): L, R -28, C -24, Ls, Rs -30.
    Planes surround(6);
    // The powers add up to 2 * 10^-2.8 + 10^-2.4 + 2 * 1.41 * 10^-3 = 0.00997, or -20.01 dB. A
    // sine's mean square lies 3.01 dB below its peak level, which gives -23.02.
    AppendSine(surround, 48000, 20, 0.0, {-28.0, -28.0, -24.0, kNaN, -30.0, -30.0});
    MeterRig rig51(48000.0f, 4096, zelmediatypes::Create51ChannelLayout());
    rig51.Run(surround);
    EXPECT_NEAR(rig51.meter->GetIntegratedLoudness(), -23.0, 0.1) << "case 6";

    // Case 9: bursts of 1.34 s at -20 dBFS and 1.66 s at -30 dBFS: every full 3 s window reads
    // -23, and so does the whole.
    Planes bursts(2);
    // One burst pair lasts exactly 3 s, so each full window holds 1.34 s of loud and 1.66 s of
    // quiet sine wherever it starts: (1.34 * 0.01 + 1.66 * 0.001) / 3 = 0.00502, or -22.99.
    for (int k = 0; k < 5; ++k) {
        AppendSine(bursts, 48000, 1.34, -20, kStereo);
        AppendSine(bursts, 48000, 1.66, -30, kStereo);
    }
    MeterRig rig9(48000.0f, 4800, zelmediatypes::CreateStereoChannelLayout());
    // Both start beyond the expected readings, so the first valid reading replaces them.
    float lowest = 0.0f, highest = -100.0f;
    rig9.Run(bursts, 4800, [&](std::size_t) {
        if (!rig9.meter->IsShortTermLoudnessValid()) return;
        lowest = std::min(lowest, rig9.meter->GetShortTermLoudness());
        highest = std::max(highest, rig9.meter->GetShortTermLoudness());
    });
    EXPECT_NEAR(lowest, -23.0f, 0.1f) << "case 9";
    EXPECT_NEAR(highest, -23.0f, 0.1f) << "case 9";
    EXPECT_NEAR(rig9.meter->GetIntegratedLoudness(), -23.0, 0.1) << "case 9";
    EXPECT_NEAR(rig9.meter->GetMaxShortTermLoudness(), highest, 1e-6f);
}

TEST_F(LoudnessMeterTest, EbuTech3342LoudnessRange)
{
    // Case 4 depends on the range's own gate, 20 below the mean. The mean is about -26.7, so the
    // gate lies near -46.7, the -50 parts drop out, and -35 to -20 leaves 15.
    const IntegratedCase cases[] = {
        {"case 1", {{20, -20}, {20, -30}}, 10.0},
        {"case 2", {{20, -20}, {20, -15}}, 5.0},
        {"case 3", {{20, -40}, {20, -20}}, 20.0},
        {"case 4", {{20, -50}, {20, -35}, {20, -20}, {20, -35}, {20, -50}}, 15.0},
    };
    for (const auto& c : cases) {
        Planes planes(2);
        for (const auto& [seconds, level] : c.segments) AppendSine(planes, 48000, seconds, level, kStereo);
        MeterRig rig(48000.0f, 8192, zelmediatypes::CreateStereoChannelLayout());
        rig.Run(planes);
        EXPECT_TRUE(rig.meter->IsLoudnessRangeValid()) << c.name;
        EXPECT_NEAR(rig.meter->GetLoudnessRange(), c.expected, 1.0) << c.name;
    }
}

TEST_F(LoudnessMeterTest, TruePeakOfSinesBetweenTheSamples)
{
    // -6 dBFS sines whose samples miss the peak: fs/4 at 0 and 45 degrees, fs/6 at 60, fs/8 at 67.5.
    const struct {
        double divisor, phase;
    } cases[] = {{4, 0}, {4, 45}, {6, 60}, {8, 67.5}};
    // For fs/4 at 45 degrees each sample has the magnitude 0.707 of the peak. The largest sample
    // would read about -9.0, well under the lower limit of -6.4, so the value between the samples
    // has to be found.
    for (const auto& c : cases) {
        Planes planes(2);
        AppendSine(planes, 48000, 1.0, -6.0, kStereo, 48000.0 / c.divisor, c.phase);
        MeterRig rig(48000.0f, 1024, zelmediatypes::CreateStereoChannelLayout());
        // The abrupt start rings as any band-limited reconstruction of it does: the steady
        // sine is read from the fifth block on.
        rig.Run(planes, 1024, [&](std::size_t done) {
            // The read discards the peak of the first four blocks, so the final reading covers
            // only what came after them.
            if (done == 4096) (void)rig.meter->GetTruePeak();
        });
        const float peak = rig.meter->GetTruePeak();
        EXPECT_LE(peak, -6.0f + 0.2f) << c.divisor << " " << c.phase;
        EXPECT_GE(peak, -6.0f - 0.4f) << c.divisor << " " << c.phase;
        EXPECT_EQ(rig.meter->GetTruePeak(), LoudnessMeter::kMinusInfDB);  // read and restarted
    }
}

TEST_F(LoudnessMeterTest, FullScaleSineInOneFrontChannelAndTheSurroundWeights)
{
    // Gains are in the order L, R, C, LFE, Ls, Rs. A full-scale sine in one channel has a mean
    // square of 0.5, which is -3.01 dB, and the surround weight adds 10 * log10(1.41), about 1.49.
    // With nothing but the LFE playing, the reading stays at -300.
    const struct {
        std::vector<double> gains;
        double expected;
    } cases[] = {
        {{0.0, kNaN, kNaN, kNaN, kNaN, kNaN}, -3.01},             // L alone
        {{kNaN, kNaN, 0.0, kNaN, kNaN, kNaN}, -3.01},             // C alone
        {{kNaN, kNaN, kNaN, 0.0, kNaN, kNaN}, -300.0},            // the LFE counts for nothing
        {{kNaN, kNaN, kNaN, kNaN, 0.0, kNaN}, -3.01 + 1.4905},    // Ls weighted 1.41
    };
    for (const auto& c : cases) {
        Planes planes(6);
        AppendSine(planes, 48000, 5.0, 0.0, c.gains, 997.0);
        MeterRig rig(48000.0f, 2048, zelmediatypes::Create51ChannelLayout());
        rig.Run(planes);
        EXPECT_NEAR(rig.meter->GetIntegratedLoudness(), c.expected, 0.02) << c.expected;
        EXPECT_NEAR(rig.meter->GetTruePeak(), 0.0f, 0.05f);  // the LFE counts for the true peak
    }
}

TEST_F(LoudnessMeterTest, ReadingsBuildUpHopByHop)
{
    // 44.1 kHz: hops of 4410 samples; blocks of 441 complete one every tenth block.
    MeterRig rig(44100.0f, 441, zelmediatypes::CreateStereoChannelLayout());
    LoudnessMeter& m = *rig.meter;
    Planes loud(2), quiet(2);
    AppendSine(loud, 44100, 1.0, -10.0, kStereo);
    AppendSine(quiet, 44100, 10.0, -30.0, kStereo);
    std::vector<float> momentary;
    std::uint32_t lastCount = m.GetMeterChangeCount();
    int blocks = 0;
    rig.Run(loud, 441, [&](std::size_t done) {
        ++blocks;
        const std::uint32_t count = m.GetMeterChangeCount();
        // The count goes up by one for each block, and by one more in the block that completes a
        // hop.
        EXPECT_EQ(count - lastCount, done % 4410 == 0 ? 2u : 1u);
        lastCount = count;
        if (done % 4410 == 0) momentary.push_back(m.GetMomentaryLoudness());
        // Integrated loudness turns valid with the fourth hop, that is with the first full 400 ms
        // window.
        if (done == 3 * 4410) { EXPECT_FALSE(m.IsIntegratedLoudnessValid()); }
        if (done == 4 * 4410) { EXPECT_TRUE(m.IsIntegratedLoudnessValid()); }
    });
    ASSERT_EQ(momentary.size(), 10u);
    // The early reading averages just the hops present. Spreading the first hop over a whole
    // window of four would read about -16 instead.
    EXPECT_NEAR(momentary[0], -10.0f, 0.05f);  // the first hop alone
    EXPECT_FALSE(m.IsShortTermLoudnessValid());
    // Before the first full 3 s window the maximum short-term loudness stays unset.
    EXPECT_EQ(m.GetMaxShortTermLoudness(), LoudnessMeter::kMinusInfDB);
    // Goes on with the same meter, so the second of loud tone is still in the window when
    // short-term loudness first becomes valid.
    rig.Run(quiet, 441);
    EXPECT_TRUE(m.IsShortTermLoudnessValid());
    EXPECT_NEAR(m.GetShortTermLoudness(), -30.0f, 0.05f);
    EXPECT_GT(m.GetMaxShortTermLoudness(), -30.0f);
    // The first full window holds 1 s at -10 and 2 s at -30: (0.1 + 2 * 0.001) / 3 = 0.034, or
    // -14.7.
    EXPECT_LT(m.GetMaxShortTermLoudness(), -14.0f);  // 1 s of -10 in a 3 s window at most

    // Resume with nothing changed keeps the readings; a new rate resets them.
    const float integrated = m.GetIntegratedLoudness();
    m.Suspend();
    m.Resume();
    EXPECT_EQ(m.GetIntegratedLoudness(), integrated);
    const std::uint32_t count = m.GetMeterChangeCount();
    m.Suspend();
    // The new rate is set while the meter is suspended and shows its effect after Resume.
    m.SetSampleRate(48000.0f);
    m.Resume();
    EXPECT_EQ(m.GetIntegratedLoudness(), LoudnessMeter::kMinusInfDB);
    EXPECT_FALSE(m.IsIntegratedLoudnessValid());
    // Clearing the readings does not advance the change count, so a poller that watches the count
    // alone sees no change here.
    EXPECT_EQ(m.GetMeterChangeCount(), count);
}

TEST_F(LoudnessMeterTest, SilenceLowRatesAndOversizedBlocks)
{
    MeterRig silent(48000.0f, 512, zelmediatypes::CreateStereoChannelLayout());
    Planes zeros(2, std::vector<float>(48000, 0.0f));
    silent.Run(zeros, 512);
    EXPECT_EQ(silent.meter->GetMomentaryLoudness(), LoudnessMeter::kMinusInfDB);
    EXPECT_EQ(silent.meter->GetShortTermLoudness(), LoudnessMeter::kMinusInfDB);
    EXPECT_EQ(silent.meter->GetIntegratedLoudness(), LoudnessMeter::kMinusInfDB);
    // Validity depends on how much audio was measured, not on its level: after one second of zeros
    // the result is valid and still minus infinity.
    EXPECT_TRUE(silent.meter->IsIntegratedLoudnessValid());
    EXPECT_FALSE(silent.meter->IsLoudnessRangeValid());
    EXPECT_EQ(silent.meter->GetTruePeak(), LoudnessMeter::kMinusInfDB);

    // A rate below 10 Hz has no hop: audio passes, nothing loops.
    MeterRig slow(5.0f, 64, zelmediatypes::CreateStereoChannelLayout());
    Planes some(2);
    AppendSine(some, 5.0, 100.0, -10.0, kStereo, 1.0);
    slow.Run(some, 64);
    EXPECT_EQ(slow.meter->GetMomentaryLoudness(), LoudnessMeter::kMinusInfDB);

    // A block larger than configured is measured in pieces, exactly as the pieces would be.
    Planes tone(2);
    AppendSine(tone, 48000, 2.0, -20.0, kStereo);
    MeterRig big(48000.0f, 1000, zelmediatypes::CreateStereoChannelLayout()), pieces(48000.0f, 1000,
                                                                                    zelmediatypes::CreateStereoChannelLayout());
    // 30000 is a multiple of 1000, so both meters see the same piece boundaries and the readings
    // can be compared for equality, without a tolerance.
    big.Run(tone, 30000);
    pieces.Run(tone, 1000);
    EXPECT_EQ(big.meter->GetMomentaryLoudness(), pieces.meter->GetMomentaryLoudness());
    EXPECT_EQ(big.meter->GetIntegratedLoudness(), pieces.meter->GetIntegratedLoudness());
    EXPECT_NEAR(big.meter->GetIntegratedLoudness(), -20.0f, 0.05f);

    // Audio comes out bit for bit, silent flags included.
    MeterRig pass(48000.0f, 256, zelmediatypes::Create51ChannelLayout());
    Planes in(6);
    // Each channel gets its own level, so swapped channels would show in the comparison.
    AppendSine(in, 48000, 0.01, -3.0, {0, 1, 2, 3, 4, 5});
    std::vector<float*> ip, op;
    // The output starts out filled with 7, so samples that are never written cannot pass for
    // copied ones.
    Planes out(6, std::vector<float>(in[0].size(), 7.0f));
    for (std::size_t c = 0; c < 6; ++c) ip.push_back(in[c].data()), op.push_back(out[c].data());
    SilenceFlags flags, outFlags;
    // Channel 2 is flagged but carries a sine, and the comparison below expects those samples in
    // the output too. The 480 frames also exceed the configured block of 256.
    flags.Set(2);
    pass.meter->Process(ip.data(), op.data(), static_cast<int>(in[0].size()), flags, outFlags);
    EXPECT_EQ(out, in);
    EXPECT_EQ(outFlags, flags);
}

TEST_F(LoudnessMeterTest, SilentFlaggedChannelAddsZerosAndKeepsItsFilterState)
{
    // A channel flagged silent counts as zeros: a tone on L only, with R carrying the same tone
    // but flagged, reads as L alone.
    Planes planes(2);
    AppendSine(planes, 48000, 3.0, -20.0, kStereo);
    MeterRig rig(48000.0f, 4800, zelmediatypes::CreateStereoChannelLayout());
    std::vector<float*> in = {planes[0].data(), planes[1].data()};
    Planes out(2, std::vector<float>(4800));
    std::vector<float*> op = {out[0].data(), out[1].data()};
    SilenceFlags flags, outFlags;
    flags.Set(1);
    // The 3 s are 144000 frames, exactly 30 blocks. The length must stay a multiple of 4800,
    // because each call takes a full block.
    for (std::size_t done = 0; done < planes[0].size(); done += 4800) {
        std::vector<float*> i = {in[0] + done, in[1] + done};
        rig.meter->Process(i.data(), op.data(), 4800, flags, outFlags);
    }
    // Both channels together would read -20; one of two equal channels has half the power, which
    // is 3.01 dB less.
    EXPECT_NEAR(rig.meter->GetMomentaryLoudness(), -23.01f, 0.05f);
}

// ---- The gating histogram ----

TEST(LoudnessHistogram, GatedLoudnessAndRangeOfKnownValues)
{
    LoudnessHistogram h;
    float range = 0.0f;
    // An empty histogram answers -300 instead of taking the logarithm of zero.
    EXPECT_EQ(h.GetUngatedLoudness(), -300.0f);
    EXPECT_EQ(h.GetGatedLoudness(-10.0f), -300.0f);
    EXPECT_FALSE(h.GetLoudnessRange(-20.0f, range));
    h.AddLoudness(-20.0f);
    EXPECT_FALSE(h.GetLoudnessRange(-20.0f, range));  // one value
    h.AddLoudness(-10.0f);
    // The average is taken over powers, not decibels: (0.01 + 0.1) / 2 = 0.055, or -12.596. The
    // gate at about -22.6 keeps both values, so gated and ungated loudness agree.
    EXPECT_NEAR(h.GetUngatedLoudness(), -12.596f, 1e-3f);
    EXPECT_NEAR(h.GetGatedLoudness(-10.0f), h.GetUngatedLoudness(), 1.2e-6f * 20);
    const float gated = h.GetGatedLoudness(-10.0f);
    // The third value pulls the ungated mean down to -14.353 and the gate to about -24.4. The new
    // value lies under that gate, so the gated loudness stays as it was.
    h.AddLoudness(-40.0f);
    EXPECT_NEAR(h.GetUngatedLoudness(), -14.353f, 1e-3f);
    EXPECT_FLOAT_EQ(h.GetGatedLoudness(-10.0f), gated);

    LoudnessHistogram ramp;
    // The mean power of these 31 values is about -8.05, so the gate near -28.05 drops -30 and -29.
    // Of the 29 left, the 10 % point is -25 and the 95 % point is -1, which are 24 apart.
    for (int l = -30; l <= 0; ++l) ramp.AddLoudness(static_cast<float>(l));
    ASSERT_TRUE(ramp.GetLoudnessRange(-20.0f, range));
    EXPECT_NEAR(range, 24.0f, 1e-3f);
    LoudnessHistogram wide;
    // The mean is about 7.1 and the gate about -12.9, so 65 of the 160 values, from -12.5 up, take
    // part in the range.
    for (int k = 0; k < 160; ++k) wide.AddLoudness(-60.0f + 0.5f * static_cast<float>(k));
    ASSERT_TRUE(wide.GetLoudnessRange(-20.0f, range));
    EXPECT_NEAR(range, 27.0f, 1e-3f);
    LoudnessHistogram two;
    two.AddLoudness(-23.0f);
    two.AddLoudness(-23.0f);
    // Two equal values: the highest bin is the gate's bin only when the gate lands on it.
    EXPECT_EQ(two.GetLoudnessRange(-20.0f, range), true);
    EXPECT_EQ(range, 0.0f);

    // Levels beyond the table go to its end bins. NaN needs its own answer, since converting it to
    // an integer is undefined in C++.
    EXPECT_EQ(LoudnessHistogram::BinOf(45.0f), 11099u);
    EXPECT_EQ(LoudnessHistogram::BinOf(-80.0f), 0u);
    EXPECT_EQ(LoudnessHistogram::BinOf(std::nanf("")), 0u);
}

// ---- The DSP pieces ----

TEST(Itu1770, CoefficientsAt48kHzAreTheRecommendationsAndHoldAtOtherRates)
{
    const auto pre = dsp::Itu1770::CalculatePrefilterCoefficients(48000.0);
    EXPECT_NEAR(pre.b0, 1.53512485958697, 1e-9);
    EXPECT_NEAR(pre.b1, -2.69169618940638, 1e-9);
    EXPECT_NEAR(pre.b2, 1.19839281085285, 1e-9);
    EXPECT_NEAR(pre.a1, -1.69065929318241, 1e-9);
    EXPECT_NEAR(pre.a2, 0.73248077421585, 1e-9);
    const auto rlb = dsp::Itu1770::CalculateRLBfilterCoefficients(48000.0);
    EXPECT_EQ(rlb.b0, 1.0);
    EXPECT_EQ(rlb.b1, -2.0);
    EXPECT_EQ(rlb.b2, 1.0);
    EXPECT_NEAR(rlb.a1, -1.99004745483398, 1e-9);
    EXPECT_NEAR(rlb.a2, 0.99007225036621, 1e-9);
    // Unusable rates give a filter that passes the signal through instead of NaN coefficients. NaN
    // compares false with everything, so a plain "rate is too low" test would let it through.
    for (double bad : {0.0, -1.0, 1000.0, std::nan("")}) {
        const auto c = dsp::Itu1770::CalculatePrefilterCoefficients(bad);
        EXPECT_EQ(c.b0, 1.0);
        EXPECT_EQ(c.a1, 0.0);
    }
}

TEST(TruePeakResampler, FactorsAndAFlatPassband)
{
    // The factor falls as the rate rises, which keeps the oversampled rate near 192 kHz: 4 * 44100
    // = 176400 and 2 * 96000 = 192000.
    EXPECT_EQ(dsp::GetTruePeakOversampleFactor(44100), 4u);
    EXPECT_EQ(dsp::GetTruePeakOversampleFactor(96000), 2u);
    EXPECT_EQ(dsp::GetTruePeakOversampleFactor(192000), 1u);
    // Phase 0 repeats the input delayed by kTapsPerPhase / 2 - 1; a sine up to a quarter of the
    // rate keeps its amplitude between the samples within 0.05 dB, at 0.4 x the rate within 0.5 dB.
    for (double f : {0.01, 0.1, 0.25, 0.4}) {
        dsp::TruePeakResampler r;
        r.Init(1000, 48000);
        // At 48 kHz the factor is 4, so the output is four times as long, and the output offset
        // below is done * 4.
        std::vector<float> x(4000), y(16000);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(i)));
        for (std::size_t done = 0; done < x.size(); done += 1000) r.Process(x.data() + done, y.data() + done * 4, 1000);
        const std::size_t delay = dsp::TruePeakResampler::kTapsPerPhase / 2 - 1;
        // Every fourth output sample belongs to phase 0. Starting at input sample 100 keeps i -
        // delay inside the input and away from the start of the sine.
        for (std::size_t i = 100; i < 200; ++i) ASSERT_FLOAT_EQ(y[i * 4], x[i - delay]);
        float peak = 0.0f;
        // Output index 400 is input sample 100, so the ringing of the abrupt start stays out of
        // the peak.
        for (std::size_t i = 400; i < y.size(); ++i) peak = std::max(peak, std::fabs(y[i]));
        EXPECT_NEAR(20.0 * std::log10(peak), 0.0, f > 0.3 ? 0.5 : 0.05) << f;
    }
}

// ---- The effect shell ----

TEST_F(LoudnessMeterTest, ParametersPresetsAndTheChunk)
{
    auto meter = std::make_shared<LoudnessMeter>();
    // Parameters are stored normalized; this converts the current value back to its plain unit for
    // comparison.
    const auto plain = [&](int i) { return meter->GetParameterInfo(i)->FromNormalized(meter->GetParameter(i)); };
    EXPECT_NEAR(plain(0), -23.0f, 1e-4f);
    EXPECT_NEAR(plain(2), 1.0f, 1e-6f);
    // Valid indices are 0 to 9, and one past the end answers 0.
    EXPECT_EQ(meter->GetParameter(10), 0.0f);
    EXPECT_EQ(meter->GetFactoryPresetName(13), L"Netflix");
    EXPECT_EQ(meter->GetFactoryPresetName(14), L"");
    meter->SetFactoryPreset(13);
    EXPECT_NEAR(plain(0), -27.0f, 1e-4f);
    EXPECT_NEAR(plain(1), -2.0f, 1e-4f);
    EXPECT_NEAR(plain(4), -30.0f, 1e-4f);
    // Preset 13 is the last one. Selecting 14 is ignored, so the values of 13 stay.
    meter->SetFactoryPreset(14);
    EXPECT_NEAR(plain(0), -27.0f, 1e-4f);
    EXPECT_TRUE(meter->ValidatePresetVersion(1.0f));
    EXPECT_FALSE(meter->ValidatePresetVersion(1.01f));

    const Bytes bytes = Saved(*meter);
    // A head of 8 bytes, a count of 4 bytes and 40 bytes for the ten parameters. The count field
    // holds 5 although ten values are restored, so it must not be taken for the number of
    // parameters.
    ASSERT_EQ(bytes.size(), 52u);
    const Bytes head = {0x03, 0x20, 'l', 'e', 'm', 'r', 'o', 'G', 5, 0, 0, 0};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
    auto other = std::make_shared<LoudnessMeter>();
    ASSERT_TRUE(other->LoadChunkData(ChunkOf(bytes)));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(other->GetParameter(i), meter->GetParameter(i)) << i;

    // Count 10 refused; a DeHummer chunk (same code byte, count 6) refused; nothing applied.
    Bytes ten(bytes.begin(), bytes.end()), hummer(head.begin(), head.begin() + 8);
    // Overwrites the low byte of the count and leaves the rest of the chunk intact, so the count
    // alone is the cause of the refusal.
    ten[8] = 10;
    PutU32(hummer, 6);
    for (int i = 0; i < 6; ++i) PutF32(hummer, 0.5f);
    auto fresh = std::make_shared<LoudnessMeter>();
    EXPECT_FALSE(fresh->LoadChunkData(ChunkOf(ten)));
    EXPECT_FALSE(fresh->LoadChunkData(ChunkOf(hummer)));
    EXPECT_NEAR(fresh->GetParameterInfo(0)->FromNormalized(fresh->GetParameter(0)), -23.0f, 1e-4f);
}

TEST_F(LoudnessMeterTest, BusRequests)
{
    zelaudiofilterhost::RecordingHost host;
    auto meter = std::make_shared<LoudnessMeter>();
    // The host is attached before the first request, so that it can count the change notices.
    host.Attach(meter);
    const auto bus = [](std::size_t n) {
        return AudioBusDescription(L"b", zelmediatypes::CreateMultichannelLayout(n), AudioBusDescription::kMain);
    };
    meter->RequestBusConfiguration({bus(4)}, {bus(4)});
    // Four channels are not accepted, and the meter keeps its two.
    EXPECT_EQ(meter->GetNumberOfInputChannels(), 2);
    meter->RequestBusConfiguration({bus(6)}, {bus(6)});
    EXPECT_EQ(meter->GetInputBuses()[0].GetLayout(), zelmediatypes::Create51ChannelLayout());
    const int notices = host.busConfigurationChanged.load();
    meter->RequestBusConfiguration({bus(6)}, {bus(6)});
    EXPECT_EQ(host.busConfigurationChanged.load(), notices);  // nothing changed
    // Unequal counts are refused: the buses stay and nothing is announced.
    meter->RequestBusConfiguration({bus(2)}, {bus(1)});
    EXPECT_EQ(meter->GetNumberOfInputChannels(), 6);
    EXPECT_EQ(host.busConfigurationChanged.load(), notices);
    // A request without an input bus is refused as well and leaves the six channels in place.
    meter->RequestBusConfiguration({}, {bus(2)});
    EXPECT_EQ(meter->GetNumberOfOutputChannels(), 6);
    meter->RequestIOConfiguration({zelmediatypes::CreateStereoChannelLayout()}, {zelmediatypes::CreateMonoChannelLayout()});
    EXPECT_EQ(meter->GetNumberOfInputChannels(), 6);

    LoudnessMeterProxy proxy;
    // Asked for eight channels, the proxy still reports six.
    proxy.RequestBusConfiguration({bus(8)}, {bus(8)});
    EXPECT_EQ(proxy.GetNumberOfInputChannels(), 6);
    PresetData settings;
    settings.SetPresetType(PresetData::kChunk);
    // These three bytes are no valid meter chunk. The proxy stores and returns them as they are,
    // without reading them as parameters.
    const std::uint8_t data[] = {1, 2, 3};
    settings.SetChunkData(data, 3);
    EXPECT_TRUE(proxy.LoadSettings(settings));
    PresetData back;
    EXPECT_TRUE(proxy.SaveSettings(back));
    EXPECT_EQ(back.GetChunkData(), settings.GetChunkData());
}

TEST_F(LoudnessMeterTest, ValueAndResetMessages)
{
    MeterRig rig(48000.0f, 4800, zelmediatypes::CreateStereoChannelLayout());
    // The message is given a plain pointer to the meter, which rig keeps alive for the whole test.
    auto message = std::make_shared<LoudnessMeterMessage>(rig.meter.get());
    int fired = 0;
    auto connection = message->ConnectMeterDataChanged([&] { ++fired; });
    rig.meter->Post(message);
    Planes tone(2);
    AppendSine(tone, 48000, 1.0, -20.0, kStereo);
    std::vector<float> seenTruePeaks;
    rig.Run(tone, 4800, [&](std::size_t) {
        // The order matters: the process step takes the values from the meter, and the main step
        // then notifies the listener, who finds them in the message.
        rig.host.RunProcessThreadMessages();  // copies: the meter changed with the block
        rig.host.RunMainThreadMessages();     // fires
        seenTruePeaks.push_back(message->GetLoudnessMeterValues().truePeak);
    });
    // Posted once but fired for each of the ten blocks, so the message queues itself again while a
    // listener is connected.
    EXPECT_EQ(fired, 10);
    EXPECT_NEAR(seenTruePeaks.back(), -20.0f, 0.05f);
    EXPECT_NEAR(message->GetLoudnessMeterValues().momentary, -20.0f, 0.05f);
    EXPECT_EQ(rig.meter->GetTruePeak(), LoudnessMeter::kMinusInfDB);  // the copy restarted it
    connection.disconnect();
    rig.host.RunProcessThreadMessages();
    rig.host.RunMainThreadMessages();
    // With the listener gone, one more pass through both queues leaves the message in neither.
    EXPECT_EQ(rig.host.GetPendingProcessMessageCount() + rig.host.GetPendingMainMessageCount(), 0u);

    auto reset = std::make_shared<LoudnessMeterResetMessage>(rig.meter.get());
    bool completed = false;
    auto c2 = reset->ConnectResetCompleted([&] { completed = true; });
    rig.meter->Post(reset);
    rig.host.RunProcessThreadMessages();
    // The process step has already cleared the readings, but the listener hears of it only when
    // the main step runs.
    EXPECT_EQ(rig.meter->GetMomentaryLoudness(), LoudnessMeter::kMinusInfDB);
    EXPECT_FALSE(completed);
    rig.host.RunMainThreadMessages();
    EXPECT_TRUE(completed);
}

}  // namespace
}  // namespace zelaudiofilters
