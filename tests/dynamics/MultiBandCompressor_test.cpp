/*
 * Tests a four-band compressor at two levels. The first tests feed single bands straight into the
 * processor and compare the output with closed formulas or a reference loop. The fixture tests
 * then run the whole effect through a recording host, where presets, chunks and parameter writes
 * made while the effect is running wait in a message queue until the test delivers them. Latency
 * links the two levels: samples are compared with input shifted by the delay that the component or
 * the effect reports.
 */
#include "zelaudiofilters/dynamics/MultiBandCompressor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "support/ChunkBytes.h"
#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters {
namespace {

using Planes = std::vector<std::vector<float>>;
using testing::Bytes;
using testing::ChunkOf;
using testing::PutF32;
using testing::PutU32;

// The fixed seed makes a run repeatable, but the standard leaves the exact output of
// uniform_real_distribution to the library. Compare results with the generated input, not with
// stored numbers.
std::vector<float> Noise(std::size_t n, float scale, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-scale, scale);
    std::vector<float> v(n);
    for (auto& x : v) x = u(rng);
    return v;
}

// Compresses band b of the planes in blocks of the given size.
Planes Compress(MultiBandCompressorDSP& dsp, unsigned band, Planes planes, std::size_t block = 256)
{
    // The planes are a by-value copy processed in place, so callers keep their input for
    // comparison. The last block takes what is left: 5000 samples in blocks of 256 give 19 full
    // blocks and one of 136. All planes must be as long as the first, and a block size of 0 would
    // loop forever.
    for (std::size_t done = 0; done < planes[0].size();) {
        const std::size_t n = std::min(block, planes[0].size() - done);
        std::vector<float*> p;
        for (auto& plane : planes) p.push_back(plane.data() + done);
        dsp.ProcessBand(band, static_cast<unsigned>(n), p.data());
        done += n;
    }
    return planes;
}

TEST(MultiBandCompressorDSPTest, LatencyIsOneMillisecondLessOneSample)
{
    // One millisecond is 44, 48 or 96 whole samples at these rates, and the latency is one less.
    // Ratio 1 keeps the gain at exactly 1, so a single impulse can be checked with ASSERT_EQ.
    // Blocks of 64 make the 95-sample delay span a block boundary.
    for (auto [rate, latency] : {std::pair{44100.0f, 43u}, std::pair{48000.0f, 47u}, std::pair{96000.0f, 95u}}) {
        MultiBandCompressorDSP dsp(rate, 1, 512);
        EXPECT_EQ(dsp.GetLatency(), latency);
        dsp.SetRatio(0, 1.0f);
        Planes in = {std::vector<float>(300, 0.0f)};
        in[0][0] = 0.75f;
        const auto out = Compress(dsp, 0, in, 64);
        for (std::size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], i == latency ? 0.75f : 0.0f) << i;
    }
}

TEST(MultiBandCompressorDSPTest, RatioOneLeavesTheGainAtOneAtAnyLevel)
{
    MultiBandCompressorDSP dsp(44100.0f, 1, 1024);
    dsp.SetThreshold(1, -60.0f);
    dsp.SetRatio(1, 1.0f);
    // Noise of up to 4.0 lies far above the -60 dB threshold of 0.001, so the detector sees a
    // large overshoot and still has to yield a gain of exactly 1.
    const Planes in = {Noise(5000, 4.0f, 1)};
    const auto out = Compress(dsp, 1, in);
    for (std::size_t i = 43; i < 5000; ++i) ASSERT_EQ(out[0][i], in[0][i - 43]) << i;
    EXPECT_EQ(dsp.GetGainReduction(1), 1.0f);
}

