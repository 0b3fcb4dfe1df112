/*
 * Checks the de-esser at two levels: the bare processor, fed with planes of samples, and the
 * effect around it, driven through a recording host. The processor tests rest on a fixed delay of
 * 199 frames, so output frame i is compared with input frame i - 199, and gains are read from
 * energy ratios or from the gain reduction reading. The effect tests follow a setting from
 * parameter, preset or chunk to the processor; while the effect runs, the change waits in a
 * message queue until the test runs the messages.
 */
#include "zelaudiofilters/dynamics/DeEsser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "support/ChunkBytes.h"
#include "zelaudiofilterhost/AudioFilterHost.h"

namespace zelaudiofilters::deesser {
namespace {

using Planes = std::vector<std::vector<float>>;
using testing::Bytes;
using testing::ChunkOf;
using testing::PutF32;
using testing::PutU32;

// Runs the processor over the planes in blocks of the given size (in place when asked).
Planes RunDSP(DeEsserDSP& dsp, const Planes& in, std::size_t block = 512, SilenceFlags flags = SilenceFlags())
{
    // The length comes from plane 0, so every plane must be at least that long. The output is a
    // separate set of planes.
    Planes out(in.size(), std::vector<float>(in[0].size(), 0.0f));
    for (std::size_t done = 0; done < in[0].size();) {
        // The last block is cut to what is left: 1000 frames in blocks of 333 give three full
        // blocks and one of a single frame.
        const std::size_t n = std::min(block, in[0].size() - done);
        std::vector<const float*> i;
        std::vector<float*> o;
        for (std::size_t c = 0; c < in.size(); ++c) {
            i.push_back(in[c].data() + done);
            o.push_back(out[c].data() + done);
        }
        SilenceFlags outFlags;
        dsp.Process(i.data(), o.data(), static_cast<std::uint32_t>(n), flags, outFlags);
        // The processor hands the silence flags on unchanged, checked for each block of each test
        // that comes through here.
        EXPECT_EQ(outFlags, flags);
        done += n;
    }
    return out;
}

// The phase starts at 0, so the first sample is 0. Pass the rate whenever the processor does not
// run at 44100 Hz, or the tone lands at another frequency.
std::vector<float> Sine(std::size_t n, double hz, double amplitude, double rate = 44100.0)
{
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * double(i) / rate));
    return v;
}

// Mode 0 turns the whole signal down by one gain, mode 1 splits it into bands. Only mode 0 can
// return the impulse bit for bit; the band sum shifts phases and spreads it out.
TEST(DeEsserDSPTest, ImpulseLeavesUnchangedAtFrame199InBothModes)
{
    for (std::uint32_t mode : {0u, 1u}) {
        DeEsserDSP dsp(8192, 44100.0f, 1);
        dsp.SetMode(mode);
        dsp.SetThreshold(0.0f);
        Planes in = {std::vector<float>(1000, 0.0f)};
        in[0][0] = 0.5f;
        // With blocks of 64 the impulse leaves at frame 7 of the fourth block (3 x 64 + 7 = 199),
        // so the delay has to carry over between calls.
        const auto out = RunDSP(dsp, in, 64);
        if (mode == 0) {
            for (std::size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], i == 199 ? 0.5f : 0.0f) << i;
            continue;
        }
        // The three bands add up to an all-pass of the impulse that starts exactly at 199 and
        // keeps the impulse's energy.
        double energy = 0.0;
        for (std::size_t i = 0; i < out[0].size(); ++i) {
            if (i < 199) {
                ASSERT_EQ(out[0][i], 0.0f) << i;
            }
            energy += double(out[0][i]) * out[0][i];
        }
        EXPECT_NE(out[0][199], 0.0f);
        // The impulse's energy is 0.5 squared, 0.25; the tolerance is one percent of it.
        EXPECT_NEAR(energy, 0.25, 0.0025);
    }
}

