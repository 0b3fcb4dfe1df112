/*
 * Checks the hum remover at two levels: the filter bank on its own, then the effect that wraps it.
 * The bank tests compute biquad coefficients and evaluate their response, or change settings and
 * call Process, which is where a pending rebuild is carried out. The effect tests attach it to a
 * host, change parameters or programs on the main thread, and run a block so that the pending
 * state reaches the bank. The chunk tests build byte strings by hand and check both accepted and
 * rejected loads.
 */
#include "zelaudiofilters/restoration/DeHummer.h"

#include <complex>
#include <cstring>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "RestorationTestSupport.h"
#include "support/ChunkBytes.h"
#include "zelaudiodsp/eq/PeakingEQCoefficients.h"

namespace zelaudiofilters {
namespace {

using namespace restorationtest;
using testing::Bytes;
using testing::ChunkOf;
using testing::PutF32;
using testing::PutU32;

// Evaluates the biquad on the unit circle. The six values are three numerator terms followed by
// three denominator terms; the leading denominator term is included, so the set needs no
// normalising. The set {1, 0, 0, 1, 0, 0} yields exactly 1, or 0 dB.
std::complex<double> Response(const std::vector<double>& c, double f, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs), z2 = z1 * z1;
    return (c[0] + c[1] * z1 + c[2] * z2) / (c[3] + c[4] * z1 + c[5] * z2);
}

double ResponseDB(const std::vector<double>& c, double f, double fs)
{
    return 20.0 * std::log10(std::abs(Response(c, f, fs)));
}

// The older wrapper around a payload: u64 length, 8 unread bytes, payload, one more byte.
Bytes Wrapped(const Bytes& payload)
{
    // The length goes out as two 32-bit words, low word first. The wrapper adds 17 bytes in all,
    // so a 33-byte payload becomes 50.
    Bytes b;
    PutU32(b, static_cast<std::uint32_t>(payload.size()));
    PutU32(b, 0);
    PutU32(b, 0);
    PutU32(b, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    b.push_back(0);
    return b;
}

// ---- The bank ----

TEST(DeHummerBank, HarmonicGainsMoveTowardsZeroBySlope)
{
    // Gain i is gain x (1 - slope / 100 x i / (count - 1)). For i = 1 that is -60 x (1 - 0.5 / 7)
    // = -55.714, and the last harmonic keeps half of the -60 dB.
    const float expected[8] = {-60, -55.714287f, -51.428570f, -47.142857f, -42.857143f, -38.571430f, -34.285713f, -30};
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_NEAR(GetHarmonicGain(i, 50, -60, 8), expected[i], 1e-4f) << i;
    // With one harmonic, count - 1 is zero, so the spread has no meaning and the full gain must
    // come back whatever the slope.
    EXPECT_EQ(GetHarmonicGain(0, 80, -40, 1), -40.0f);
    // A stored count above 8 still spreads the slope over that many harmonics.
    EXPECT_NEAR(GetHarmonicGain(7, 100, -60, 15), -60.0f + 60.0f * 7.0f / 14.0f, 1e-4f);

    std::vector<double> c;
    // The true flag selects hum-only output, which turns the cut into a boost: -60 dB becomes +60
    // dB at the centre.
    ComputeHarmonicCoefficients(48000, 1, 1000, -60, 30, 50, true, 1, c);
    ASSERT_EQ(c.size(), 6u);
    EXPECT_NEAR(ResponseDB(c, 1000, 48000), 60.0, 1e-6);
    ComputeHarmonicCoefficients(48000, 3, 60, -60, 60, 50, false, 8, c);
    // Harmonics count from 1 but gains from 0, so the third harmonic at 180 Hz pairs with gain
    // index 2.
    EXPECT_NEAR(ResponseDB(c, 180, 48000), GetHarmonicGain(2, 50, -60, 8), 1e-6);
    EXPECT_NEAR(ResponseDB(c, 1000, 48000), 0.0, 0.02);
    // A harmonic number above 8 must leave the vector alone; the three marker values show that it
    // was not resized.
    c.assign(3, 7.0);
    ComputeHarmonicCoefficients(48000, 9, 60, -60, 60, 50, false, 8, c);
    EXPECT_EQ(c.size(), 3u);
}

TEST(DeHummerBank, HarmonicsNearNyquistPassUnchanged)
{
    // 20 kHz at 44.1 kHz: the first harmonic is below 0.49 fs, every other one above Nyquist.
    std::vector<double> c;
    // 0.49 x 44100 is 21609 Hz. The base of 20000 Hz lies below it and is filtered, while the
    // second harmonic at 40000 Hz is already far above.
    ComputeHarmonicCoefficients(44100, 1, 20000, -60, 60, 50, false, 8, c);
    EXPECT_LT(ResponseDB(c, 20000, 44100), -59.0);
    for (std::uint32_t k = 2; k <= 8; ++k) {
        ComputeHarmonicCoefficients(44100, k, 20000, -60, 60, 50, false, 8, c);
        EXPECT_EQ(c, (std::vector<double>{1, 0, 0, 1, 0, 0})) << k;
    }
    // 21700 Hz is still below Nyquist but above the 21609 Hz limit, so even the first harmonic
    // becomes an identity section.
    ComputeHarmonicCoefficients(44100, 1, 21700, -60, 60, 50, false, 8, c);  // 0.492 fs
    EXPECT_EQ(c, (std::vector<double>{1, 0, 0, 1, 0, 0}));

    DeHummerDSP bank(44100, 1, 512);
    bank.SetBaseFrequency(20000);
    const Signal x = WhiteNoise(44100, 0.3, 3);
    Signal y(x.size());
    const float* in[] = {x.data()};
    float* out[] = {y.data()};
    for (std::size_t pos = 0; pos < x.size(); pos += 512) {
        const float* i1[] = {in[0] + pos};
        float* o1[] = {out[0] + pos};
        bank.Process(i1, o1, static_cast<std::uint32_t>(std::min<std::size_t>(512, x.size() - pos)), 0);
    }
    // The bound of 4 is over thirteen times the noise RMS; a bank made unstable by the high
    // harmonics would soon exceed it or stop being finite.
    for (float v : y) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 4.0f);
}

TEST(DeHummerBank, RebuildRuleKeepsOrClearsDelayLines)
{
    DeHummerDSP bank(48000, 1, 256);
    const Signal x = WhiteNoise(256, 0.3, 5);
    Signal y(256);
    const auto run = [&] {
        const float* in[] = {x.data()};
        float* out[] = {y.data()};
        bank.Process(in, out, 256, 0);
    };
    // The first block uses up any initial rebuild and fills the delay lines, so the cases start
    // from state 0 with real filter history.
    run();
    EXPECT_EQ(bank.GetRebuildState(), 0);
    const auto delay1 = bank.GetDelayLine(0, 1);
    ASSERT_NE(delay1[0], 0.0);

    struct Case {
        const char* what;
        std::function<void()> change;
        int state;
    };
    // The cases run in order and each starts from the values the last one left: 60, 100, 200, then
    // 210 Hz. The limit for a small move lies between log10(100 / 60) = 0.22 and log10(2) =
    // 0.30103. In the fourth case the small move must not replace the state 1 with the 2 that such
    // a move gives by itself.
    const Case cases[] = {
        {"60 to 100 Hz is 0.22 decade", [&] { bank.SetBaseFrequency(100); }, 2},
        {"100 to 200 Hz is 0.30103 decade", [&] { bank.SetBaseFrequency(200); }, 1},
        {"harmonic count", [&] { bank.SetHarmonicCount(4); }, 2},
        {"gain then a small move", [&] { bank.SetGain(-40); bank.SetBaseFrequency(210); }, 1},
        {"same values", [&] { bank.SetGain(-40); bank.SetBaseFrequency(210); bank.SetQ(bank.GetQ()); }, 0},
    };
    for (const auto& c : cases) {
        c.change();
        // The setters only mark the rebuild; Process carries it out and returns the state to 0, so
        // the state has to be read before run.
        EXPECT_EQ(bank.GetRebuildState(), c.state) << c.what;
        run();
        EXPECT_EQ(bank.GetRebuildState(), 0);
    }

    // 8 -> 4 -> 8 harmonics: harmonics 5 to 8 sleep with their state and resume with it.
    bank.SetHarmonicCount(8);
    run();
    bank.SetHarmonicCount(4);
    run();
    // Taken after a block at count 4, when the sleeping filter has already stopped. An unchanged
    // value after one more block shows that it is not being advanced.
    const auto held = bank.GetDelayLine(0, 6);
    run();
    EXPECT_EQ(bank.GetDelayLine(0, 6), held);
    bank.SetHarmonicCount(8);
    run();
    EXPECT_NE(bank.GetDelayLine(0, 6), held);
    EXPECT_NE(bank.GetDelayLine(0, 6)[0], 0.0);
}

TEST(DeHummerBank, SetStateAppliesAtOnceAndKeepsDelayLinesForSmallMoves)
{
    DeHummerDSP bank(48000, 2, 256);
    const Signal x = WhiteNoise(256, 0.3, 7);
    Signal y0(256), y1(256);
    const auto run = [&](std::uint32_t mask) {
        const float* in[] = {x.data(), x.data()};
        float* out[] = {y0.data(), y1.data()};
        bank.Process(in, out, 256, mask);
    };
    run(0);
    // Builds the coefficients outside the bank with its own rate and otherwise default settings.
    // Entry k - 1 holds harmonic k, and all eight are filled.
    const auto table = [&](float base) {
        DeHummerDSP::CoefficientTable t(8);
        for (std::uint32_t k = 1; k <= 8; ++k) ComputeHarmonicCoefficients(48000, k, base, -60, 60, 50, false, 8, t[k - 1]);
        return t;
    };
    // SetState brings ready coefficients, so nothing is left pending and no Process call is
    // needed. 60 to 70 Hz is only 0.07 decade, so the filter history survives.
    bank.SetState(70, -60, 60, 50, false, 8, table(70));
    EXPECT_EQ(bank.GetRebuildState(), 0);
    EXPECT_EQ(bank.GetBaseFrequency(), 70.0f);
    EXPECT_NE(bank.GetDelayLine(0, 1)[0], 0.0);
    // 70 to 300 Hz is 0.63 decade, beyond the limit for a small move, so the delay lines are
    // cleared within the call itself.
    bank.SetState(300, -60, 60, 50, false, 8, table(300));
    EXPECT_EQ(bank.GetDelayLine(0, 1)[0], 0.0);

    // A silent channel gives zeros and its filters hold.
    run(0);
    const auto held = bank.GetDelayLine(1, 1);
    // The mask has one bit per channel, so 2 silences channel 1 only. y1 still holds sound from
    // the block before, which means the zeros must really be written.
    run(2);
    for (float v : y1) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(bank.GetDelayLine(1, 1), held);
    // Both channels got the same input and so had equal state until now. The difference shows that
    // channel 0 went on while channel 1 stood still.
    EXPECT_NE(bank.GetDelayLine(0, 1), held);
}

// Equality is exact, not approximate: filter state has to carry across block borders without any
// per-block step. 7, 999 and 4096 do not divide 20000, so short last blocks are covered, and 4096
// also exceeds the 1000 frames given to the constructor.
TEST(DeHummerBank, OutputDoesNotDependOnBlockSize)
{
    const Signal x = Sum(WhiteNoise(20000, 0.2, 9), Sine(20000, 48000, 60, 0.5));
    const auto run = [&](std::size_t block) {
        DeHummerDSP bank(48000, 1, 1000);
        Signal y(x.size());
        for (std::size_t pos = 0; pos < x.size(); pos += block) {
            const float* in[] = {x.data() + pos};
            float* out[] = {y.data() + pos};
            bank.Process(in, out, static_cast<std::uint32_t>(std::min(block, x.size() - pos)), 0);
        }
        return y;
    };
    const Signal reference = run(1000);
    for (std::size_t block : {1, 7, 999, 4096}) EXPECT_EQ(run(block), reference) << block;
}

// ---- The effect ----

class DeHummerTest : public ::testing::Test {
protected:
    // Some tests use the effect without a HostedEffect, which would otherwise register this thread
    // as the main one. The effect member is built before SetUp runs.
    void SetUp() override { zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id()); }
    std::shared_ptr<DeHummer> effect = std::make_shared<DeHummer>();
};