// A steady level above the threshold settles at the static gain (level / threshold)^(1/ratio - 1),
// and the band's make-up and the output gain multiply it.
TEST(MultiBandCompressorDSPTest, SteadyLevelSettlesAtTheStaticGain)
{
    MultiBandCompressorDSP dsp(48000.0f, 1, 1024);
    dsp.SetThreshold(2, -20.0f);
    dsp.SetRatio(2, 4.0f);
    dsp.SetAttack(2, 1.0f);
    dsp.SetRelease(2, 50.0f);
    dsp.SetGain(2, 6.0f);
    dsp.SetOutputGain(-6.0f);
    const Planes in = {std::vector<float>(48000, 0.5f)};
    const auto out = Compress(dsp, 2, in);
    // The threshold of -20 dB is 0.1, so the level is 5 times above it and the gain is 5^-0.75,
    // about 0.299. The +6 dB make-up and the -6 dB output gain cancel, which is why neither
    // appears in the formula. One second of input is 1000 attack times, long enough to settle.
    const double expected = std::pow(0.5 / 0.1, 0.25 - 1.0);
    EXPECT_NEAR(out[0].back() / 0.5, expected, 2e-3);
    EXPECT_LT(dsp.GetGainReduction(2), expected + 1e-3);
    EXPECT_EQ(dsp.GetGainReduction(2), 1.0f) << "the reading restarts";

    // Bypassed: the detector still runs and reports, only the output gain is applied.
    dsp.SetBypass(2, true);
    const auto bypassed = Compress(dsp, 2, in);
    EXPECT_NEAR(bypassed[0].back(), 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-6f);
    EXPECT_LT(dsp.GetGainReduction(2), 0.5f);
}

// The gain computer against a sample-by-sample reference of its law: peak envelope with a
// 50 ms fall to 3 %, powf static gain, the two smoothing stages, then the delayed band.
TEST(MultiBandCompressorDSPTest, GainFollowsTheReferenceLawThroughPeaksAndDecays)
{
    const float fs = 48000.0f, attack = 1.0f, release = 50.0f, ratio = 4.0f, thresholdDB = -30.0f;
    MultiBandCompressorDSP dsp(fs, 1, 1024);
    dsp.SetThreshold(0, thresholdDB);
    dsp.SetRatio(0, ratio);
    dsp.SetAttack(0, attack);
    dsp.SetRelease(0, release);
    std::vector<float> x(24000, 0.0f);
    const auto noise = Noise(24000, 0.8f, 9);
    // Stretches of 3000 samples (62.5 ms) alternate between full noise and noise 40 dB lower. From
    // a peak near 0.8 the envelope needs about 46 ms to fall below the threshold of 0.0316, so
    // each quiet stretch covers both the held reduction and the start of the release.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i / 3000) % 2 == 0 ? noise[i] : noise[i] * 0.01f;
    const auto out = Compress(dsp, 0, {x}, 300);

    // The factor is ln(10)/20, which turns dB into a linear level: -30 dB gives 0.0316.
    const float thr = std::exp(thresholdDB * 0.115129255f);
    // 50 ms are 2400 samples, so the factor per sample is 0.03^(1/2400), about 0.99854.
    const float fall = static_cast<float>(std::pow(0.03, 1.0 / (0.05 * fs)));
    // Dividing by half the sample rate makes the time constant half the nominal time: an attack of
    // 1 ms gives exp(-1/24), about 0.959, and a release of 50 ms gives exp(-1/1200). The second
    // stage uses half the attack time, so k is 1 - exp(-1/12), about 0.08.
    const float a = std::exp(-1000.0f / attack / (0.5f * fs)), r = std::exp(-1000.0f / release / (0.5f * fs));
    const float k = 1.0f - std::exp(-1000.0f / (0.5f * attack) / (0.5f * fs));
    const float slope = static_cast<float>(1.0 / ratio);
    float e = 0.0f, g1 = 1.0f, g2 = 1.0f;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const float v = std::fabs(x[i]);
        // The envelope jumps to a new peak at once and otherwise decays. Below 1e-10 it snaps to
        // zero instead of shrinking on into denormal numbers.
        e = v > e ? v : (e < 1e-10f ? 0.0f : e * fall);
        const float d = std::max(1e-5f, e);
        // At 16 times the threshold and ratio 4 the gain is 16^-0.75 = 0.125; below the threshold
        // it is 1. The floor of 1e-5 on d keeps silence away from pow with a zero base.
        const float s = d >= thr ? std::pow(d / thr, slope - 1.0f) : 1.0f;
        // Attack moves towards the static gain s, but release moves towards 1 and not towards s.
        // While s holds steady below 1, g1 can therefore step just past it and be pulled back on
        // the next sample. A reference that released towards s would drift from the processor.
        g1 = g1 > s ? g1 + (s - g1) * (1.0f - a) : g1 * r + (1.0f - r);
        g2 = g2 + (g1 - g2) * k;
        // The gain of sample i meets the band delayed by 47 samples.
        const float expected = (i >= 47 ? x[i - 47] : 0.0f) * g2;
        // Here the input stays within 0.8 and the gain within 1, so the tolerance is a plain 1e-5.
        ASSERT_NEAR(out[0][i], expected, 1e-5f * std::max(1.0f, std::fabs(expected))) << i;
    }
}