TEST(DeEsserDSPTest, BelowTheThresholdOutputIsTheInputDelayed)
{
    for (std::uint32_t mode : {0u, 1u}) {
        DeEsserDSP dsp(8192, 44100.0f, 2);
        dsp.SetMode(mode);
        // A 0 dB threshold lies far above the 0.2 amplitude of both tones, so no gain change may
        // occur.
        dsp.SetThreshold(0.0f);
        const Planes in = {Sine(4000, 5000, 0.2), Sine(4000, 300, 0.2)};
        const auto out = RunDSP(dsp, in, 333);
        for (std::size_t c = 0; c < 2; ++c) {
            if (mode == 0) {
                for (std::size_t i = 0; i < 4000; ++i)
                    ASSERT_EQ(out[c][i], i >= 199 ? in[c][i - 199] : 0.0f) << c << " " << i;
                continue;
            }
            // Multiband: the bands' sum is an all-pass, so each tone keeps its level.
            double sumOut = 0.0, sumIn = 0.0;
            // The first 2000 frames are left out so that the start of the tones does not disturb
            // the level. Each output frame is paired with the input 199 frames earlier.
            for (std::size_t i = 2000; i < 4000; ++i) {
                sumOut += double(out[c][i]) * out[c][i];
                sumIn += double(in[c][i - 199]) * in[c][i - 199];
            }
            EXPECT_NEAR(10.0 * std::log10(sumOut / sumIn), 0.0, 0.01) << c;
            for (std::size_t i = 0; i < 199; ++i) ASSERT_EQ(out[c][i], 0.0f) << c << " " << i;
        }
        float g = 0.0f;
        dsp.GetGainReduction(g);
        // Exactly 1 means the gain never moved; g starts at 0 so that a call that wrote nothing
        // would fail.
        EXPECT_EQ(g, 1.0f);
    }
}

// The middle band of a sine at the centre peaks at P; with the threshold 10 dB below P the
// 8:1 law gives 10^(-0.875 x 10 / 20).
TEST(DeEsserDSPTest, SineTenDecibelsOverTheThresholdSettlesNearTheEightToOneGain)
{
    // A first processor outputs the detection band alone with the threshold at 0 dB, to measure
    // the level the second one will be set against.
    DeEsserDSP probe(8192, 44100.0f, 1);
    probe.SetThreshold(0.0f);
    probe.SetOutputSibilanceOnly(true);
    const Planes in = {Sine(44100, 5000, 0.3)};
    const auto band = RunDSP(probe, in);
    float peak = 0.0f;
    // Only the second half is searched, after the band filters have settled.
    for (std::size_t i = 22050; i < band[0].size(); ++i) peak = std::max(peak, std::fabs(band[0][i]));
    ASSERT_GT(peak, 0.1f);

    DeEsserDSP dsp(8192, 44100.0f, 1);
    // Puts the threshold 10 dB under the measured peak. At 8:1 an excess of 10 dB shrinks to 1.25
    // dB, which is a cut of 8.75 dB or a gain of about 0.365.
    dsp.SetThreshold(20.0f * std::log10(peak) - 10.0f);
    // Broadband mode applies the gain to the whole signal, so the energy ratio below shows it
    // directly.
    dsp.SetMode(0);
    const auto out = RunDSP(dsp, in);
    // The broadband output over the delayed input is the gain.
    double sumOut = 0.0, sumIn = 0.0;
    // Starts at frame 30000, about 0.68 s in, to leave the attack out of the average.
    for (std::size_t i = 30000; i < out[0].size(); ++i) {
        sumOut += double(out[0][i]) * out[0][i];
        sumIn += double(in[0][i - 199]) * in[0][i - 199];
    }
    EXPECT_NEAR(std::sqrt(sumOut / sumIn), std::pow(10.0, -0.875 * 10.0 / 20.0), 0.01);
    float g = 1.0f;
    dsp.GetGainReduction(g);
    EXPECT_NEAR(g, 0.365f, 0.01f);
    // Reading the reduction also resets it: with no audio processed in between, the second call
    // returns 1.
    dsp.GetGainReduction(g);
    EXPECT_EQ(g, 1.0f) << "the reading restarts";
}