TEST_F(DeHummerTest, RemovesHumAndKeepsWhatLiesBetweenTheHarmonics)
{
    // The 50 Hz and 60 Hz presets and the defaults (60 Hz): hum with harmonics falling as 1/k,
    // plus tones midway between the harmonics from 1.5 times the base up, and higher tones.
    for (int preset : {7, 8, -1}) {
        const double hum = preset == 7 ? 50.0 : 60.0;
        SCOPED_TRACE("base " + std::to_string(hum));
        const double rate = 48000;
        const std::size_t n = 4 * 48000;
        Signal humSignal(n, 0.0f), tones(n, 0.0f);
        for (int k = 1; k <= 8; ++k) humSignal = Sum(humSignal, Sine(n, rate, k * hum, 0.1 / k, k));
        std::vector<double> between;
        for (int k = 1; k <= 8; ++k) between.push_back((k + 0.5) * hum);
        // For the 50 Hz base both tones are multiples of it, but they lie beyond the eighth
        // harmonic, so no bell is centred there.
        for (double f : {1000.0, 3000.0}) between.push_back(f);
        for (std::size_t i = 0; i < between.size(); ++i)
            tones = Sum(tones, Sine(n, rate, between[i], 0.02, 0.3 * static_cast<double>(i)));
        auto e = std::make_shared<DeHummer>();
        HostedEffect hosted(e);
        hosted.Prepare(48000, 1024, 1);
        if (preset >= 0) e->SetFactoryPreset(preset);
        const Signal y = hosted.RunMono(Sum(humSignal, tones), 1024);
        // The last second, when even the narrowest bell (0.83 Hz wide, time constant 0.4 s) has
        // settled; every frequency here has a whole number of periods in it.
        const std::size_t from = 3 * 48000, frames = 48000;
        double before = 0, after = 0;
        for (int k = 1; k <= 8; ++k) {
            // Amplitudes are squared because DB expects a power ratio. With cuts from 60 down to
            // 30 dB and hum falling as 1/k, the sum should drop by about 47 dB, most of the rest
            // coming from the eighth harmonic.
            before += std::pow(ToneAmplitude(humSignal, rate, k * hum, from, frames), 2);
            after += std::pow(ToneAmplitude(y, rate, k * hum, from, frames), 2);
        }
        EXPECT_LT(DB(after / before), -40.0);
        for (double f : between) {
            const double db = 20 * std::log10(ToneAmplitude(y, rate, f, from, frames) / 0.02);
            // Where the bells' skirts take the most (next to the eighth, widest bell) 0.2 dB.
            EXPECT_NEAR(db, 0.0, f < 2 * hum ? 0.05 : 0.25) << f << " Hz";
            // The bells run in series, so their gains in dB add up. The sum predicts what the
            // skirts take at f, and the measured loss must agree within 0.01 dB.
            double skirts = 0;
            std::vector<double> c;
            for (std::uint32_t k = 1; k <= 8; ++k) {
                ComputeHarmonicCoefficients(48000, k, static_cast<float>(hum), -60, 60, 50, false, 8, c);
                skirts += ResponseDB(c, f, rate);
            }
            EXPECT_NEAR(db, skirts, 0.01) << f << " Hz";
        }
    }
}