TEST(MultiBandCompressorDSPTest, LevelsAreReadOnceAndNeedTheChannelCount)
{
    MultiBandCompressorDSP dsp(44100.0f, 2, 1024);
    Planes in = {std::vector<float>(100, 0.25f), std::vector<float>(100, -0.5f)};
    Compress(dsp, 0, in);
    std::vector<float> wrong(3, 7.0f), levels(2, 0.0f);
    // A vector of the wrong size is refused without being written to and without using up the
    // reading: the next call still gets the peaks. Those are absolute values, so -0.5 reads as
    // 0.5.
    EXPECT_FALSE(dsp.GetLevels(0, wrong));
    EXPECT_EQ(wrong[0], 7.0f);
    ASSERT_TRUE(dsp.GetLevels(0, levels));
    EXPECT_EQ(levels, (std::vector<float>{0.25f, 0.5f}));
    ASSERT_TRUE(dsp.GetLevels(0, levels));
    EXPECT_EQ(levels, (std::vector<float>{0.0f, 0.0f}));
}

TEST(MultiBandCompressorDSPTest, SoloMutesTheOtherBands)
{
    MultiBandCompressorDSP dsp(44100.0f, 2, 1024);
    // Asks for all four bands at once, so each step below shows the whole pattern: without a solo
    // nothing is muted, and with one or more solos exactly the other bands are.
    const auto muted = [&] {
        std::vector<bool> m;
        for (unsigned b = 0; b < 4; ++b) m.push_back(dsp.IsMutedBySolo(b));
        return m;
    };
    EXPECT_EQ(muted(), (std::vector<bool>{false, false, false, false}));
    dsp.SetSolo(1, true);
    EXPECT_EQ(muted(), (std::vector<bool>{true, false, true, true}));
    dsp.SetSolo(3, true);
    EXPECT_EQ(muted(), (std::vector<bool>{true, false, true, false}));
    dsp.SetSolo(1, false);
    dsp.SetSolo(3, false);
    EXPECT_EQ(muted(), (std::vector<bool>{false, false, false, false}));
}

TEST(MultiBandCompressorDSPTest, OnlyOddChannelsGetTheAntiDenormalOffset)
{
    MultiBandCompressorDSP dsp(44100.0f, 2, 1024);
    dsp.SetRatio(0, 1.0f);
    const Planes in = {std::vector<float>(600, 0.0f), std::vector<float>(600, 0.0f)};
    const auto out = Compress(dsp, 0, in, 100);
    for (std::size_t i = 0; i < 600; ++i) {
        ASSERT_EQ(out[0][i], 0.0f);
        // The offset flips sign every 128 samples and starts with output sample 0, not after the
        // latency. Blocks of 100 put the first flip inside the second block, so the count has to
        // carry over between calls. Ratio 1 keeps the tiny value unscaled.
        ASSERT_EQ(out[1][i], (i % 256) < 128 ? 2e-10f : -2e-10f) << i;
    }
}

// Gives each test its own resumed effect attached to a recording host. Queued changes reach the
// processing side only through RunMessages, so tests that check the components after a preset or
// chunk load call it first.
class MultiBandCompressorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
        effect->Resume();
    }
    void RunMessages()
    {
        // The process queue runs first, so anything it passes on to the main thread is handled in
        // the same call.
        host.RunProcessThreadMessages();
        host.RunMainThreadMessages();
    }
    Planes Run(const Planes& in, std::size_t block)
    {
        Planes out(in.size(), std::vector<float>(in[0].size(), 0.0f));
        for (std::size_t done = 0; done < in[0].size();) {
            const std::size_t n = std::min(block, in[0].size() - done);
            std::vector<float*> i, o;
            for (std::size_t c = 0; c < in.size(); ++c) {
                i.push_back(const_cast<float*>(in[c].data()) + done);
                o.push_back(out[c].data() + done);
            }
            // Fresh flags for each block keep one block's result from hiding in the next. The
            // input is passed as not silent even when it is all zeros.
            SilenceFlags outFlags;
            host.ProcessBlock(*effect, i.data(), o.data(), static_cast<int>(n), SilenceFlags(), outFlags);
            EXPECT_TRUE(outFlags.IsEmpty());
            done += n;
        }
        return out;
    }
    // Members are destroyed in reverse order, so the fixture lets go of the effect while the host
    // still exists.
    zelaudiofilterhost::RecordingHost host;
    std::shared_ptr<MultiBandCompressor> effect = std::make_shared<MultiBandCompressor>();
};