// At the default band (3500 to 6500 Hz, threshold -30 dB) tones at -6 dBFS: a sibilant at
// the band's centre, 24 dB over the threshold, loses at least 12 dB in multiband mode (the 8:1
// law takes 21 dB off the band); tones an octave outside the band and a vowel-range tone are
// left alone in either mode.
TEST(DeEsserDSPTest, OnlyTheBandIsReducedAndOnlyBySibilance)
{
    // The last two fields bound the allowed level change in dB, so -100 to -12 means a cut of at
    // least 12 dB.
    struct Case {
        double hz;
        std::uint32_t mode;
        double lowestChangeDB, highestChangeDB;
    };
    // 4770 is the square root of 3500 x 6500, rounded; 1750 is half the lower cutoff and 13000
    // twice the upper one.
    const Case cases[] = {
        {4770.0, 1, -100.0, -12.0},  // the band's geometric centre
        {1750.0, 1, -1.0, 1.0},      // an octave below the band
        {13000.0, 1, -1.0, 1.0},     // an octave above it
        {1000.0, 1, -0.05, 0.05},    // a vowel's range
        {1000.0, 0, -0.05, 0.05},
    };
    for (const Case& c : cases) {
        DeEsserDSP dsp(8192, 44100.0f, 1);
        dsp.SetMode(c.mode);
        // Faded in over 50 ms, so that the onset does not splash into the band.
        Planes in = {Sine(44100, c.hz, 0.5)};
        // 2205 frames are 50 ms at 44100 Hz, well before frame 22050, where the measurement
        // starts.
        for (std::size_t i = 0; i < 2205; ++i) in[0][i] *= static_cast<float>(i) / 2205.0f;
        const auto out = RunDSP(dsp, in);
        double sumOut = 0.0, sumIn = 0.0;
        for (std::size_t i = 22050; i < out[0].size(); ++i) {
            sumOut += double(out[0][i]) * out[0][i];
            sumIn += double(in[0][i - 199]) * in[0][i - 199];
        }
        const double change = 10.0 * std::log10(sumOut / sumIn);
        EXPECT_GE(change, c.lowestChangeDB) << c.hz << " Hz, mode " << c.mode;
        EXPECT_LE(change, c.highestChangeDB) << c.hz << " Hz, mode " << c.mode;
        float g = 0.0f;
        dsp.GetGainReduction(g);
        // Outside the band the reading must be exactly 1, which is stricter than the level bounds:
        // the detector may not react at all, even briefly.
        if (c.hz != 4770.0) {
            EXPECT_EQ(g, 1.0f) << c.hz << " Hz, mode " << c.mode << ": the detector reacted";
        }
    }
}

// The cutoffs are the centre minus and plus half the bandwidth, each held to 20 to 20000 Hz. The
// defaults, 5000 and 3000, give 3500 and 6500.
TEST(DeEsserDSPTest, CutoffsAreHeldToTheAudibleRange)
{
    DeEsserDSP dsp(8192, 44100.0f, 2);
    EXPECT_EQ(dsp.GetLowerCutoff(), 3500.0f);
    EXPECT_EQ(dsp.GetUpperCutoff(), 6500.0f);
    dsp.SetCenterFrequency(500.0f);
    // 500 - 3750 is negative and is held at 20, while 500 + 3750 = 4250 stands.
    dsp.SetBandwidth(7500.0f);
    EXPECT_EQ(dsp.GetLowerCutoff(), 20.0f);
    EXPECT_EQ(dsp.GetUpperCutoff(), 4250.0f);
    // The arguments are mode, threshold, centre, bandwidth and sibilance-only. 12000 + 10000 =
    // 22000 is held at 20000.
    dsp.SetState(0, -10.0f, 12000.0f, 20000.0f, true);
    EXPECT_EQ(dsp.GetUpperCutoff(), 20000.0f);
    EXPECT_EQ(dsp.GetMode(), 0u);
    EXPECT_TRUE(dsp.GetOutputSibilanceOnly());
    EXPECT_EQ(dsp.GetThreshold(), -10.0f);
}