TEST_F(DeHummerTest, StartsAtTheBankValuesAndMapsParameters)
{
    // This is the parameter order used throughout: base, Q, gain, slope, hum only, count.
    const float expected[] = {60, 60, -60, 50, 0, 8};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(effect->DoGetParameter(i), expected[i]) << i;
    // Plain values are converted on the way in: 0.6 switches the flag on and reads back as 1,
    // while 3.9 is cut to 3, not rounded to 4.
    effect->SetDSPParameter(DeHummer::kOutputHumOnly, 0.6f);
    effect->SetDSPParameter(DeHummer::kHarmonicCount, 3.9f);
    effect->SetDSPParameter(DeHummer::kQ, 120);
    // Index 6 is one past the last parameter; the write must be ignored and the read gives 0.
    effect->SetDSPParameter(6, 5);
    EXPECT_TRUE(effect->GetBank().GetOutputHumOnly());
    EXPECT_EQ(effect->GetBank().GetHarmonicCount(), 3u);
    EXPECT_EQ(effect->GetDSPParameter(DeHummer::kQ), 120.0f);
    EXPECT_EQ(effect->GetDSPParameter(DeHummer::kOutputHumOnly), 1.0f);
    EXPECT_EQ(effect->GetDSPParameter(6), 0.0f);
    EXPECT_EQ(effect->GetMaxProcessingBlockSize(), 8192);
    EXPECT_EQ(effect->GetInitialDelay(), 0);
}