TEST_F(MultiBandCompressorTest, AtRatioOneTheBandsSumToTheDelayedInput)
{
    effect->SetFactoryPreset(7);  // Full Reset: ratio 1 everywhere, the maximizer at 0 dB
    RunMessages();
    const auto delay = static_cast<std::size_t>(effect->GetInitialDelay());
    // The delay adds up along the chain. The 43 samples are the band compressor's latency at 44.1
    // kHz, as tested above.
    EXPECT_EQ(delay, 43u + 221u + effect->GetCrossOver()->GetSystemDelay());
    const Planes in = {Noise(12000, 0.9f, 2), Noise(12000, 0.9f, 3)};
    const auto out = Run(in, 700);
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < in[0].size(); ++i)
            ASSERT_NEAR(out[c][i], i >= delay ? in[c][i - delay] : 0.0f, 2e-5f) << c << " " << i;
}

TEST_F(MultiBandCompressorTest, ConstructionHoldsTheProcessorValues)
{
    EXPECT_EQ(effect->GetParameterCount(), 104);
    EXPECT_EQ(effect->DoGetParameter(5), 2.0f);
    EXPECT_EQ(effect->DoGetParameter(9), 10.0f);
    EXPECT_EQ(effect->DoGetParameter(13), 100.0f);
    EXPECT_EQ(effect->DoGetParameter(33), 120.0f);
    EXPECT_EQ(effect->DoGetParameter(34), 2000.0f);
    EXPECT_EQ(effect->DoGetParameter(35), 10000.0f);
    EXPECT_EQ(effect->DoGetParameter(32), 0.0f);
    EXPECT_EQ(effect->GetNumFactoryPresets(), 19);
    EXPECT_TRUE(effect->GetFactoryPresetName(19).empty());
    EXPECT_EQ(effect->GetSpectrumMeter(4), nullptr);
    EXPECT_EQ(effect->GetSpectrumMeter(-1), nullptr);
    EXPECT_NE(effect->GetSpectrumMeter(3), nullptr);
    // The band meters accept only 0 to 3, while the global meter ignores the difference between
    // index 0 and 7.
    EXPECT_EQ(effect->GetGlobalSpectrumMeter(0), effect->GetGlobalSpectrumMeter(7));
}

TEST_F(MultiBandCompressorTest, ParametersReachTheirComponents)
{
    effect->SetDSPParameter(34, 5000.0f);
    // The new cutoff reads back at once although the crossover still holds 2000 Hz; the block run
    // below hands it over.
    EXPECT_EQ(effect->GetDSPParameter(34), 5000.0f);
    EXPECT_EQ(effect->GetCrossOver()->GetCutoff(1), 2000.0f) << "taken by the next block";
    Run({std::vector<float>(16, 0.0f), std::vector<float>(16, 0.0f)}, 16);
    EXPECT_EQ(effect->GetCrossOver()->GetCutoff(0), 120.0f);
    EXPECT_EQ(effect->GetCrossOver()->GetCutoff(1), 5000.0f);
    EXPECT_EQ(effect->GetCrossOver()->GetCutoff(2), 10000.0f);
    EXPECT_EQ(effect->GetDSPParameter(34), 5000.0f);
    // Switches turn on at exactly 0.5, and the mode parameter is cut to a whole number, so 2.9
    // becomes 2.
    effect->SetDSPParameter(24, 0.5f);
    EXPECT_TRUE(effect->Compressor().GetBypass(0));
    effect->SetDSPParameter(24, 0.49f);
    EXPECT_FALSE(effect->Compressor().GetBypass(0));
    effect->SetDSPParameter(57, 2.9f);
    EXPECT_EQ(effect->GetDSPParameter(57), 2.0f);
    effect->SetDSPParameter(19, -3.0f);
    EXPECT_EQ(effect->Compressor().GetGain(2), -3.0f);
    effect->SetDSPParameter(47, -6.0f);
    EXPECT_EQ(effect->Maximizer().GetThreshold(), -6.0f);
}

// Values without a processing side keep what was set through the timer tick's refresh.
TEST_F(MultiBandCompressorTest, ParametersWithoutAProcessingSideKeepTheirValue)
{
    effect->DoSetParameter(32, 12.0f);
    effect->DoSetParameter(101, 0.75f);
    RunMessages();
    effect->OnUITimerTick();
    EXPECT_EQ(effect->DoGetParameter(32), 12.0f);
    EXPECT_EQ(effect->DoGetParameter(101), 0.75f);
    // The value also has to be stored on the processing side, because that is where the tick
    // refreshes from.
    EXPECT_EQ(effect->GetDSPParameter(32), 12.0f);
}