TEST(DeEsserDSPTest, ChannelsFlaggedSilentDoNotDriveTheDetector)
{
    // Returns the gain reading after one loud in-band tone on channel 0 or 1, the other channel
    // being zero. Each call builds a new processor, so no state passes between the cases.
    const auto reduction = [](SilenceFlags flags, bool loudFirst) {
        DeEsserDSP dsp(8192, 44100.0f, 2);
        dsp.SetThreshold(-30.0f);
        Planes in = {std::vector<float>(4000, 0.0f), std::vector<float>(4000, 0.0f)};
        in[loudFirst ? 0 : 1] = Sine(4000, 5000, 0.5);
        RunDSP(dsp, in, 512, flags);
        float g = 0.0f;
        dsp.GetGainReduction(g);
        return g;
    };
    EXPECT_LT(reduction(SilenceFlags(), false), 0.5f);
    // SilenceFlags(2) has bit 1 set, which stands for channel 1. The flag outranks the samples:
    // the tone is there but must not be detected.
    EXPECT_EQ(reduction(SilenceFlags(2), false), 1.0f) << "a loud channel flagged silent";
    // The flag silences its own channel only; channel 0 still drives the gain.
    EXPECT_LT(reduction(SilenceFlags(2), true), 0.5f) << "channel 0 loud, channel 1 flagged";
}

// A channel flagged silent stores zeros: audio from before the silence is not replayed when
// the channel returns, and its output still carries the delayed end of that audio.
TEST(DeEsserDSPTest, ChannelFlaggedSilentStoresZeros)
{
    DeEsserDSP dsp(8192, 44100.0f, 2);
    dsp.SetThreshold(0.0f);
    // Broadband mode under a 0 dB threshold is a plain delay, so stored samples can be compared
    // exactly.
    dsp.SetMode(0);
    const Planes loud = {Sine(1000, 440, 0.5), Sine(1000, 440, 0.5)};
    RunDSP(dsp, loud);
    const Planes silentInput = {Sine(100, 440, 0.5), std::vector<float>(100, 0.0f)};
    const auto during = RunDSP(dsp, silentInput, 100, SilenceFlags(2));
    // After 1000 loud frames the delay still holds the last 199, so the flagged block begins with
    // loud frame 801 and the loop ends at frame 899.
    for (std::size_t i = 0; i < 99; ++i) ASSERT_EQ(during[1][i], loud[1][1000 - 199 + i]) << i;
    // Together the two flagged blocks span 200 frames, one more than the delay, which pushes the
    // last loud sample out.
    RunDSP(dsp, silentInput, 100, SilenceFlags(2));
    const Planes back = {Sine(300, 440, 0.5), std::vector<float>(300, 0.0f)};
    const auto after = RunDSP(dsp, back);
    // These 199 outputs were all stored while the channel was flagged, so a nonzero value would be
    // old audio coming back.
    for (std::size_t i = 0; i < 199; ++i) ASSERT_EQ(after[1][i], 0.0f) << i;
}

TEST(DeEsserDSPTest, BlockSplitsAndInPlaceGiveTheSameOutput)
{
    // The 5200 Hz tone is loud and inside the default band, so the gain is moving and its state
    // has to carry across block edges.
    const Planes in = {Sine(6000, 5200, 0.6), Sine(6000, 7000, 0.4)};
    DeEsserDSP a(8192, 48000.0f, 2), b(8192, 48000.0f, 2), c(8192, 48000.0f, 2);
    const auto whole = RunDSP(a, in, 6000);
    // 37 divides neither 6000 nor the 199-frame delay, so the cuts fall at ever different places.
    const auto pieces = RunDSP(b, in, 37);
    Planes inPlace = in;
    std::vector<float*> p = {inPlace[0].data(), inPlace[1].data()};
    SilenceFlags outFlags;
    c.Process(p.data(), p.data(), 6000, SilenceFlags(), outFlags);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        // Equality is bit for bit: neither the cuts nor writing over the input may change the
        // order of the arithmetic.
        EXPECT_EQ(whole[ch], pieces[ch]);
        EXPECT_EQ(whole[ch], inPlace[ch]);
    }
}