TEST_F(DeHummerTest, MainThreadChangesTravelAsOneStateMessage)
{
    HostedEffect hosted(effect);
    hosted.Prepare(48000, 512, 2);
    // SetParameter takes a normalized value, hence the conversion. The bank keeps 60 Hz until a
    // block is processed, so the audio side never sees a change made halfway through a block.
    effect->SetParameter(DeHummer::kBaseFrequency, effect->GetParameterInfo(0)->ToNormalized(50.0f));
    EXPECT_EQ(effect->GetBank().GetBaseFrequency(), 60.0f);
    EXPECT_EQ(hosted.host.GetPendingProcessMessageCount(), 1u);
    effect->OnUITimerTick();  // a pending state keeps the UI value
    EXPECT_FLOAT_EQ(effect->DoGetParameter(0), 50.0f);
    // The content does not matter here; a short silent block is enough to deliver the pending
    // state to the bank.
    hosted.Run(Planar(2, Signal(64, 0.0f)), 64);
    EXPECT_FLOAT_EQ(effect->GetBank().GetBaseFrequency(), 50.0f);
    effect->OnUITimerTick();
    EXPECT_FLOAT_EQ(effect->DoGetParameter(0), 50.0f);

    // While suspended a change reaches the bank at once.
    effect->Suspend();
    effect->SetParameter(DeHummer::kGain, effect->GetParameterInfo(2)->ToNormalized(-20.0f));
    EXPECT_FLOAT_EQ(effect->GetBank().GetGain(), -20.0f);
    EXPECT_EQ(hosted.host.GetPendingProcessMessageCount(), 0u);
}