TEST_F(MultiBandCompressorTest, ToyProgramSolosTheMiddleBands)
{
    effect->SetFactoryPreset(17);
    // The whole preset travels as one message. The parameter values already read as the new ones,
    // while the compressor changes only after RunMessages.
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 1u);
    EXPECT_EQ(effect->DoGetParameter(29), 1.0f);
    EXPECT_EQ(effect->DoGetParameter(30), 1.0f);
    EXPECT_EQ(effect->DoGetParameter(28), 0.0f);
    RunMessages();
    EXPECT_TRUE(effect->Compressor().IsMutedBySolo(0));
    EXPECT_FALSE(effect->Compressor().IsMutedBySolo(1));
    EXPECT_FALSE(effect->Compressor().IsMutedBySolo(2));
    EXPECT_TRUE(effect->Compressor().IsMutedBySolo(3));
    EXPECT_EQ(effect->DoGetParameter(33), 921.0f);
    effect->SetFactoryPreset(19);
    effect->SetFactoryPreset(-1);
    // Indices 19 and -1 lie outside the 19 presets and must not queue anything.
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
}

TEST_F(MultiBandCompressorTest, ChunkHoldsEveryParameterAndLoadsValueByValue)
{
    PresetData data;
    ASSERT_TRUE(effect->SaveChunkData(data));
    const Bytes saved(data.GetChunkData().begin(), data.GetChunkData().end());
    // The layout is eight fixed bytes, a four-byte count and 104 floats: 8 + 4 + 416 = 428 bytes.
    Bytes expected = {0x02, 0x20, 'l', 'e', 'm', 'r', 'o', 'G'};
    PutU32(expected, 104);
    std::vector<float> values(104, 0.0f);
    for (int b = 0; b < 4; ++b) {
        values[static_cast<std::size_t>(5 + b)] = 2.0f;
        values[static_cast<std::size_t>(9 + b)] = 10.0f;
        values[static_cast<std::size_t>(13 + b)] = 100.0f;
    }
    values[33] = 120.0f;
    values[34] = 2000.0f;
    values[35] = 10000.0f;
    values[50] = 4.0f;
    values[51] = 500.0f;
    for (float v : values) PutF32(expected, v);
    ASSERT_EQ(expected.size(), 428u);
    EXPECT_EQ(saved, expected);
    EXPECT_EQ(data.GetVersion(), 2.0f);

    Bytes other(saved.begin(), saved.begin() + 12);
    for (int i = 0; i < 104; ++i) PutF32(other, i == 1 ? -30.0f : i == 32 ? 7.0f : 0.0f);
    ASSERT_TRUE(effect->LoadChunkData(ChunkOf(other)));
    // Unlike a preset, a chunk loaded into a running effect queues one message for each parameter.
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 104u);
    RunMessages();
    EXPECT_EQ(effect->Compressor().GetThreshold(0), -30.0f);
    EXPECT_EQ(effect->GetDSPParameter(32), 7.0f);

    for (std::uint8_t count : {std::uint8_t{103}, std::uint8_t{105}}) {
        Bytes wrong = saved;
        // Byte 8 is the low byte of the count, so this alone turns 104 into 103 or 105. Either
        // must be refused before a single value is queued.
        wrong.at(8) = count;
        EXPECT_FALSE(effect->LoadChunkData(ChunkOf(wrong)));
    }
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
}