// Hashes of the output bits of fixed renders, recorded before the band split was made faster:
// both modes and the band alone, with cutoffs of a factory program, in uneven blocks, on one,
// two and three channels. ZEL_GOLDEN_PRINT=1 prints the values instead of checking them.
TEST(DeEsserDSPTest, RendersKeepTheirRecordedOutputBits)
{
    // The hash belongs to the exact input and settings of its row; a change to the signal, the
    // block size or the times below calls for new values.
    struct Case {
        std::uint32_t mode;
        bool bandOnly;
        std::size_t channels;
        float centre, width;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {1, false, 2, 5705.0f, 2590.0f, 0xb7abb87f28881154ull},
        {0, false, 2, 5705.0f, 2590.0f, 0xff9c7d2aa76d97e9ull},
        {1, true, 2, 5705.0f, 2590.0f, 0xacbd29595ac6ba7cull},
        {1, false, 1, 3000.0f, 2000.0f, 0x63c49850cea076c7ull},
        {0, false, 3, 8000.0f, 6000.0f, 0x3081a9d86cf235b3ull},
    };
    for (const Case& k : cases) {
        Planes in;
        // The seed runs on from one channel to the next, so each channel gets its own noise of up
        // to 0.2 either side of its sine.
        std::uint32_t seed = 99;
        for (std::size_t c = 0; c < k.channels; ++c) {
            auto v = Sine(20000, 4000.0 + 1700.0 * double(c), 0.3, 48000.0);
            for (float& x : v) {
                seed = seed * 1664525u + 1013904223u;
                x += 0.4f * (static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f);
            }
            in.push_back(v);
        }
        DeEsserDSP dsp(1024, 48000.0f, static_cast<int>(k.channels));
        dsp.SetState(k.mode, -28.0f, k.centre, k.width, k.bandOnly);
        dsp.SetAttack(2.0f);
        dsp.SetRelease(40.0f);
        const auto out = RunDSP(dsp, in, 777);
        std::uint64_t hash = 1469598103934665603ull;
        for (const auto& plane : out)
            for (float v : plane) {
                // Copying the bits makes the hash see what a float comparison would not, such as
                // the sign of a zero.
                std::uint32_t bits;
                std::memcpy(&bits, &v, 4);
                // XOR followed by a multiplication modulo 2^64 makes the result depend on the
                // order of samples and planes as well as their values.
                hash = (hash ^ bits) * 1099511628211ull;
            }
        if (std::getenv("ZEL_GOLDEN_PRINT"))
            std::printf("0x%016llxull\n", static_cast<unsigned long long>(hash));
        else
            EXPECT_EQ(hash, k.hash) << "mode " << k.mode << " channels " << k.channels;
    }
}

// Puts the effect in a running state under a host that queues its messages. The test thread plays
// both the main and the processing thread, so a test decides when a change arrives.
class DeEsserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The calling thread is registered as the main thread before the effect is attached and
        // resumed.
        zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
        host.Attach(effect);
        effect->Resume();
    }
    void RunMessages()
    {
        // Process messages run first, so that main thread messages they may cause are handled in
        // the same call.
        host.RunProcessThreadMessages();
        host.RunMainThreadMessages();
    }
    zelaudiofilterhost::RecordingHost host;
    // Declared after the host, so the fixture lets go of the effect before the host is destroyed.
    std::shared_ptr<DeEsser> effect = std::make_shared<DeEsser>();
};

TEST_F(DeEsserTest, ConstructionHoldsTheDefaultProgram)
{
    // The order is threshold, attack, release, centre, bandwidth, sibilance-only and mode, the
    // same as in the chunk.
    const float expected[7] = {-30, 100, 100, 5000, 3000, 0, 1};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(effect->DoGetParameter(i), expected[i]) << i;
    EXPECT_EQ(effect->GetInitialDelay(), 199);
    EXPECT_EQ(effect->GetNumFactoryPresets(), 8);
    // Index 8 is one past the last of the eight presets and gives an empty name.
    EXPECT_TRUE(effect->GetFactoryPresetName(8).empty());
    EXPECT_TRUE(effect->ValidatePresetVersion(2.0f));
    EXPECT_FALSE(effect->ValidatePresetVersion(2.5f));
}