TEST_F(DeHummerTest, ProgramsAreClampedAndDrawnAsRemovalCurves)
{
    HostedEffect hosted(effect);
    hosted.Prepare(48000, 512, 2);
    // Q 3000 at 120 Hz makes a bell only 0.04 Hz wide, so 5 Hz away the loss is already under 0.1
    // dB.
    effect->SetFactoryPreset(3);
    hosted.Run(Planar(2, Signal(64, 0.0f)), 64);
    EXPECT_EQ(effect->GetBank().GetQ(), 3000.0f);
    EXPECT_EQ(effect->GetBank().GetHarmonicCount(), 1u);
    std::vector<double> c;
    effect->GetFilterUICoefficients(0, c);
    EXPECT_NEAR(ResponseDB(c, 120, 48000), -60.0, 1e-6);
    EXPECT_GT(ResponseDB(c, 125, 48000), -0.1);  // very narrow

    // "1000 Hz Resonance": the bank boosts, the drawn curve still removes.
    effect->SetFactoryPreset(1);
    hosted.Run(Planar(2, Signal(64, 0.0f)), 64);
    EXPECT_TRUE(effect->GetBank().GetOutputHumOnly());
    effect->GetFilterUICoefficients(0, c);
    EXPECT_NEAR(ResponseDB(c, 1000, 48000), -60.0, 1e-6);
    EXPECT_EQ(effect->GetActiveUIHarmonicGain(0), -60.0f);
    // -50 dB in, +60 dB at the bell; its poles settle within a few seconds.
    const Signal tone = Sine(4 * 48000, 48000, 1000, 0.01);
    const Signal y = hosted.Run(Planar(2, tone), 512)[0];
    // The two gains add to +10 dB, so the 0.01 tone comes out at about 0.0316. Only the fourth
    // second is measured.
    EXPECT_NEAR(20 * std::log10(ToneAmplitude(y, 48000, 1000, 3 * 48000, 48000) / 0.01), 10.0, 0.05);

    // Five fields lie outside their ranges: base 10 rises to 20, Q 10 to 30, gain -100 to -80,
    // slope 150 falls to 100 and count 12 to 8. The values are read back without running a block.
    DeHummer::Program low{"", 10, 10, -100, 150, false, 12};
    effect->SetProgram(low);
    const float expected[] = {20, 30, -80, 100, 0, 8};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(effect->DoGetParameter(i), expected[i]) << i;
}