TEST_F(MultiBandCompressorTest, LegacyPayloadIsReadFromItsOffset)
{
    Bytes values;
    PutF32(values, 3.0f);  // output gain
    for (float v : {-10.0f, -11.0f, -12.0f, -13.0f}) PutF32(values, v);
    for (float v : {2.0f, 3.0f, 4.0f, 5.0f}) PutF32(values, v);
    for (float v : {1.0f, 2.0f, 3.0f, 4.0f}) PutF32(values, v);
    for (float v : {50.0f, 60.0f, 70.0f, 80.0f}) PutF32(values, v);
    for (float v : {1.0f, 0.0f, -1.0f, 2.0f}) PutF32(values, v);
    for (int v : {1, 0, 0, 0}) values.push_back(static_cast<std::uint8_t>(v));  // bypass
    for (int v : {0, 0, 1, 0}) values.push_back(static_cast<std::uint8_t>(v));  // solo
    // The 99s and 9s fill fields that no assertion reads. A reader that lost its place would tend
    // to pull one of them into a value checked below.
    PutF32(values, 99.0f);
    PutF32(values, 99.0f);
    for (float v : {100.0f, 1000.0f, 5000.0f}) PutF32(values, v);
    for (int k = 0; k < 4; ++k) values.push_back(9);
    for (int k = 0; k < 3; ++k) PutF32(values, 99.0f);
    PutF32(values, -8.0f);  // maximizer threshold
    PutF32(values, -1.0f);  // margin
    PutF32(values, 99.0f);
    PutF32(values, 2.0f);    // attack
    PutF32(values, 200.0f);  // release
    values.push_back(1);     // bypass
    for (int k = 0; k < 4; ++k) values.push_back(9);
    PutU32(values, 3);  // mode
    PutU32(values, 0);
    ASSERT_EQ(values.size(), 161u);
    // Wraps the payload in a 16-byte prefix whose first word is the payload length L. The total
    // must exceed L + 16, so one extra byte decides whether the load succeeds.
    const auto legacy = [](const Bytes& payload, std::size_t extra) {
        Bytes b;
        PutU32(b, static_cast<std::uint32_t>(payload.size()));
        PutU32(b, 0);
        PutU32(b, 0);
        PutU32(b, 0);
        b.insert(b.end(), payload.begin(), payload.end());
        b.insert(b.end(), extra, 0);
        return ChunkOf(b);
    };
    Bytes magic;
    PutU32(magic, 0x4B1101);
    PutU32(magic, 0);
    PutU32(magic, 161);
    magic.insert(magic.end(), values.begin(), values.end());
    // While suspended, loaded values reach the components directly, so the checks below need
    // neither RunMessages nor a processed block.
    effect->Suspend();
    EXPECT_FALSE(effect->LoadChunkData(legacy(magic, 0))) << "exactly L + 16 bytes";
    ASSERT_TRUE(effect->LoadChunkData(legacy(magic, 1)));
    const auto& c = effect->Compressor();
    EXPECT_EQ(c.GetOutputGain(), 3.0f);
    EXPECT_EQ(c.GetThreshold(3), -13.0f);
    EXPECT_EQ(c.GetRatio(1), 3.0f);
    EXPECT_EQ(c.GetRelease(2), 70.0f);
    EXPECT_EQ(c.GetGain(3), 2.0f);
    EXPECT_TRUE(c.GetBypass(0));
    EXPECT_TRUE(c.GetSolo(2));
    EXPECT_EQ(effect->GetCrossOver()->GetCutoff(2), 5000.0f);
    EXPECT_EQ(effect->Maximizer().GetThreshold(), -8.0f);
    EXPECT_EQ(effect->Maximizer().GetRelease(), 200.0f);
    EXPECT_TRUE(effect->Maximizer().GetBypass());
    EXPECT_EQ(effect->Maximizer().GetMode(), 3);

    // Without the marker word the values start 16 bytes into the payload; with it they follow
    // three words, at byte 12. Output gain is set to 0 first so that the 3.0 proves a second load.
    Bytes plain(16, 0);
    plain.insert(plain.end(), values.begin(), values.end());
    effect->SetDSPParameter(0, 0.0f);
    ASSERT_TRUE(effect->LoadChunkData(legacy(plain, 1)));
    EXPECT_EQ(c.GetOutputGain(), 3.0f);
    plain.pop_back();
    EXPECT_FALSE(effect->LoadChunkData(legacy(plain, 1))) << "160 value bytes are too few";
}

TEST_F(MultiBandCompressorTest, ComponentsGrowWithTheBlockSizeOnly)
{
    effect->SetBlockSize(512);
    // Capacity follows the block size but never goes below 1024: 512 gives 1024, 8192 gives 8192,
    // and a later 1024 brings it down again.
    EXPECT_EQ(effect->Compressor().GetMaxBlockSize(), 1024u);
    effect->SetBlockSize(8192);
    EXPECT_EQ(effect->Compressor().GetMaxBlockSize(), 8192u);
    effect->SetBlockSize(512);
    effect->SetBlockSize(1024);
    EXPECT_EQ(effect->Compressor().GetMaxBlockSize(), 1024u);
}

}  // namespace
}  // namespace zelaudiofilters