TEST_F(DeEsserTest, OneStateMessageCarriesEverySettingIncludingTheTimes)
{
    // SetParameter takes a normalized value, so -12 dB is converted first; DoSetParameter further
    // down takes the plain value.
    effect->SetParameter(0, effect->GetParameterInfo(0)->ToNormalized(-12.0f));
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 1u);
    // The processor keeps the old threshold until the message runs.
    EXPECT_EQ(effect->Processor().GetThreshold(), -30.0f);
    RunMessages();
    EXPECT_EQ(effect->Processor().GetThreshold(), -12.0f);
    EXPECT_EQ(effect->Processor().GetMode(), 1u);
    EXPECT_EQ(effect->Processor().GetCenterFrequency(), 5000.0f);

    // An attack edit made while running reaches the processor.
    effect->DoSetParameter(1, 42.0f);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 1u);
    RunMessages();
    EXPECT_EQ(effect->Processor().GetAttack(), 42.0f);
    // The timer tick must not put an older value back over the edit.
    effect->OnUITimerTick();
    EXPECT_EQ(effect->DoGetParameter(1), 42.0f);

    // Exactly 0.5 switches the sibilance output on.
    effect->DoSetParameter(5, 0.5f);
    RunMessages();
    EXPECT_TRUE(effect->Processor().GetOutputSibilanceOnly());
}

TEST_F(DeEsserTest, FactoryPresetsChangeTheStateAndKeepTheTimes)
{
    // 300 differs from the default release of 100, so a preset that reset the times would be
    // noticed.
    effect->DoSetParameter(2, 300.0f);
    RunMessages();
    effect->SetFactoryPreset(1);
    // The parameter shows the preset at once, before any message has run; the processor follows
    // after the messages.
    EXPECT_EQ(effect->DoGetParameter(6), 0.0f);
    RunMessages();
    EXPECT_EQ(effect->Processor().GetMode(), 0u);
    EXPECT_EQ(effect->Processor().GetCenterFrequency(), 5400.0f);
    EXPECT_EQ(effect->Processor().GetBandwidth(), 1400.0f);
    EXPECT_EQ(effect->Processor().GetRelease(), 300.0f);
    // 8 and -1 lie just outside the valid indexes 0 to 7; they are ignored and post no message.
    effect->SetFactoryPreset(8);
    effect->SetFactoryPreset(-1);
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 0u);
}

TEST_F(DeEsserTest, ChunkHasItsExactBytesAndLoadsValueByValue)
{
    PresetData data;
    ASSERT_TRUE(effect->SaveChunkData(data));
    // The chunk is eight header bytes, a four-byte count and seven floats: 8 + 4 + 28 = 40 bytes.
    Bytes expected = {0x04, 0x20, 'l', 'e', 'm', 'r', 'o', 'G'};
    PutU32(expected, 7);
    for (float v : {-30.0f, 100.0f, 100.0f, 5000.0f, 3000.0f, 0.0f, 1.0f}) PutF32(expected, v);
    EXPECT_EQ(Bytes(data.GetChunkData().begin(), data.GetChunkData().end()), expected);
    EXPECT_EQ(data.GetVersion(), 2.0f);

    // Keeps the header and count, the first 12 bytes, and replaces all seven values with ones that
    // differ from the defaults.
    Bytes other(expected.begin(), expected.begin() + 12);
    for (float v : {-20.0f, 5.0f, 50.0f, 4000.0f, 2000.0f, 1.0f, 0.0f}) PutF32(other, v);
    ASSERT_TRUE(effect->LoadChunkData(ChunkOf(other)));
    // Loading posts one message per value, unlike a single edit, which posts one in all.
    EXPECT_EQ(host.GetPendingProcessMessageCount(), 7u);
    RunMessages();
    EXPECT_EQ(effect->Processor().GetThreshold(), -20.0f);
    EXPECT_EQ(effect->Processor().GetAttack(), 5.0f);
    EXPECT_EQ(effect->Processor().GetRelease(), 50.0f);
    EXPECT_EQ(effect->Processor().GetMode(), 0u);
    EXPECT_TRUE(effect->Processor().GetOutputSibilanceOnly());

    Bytes wrongCount = other;
    // Byte 8 is the first byte of the count. Once it disagrees with the seven values that follow,
    // the chunk is refused.
    wrongCount.at(8) = 6;
    EXPECT_FALSE(effect->LoadChunkData(ChunkOf(wrongCount)));
}