TEST_F(DeHummerTest, ChunkHoldsTheSixPlainValues)
{
    effect->SetParameter(DeHummer::kBaseFrequency, effect->GetParameterInfo(0)->ToNormalized(50.0f));
    effect->SetParameter(DeHummer::kHarmonicCount, effect->GetParameterInfo(5)->ToNormalized(5.0f));
    PresetData saved;
    ASSERT_TRUE(effect->SaveChunkData(saved));
    EXPECT_EQ(saved.GetVersion(), 2.0f);
    // The layout is eight header bytes, a 32-bit value count and six floats, 36 bytes in total.
    // Any change to order or size breaks this exact comparison.
    Bytes expected = {0x03, 0x20, 'l', 'e', 'm', 'r', 'o', 'G'};
    PutU32(expected, 6);
    // The base is read back instead of written as 50, because the trip through the normalized
    // value may not return exactly 50.
    for (float v : {effect->DoGetParameter(0), 60.0f, -60.0f, 50.0f, 0.0f, 5.0f}) PutF32(expected, v);
    EXPECT_EQ(Bytes(saved.GetChunkData().begin(), saved.GetChunkData().end()), expected);

    auto other = std::make_shared<DeHummer>();
    ASSERT_TRUE(other->LoadChunkData(saved));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(other->DoGetParameter(i), effect->DoGetParameter(i)) << i;
    // This effect was never attached to a host or run, yet its bank already has the loaded base.
    EXPECT_FLOAT_EQ(other->GetBank().GetBaseFrequency(), 50.0f);

    Bytes count5 = expected;
    // Offset 8 is the low byte of the value count. A count other than 6 is refused even though all
    // six values are present.
    count5[8] = 5;
    EXPECT_FALSE(other->LoadChunkData(ChunkOf(count5)));
    // One byte is missing from the last float. The load must fail as a whole and leave the
    // defaults, not keep the five values that could be read.
    Bytes truncated(expected.begin(), expected.end() - 1);
    auto fresh = std::make_shared<DeHummer>();
    EXPECT_FALSE(fresh->LoadChunkData(ChunkOf(truncated)));
    EXPECT_EQ(fresh->DoGetParameter(0), 60.0f);
    EXPECT_FALSE(fresh->LoadChunkData(ChunkOf(Bytes(8, 3))));
}