TEST_F(DeEsserTest, LegacyPayloadsAreReadFromTheirOffsets)
{
    // The values are packed without padding: threshold at 0, centre at 12, bandwidth at 16, the
    // sibilance flag as one byte at 20 and the mode at 21, 25 bytes in all.
    Bytes values;
    PutF32(values, -18.0f);
    PutU32(values, 0);
    PutU32(values, 0);
    PutF32(values, 6000.0f);
    PutF32(values, 1000.0f);
    values.push_back(1);
    PutU32(values, 0);  // broadband, unaligned
    ASSERT_EQ(values.size(), 25u);
    // Builds a 16-byte header whose first word is the payload length L, then the payload, then the
    // extra zero bytes.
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
    // This form puts 12 bytes before the values, the last word being their length, so L is 37.
    Bytes magic;
    PutU32(magic, 0x448011);
    PutU32(magic, 0);
    PutU32(magic, 25);
    magic.insert(magic.end(), values.begin(), values.end());
    // While the effect is suspended, loaded values reach the processor directly, so no messages
    // are run before the checks.
    effect->Suspend();
    EXPECT_FALSE(effect->LoadChunkData(legacy(magic, 0))) << "exactly L + 16 bytes";
    // The total must exceed L + 16: 53 bytes are refused, 54 are accepted.
    ASSERT_TRUE(effect->LoadChunkData(legacy(magic, 1)));
    EXPECT_EQ(effect->Processor().GetThreshold(), -18.0f);
    EXPECT_EQ(effect->Processor().GetCenterFrequency(), 6000.0f);
    EXPECT_EQ(effect->Processor().GetBandwidth(), 1000.0f);
    EXPECT_TRUE(effect->Processor().GetOutputSibilanceOnly());
    EXPECT_EQ(effect->Processor().GetMode(), 0u);

    // Without the leading tag the values start at offset 16 of the payload, so L is 41.
    Bytes plain(16, 0);
    plain.insert(plain.end(), values.begin(), values.end());
    // Moves the threshold away from -18, so that the check below proves the second load and not
    // the first.
    effect->SetDSPParameter(0, 0.0f);
    ASSERT_TRUE(effect->LoadChunkData(legacy(plain, 1)));
    EXPECT_EQ(effect->Processor().GetThreshold(), -18.0f);
    plain.pop_back();
    EXPECT_FALSE(effect->LoadChunkData(legacy(plain, 1))) << "24 value bytes are too few";
}

TEST_F(DeEsserTest, ProcessesThroughTheHostAndReportsNoSilentOutput)
{
    // The rate and block size are set while the effect is suspended; Resume then starts it with
    // both in place.
    effect->Suspend();
    effect->SetSampleRate(48000.0f);
    effect->SetBlockSize(256);
    effect->Resume();
    std::vector<float> l(1024, 0.0f), r(1024, 0.0f), ol(1024), orr(1024);
    l[0] = 0.25f;
    float* in[] = {l.data(), r.data()};
    float* out[] = {ol.data(), orr.data()};
    // Both bits start set, so the effect has to clear them itself. The output may still carry
    // delayed audio after the input goes silent.
    SilenceFlags outFlags(3);
    // One call passes 1024 frames, four times the block size set above, with the right channel
    // flagged silent.
    effect->Process(in, out, 1024, SilenceFlags(2), outFlags);
    EXPECT_TRUE(outFlags.IsEmpty());
    // Multiband: the impulse comes out through the bands' all-pass, starting at 199.
    double energy = 0.0;
    for (std::size_t i = 0; i < ol.size(); ++i) {
        if (i < 199) {
            ASSERT_EQ(ol[i], 0.0f) << i;
        }
        energy += double(ol[i]) * ol[i];
    }
    EXPECT_NE(ol[199], 0.0f);
    // The impulse's energy is 0.25 squared, 0.0625.
    EXPECT_NEAR(energy, 0.0625, 0.001);
    // The right channel stays at zero where the left one's impulse arrives, so the channels do not
    // mix there.
    EXPECT_EQ(orr[199], 0.0f);
}

}  // namespace
}  // namespace zelaudiofilters::deesser