TEST_F(DeHummerTest, OlderPayloadsLoadThroughPrograms)
{
    // With the magic: base, Q, gain, slope, hum only, count (unaligned), 33 bytes.
    Bytes magic;
    PutU32(magic, 0x36A8F4);
    PutU32(magic, 0);
    // 21 is the number of bytes after this 12-byte header: four floats, one flag byte and the
    // 32-bit count.
    PutU32(magic, 21);
    for (float v : {50.0f, 90.0f, -40.0f, 25.0f}) PutF32(magic, v);
    magic.push_back(1);
    PutU32(magic, 12);
    ASSERT_TRUE(effect->LoadChunkData(ChunkOf(Wrapped(magic))));
    // The stored count of 12 comes back as 8, so older data passes through the same clamping as a
    // program.
    const float fromMagic[] = {50, 90, -40, 25, 1, 8};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(effect->DoGetParameter(i), fromMagic[i]) << i;
    // Wrapped writes the length of what it is given, so the outer length is consistent here and
    // the rejection has to come from the payload itself.
    Bytes shortMagic(magic.begin(), magic.end() - 1);
    EXPECT_FALSE(effect->LoadChunkData(ChunkOf(Wrapped(shortMagic))));
    Bytes lying = magic;
    lying[8] = 22;  // declares more than the payload holds
    EXPECT_FALSE(effect->LoadChunkData(ChunkOf(Wrapped(lying))));

    // Without: 16 unread bytes, base, Q, slope, gain, hum only, count, 37 bytes.
    Bytes plain(16, 0);
    // Slope comes before gain in this form, the reverse of the parameter order: 10 and -30 must
    // end up as parameters 3 and 2.
    for (float v : {120.0f, 70.0f, 10.0f, -30.0f}) PutF32(plain, v);
    plain.push_back(0);
    PutU32(plain, 3);
    ASSERT_TRUE(effect->LoadChunkData(ChunkOf(Wrapped(plain))));
    const float fromPlain[] = {120, 70, -30, 10, 0, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(effect->DoGetParameter(i), fromPlain[i]) << i;
    EXPECT_FALSE(effect->LoadChunkData(ChunkOf(Wrapped(Bytes(plain.begin(), plain.end() - 1)))));
}

TEST_F(DeHummerTest, SilentChannelsStaySilentAndFlagged)
{
    HostedEffect hosted(effect);
    hosted.Prepare(48000, 256, 2);
    const Signal x = WhiteNoise(256, 0.3, 11);
    // Prefilled with 5 so that an output buffer left untouched cannot pass for silence.
    Signal y0(256, 5.0f), y1(256, 5.0f);
    float* in[] = {const_cast<float*>(x.data()), const_cast<float*>(x.data())};
    float* out[] = {y0.data(), y1.data()};
    SilenceFlags inFlags, outFlags;
    inFlags.Set(1);
    // Calls the host directly because HostedEffect::Run passes empty silence flags and drops the
    // ones returned.
    hosted.host.ProcessBlock(*effect, in, out, 256, inFlags, outFlags);
    EXPECT_EQ(outFlags, inFlags);
    for (float v : y1) ASSERT_EQ(v, 0.0f);
    EXPECT_NE(y0[100], 0.0f);
}

TEST_F(DeHummerTest, MeterSeesTheOutputOnlyWhileActive)
{
    HostedEffect hosted(effect);
    hosted.Prepare(48000, 4096, 2);
    const auto meter = effect->GetSpectrumMeter();
    ASSERT_TRUE(meter);
    // A real FFT of N samples has N / 2 + 1 distinct bins, so the buffer holds one value for each.
    std::vector<float> bands(meter->GetFFTBlockSize() / 2 + 1);
    unsigned count = 0;
    dsp::spectrummeter::SpectrumType type{};
    const Planar tone(2, Sine(16384, 48000, 3000, 0.5));
    // Sound alone must not feed the meter. The same four blocks are run again once it is active,
    // so activation is the only difference.
    hosted.Run(tone, 4096);
    EXPECT_FALSE(meter->GetBands(bands.data(), count, type, false));
    effect->SetMeterActive(true);
    hosted.Run(tone, 4096);
    EXPECT_TRUE(meter->GetBands(bands.data(), count, type, false));
}

}  // namespace
}  // namespace zelaudiofilters
