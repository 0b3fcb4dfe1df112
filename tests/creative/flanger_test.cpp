/*
 * Renders seeded signals through a flanger and checks the result sample by sample or bit by bit.
 * One helper prepares an effect at a given rate and channel count, another converts plain settings
 * to the 0 to 1 scale of SetParameter, and a third feeds planes through in blocks of chosen sizes,
 * which is how the tests reach buffer rewinds. The rest reads state instead of audio: the delay
 * after single-frame blocks, the link between rate and beats, clamping, presets and bus changes.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/creative/Flanger.h"
#include "support/SampleBitsHash.h"

namespace zelaudiofilters {
namespace {

using zelmediatypes::CreateMonoChannelLayout;
using zelmediatypes::CreateStereoChannelLayout;

// The order has to match the effect's parameter indices; the hash test also sets kInitial to
// kFeedback by counting from 0 to 5.
enum Param { kInitial, kFinal, kPhasing, kRate, kMix, kFeedback, kInverted, kSpecial, kLinearSweep, kBeats };

// The index must be from 0 to 9, because GetParameterInfo answers null for 10 and the result is
// used unchecked.
float Normalized(Flanger& f, int index, float plain)
{
    return f.GetParameterInfo(index)->ToNormalized(plain);
}

void SetPlain(Flanger& f, int index, float plain)
{
    f.SetParameter(index, Normalized(f, index, plain));
}

std::shared_ptr<Flanger> Prepared(float rate, std::size_t channels)
{
    auto f = std::make_shared<Flanger>();
    zelaudiofilterhost::AudioFilterHost::Prepare(*f, rate, 8192,
                                                 channels == 1 ? CreateMonoChannelLayout() : CreateStereoChannelLayout());
    return f;
}

// The generator runs on from plane to plane, so channels hold different noise and swapped ones
// would show. The same seed gives the same planes, which comparisons between separate renders
// depend on.
std::vector<std::vector<float>> Noise(std::size_t channels, std::size_t frames, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<std::vector<float>> planes(channels, std::vector<float>(frames));
    for (auto& p : planes)
        for (auto& v : p) v = value(random);
    return planes;
}

// Runs the planes through the effect in blocks of the given sizes (the last repeats).
std::vector<std::vector<float>> RunBlocks(Flanger& f, const std::vector<std::vector<float>>& in,
                                    const std::vector<int>& blocks)
{
    const std::size_t frames = in[0].size();
    std::vector<std::vector<float>> out(in.size(), std::vector<float>(frames, 9.0f));
    std::size_t done = 0, b = 0;
    while (done < frames) {
        // The index stops at the last entry: with {37, 4096, 511} the blocks from the third on are
        // 511 frames, and the final one is cut to what remains. The list must not be empty, and
        // its last entry must be above 0 or the loop would never end.
        const auto n = std::min<std::size_t>(std::size_t(blocks[std::min(b++, blocks.size() - 1)]), frames - done);
        std::vector<float*> i, o;
        for (std::size_t c = 0; c < in.size(); ++c) {
            i.push_back(const_cast<float*>(in[c].data()) + done);
            o.push_back(out[c].data() + done);
        }
        SilenceFlags flags;
        f.Process(i.data(), o.data(), int(n), SilenceFlags(), flags);
        done += n;
    }
    return out;
}

// Compares bits, not values: 0.0 and -0.0 count as different, and a NaN equals another with the
// same bits.
bool BitEqual(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// With mix at 0 the output must be the input 5082 frames late in all four sweep modes. Feedback is
// at 100 so that any wet signal leaking into the dry path would show.
TEST(Flanger, DryOnlyIsTheInputDelayedBitExactAcrossRewinds)
{
    // At 300 kHz 20 ms is held at the largest delay, so windows reach the lines' guards.
    constexpr std::size_t kFrames = 230000;
    for (std::size_t channels : {1u, 2u}) {
        for (int mode = 0; mode < 4; ++mode) {
            auto f = Prepared(300000.0f, channels);
            SetPlain(*f, kFinal, 20.0f);
            SetPlain(*f, kMix, 0.0f);
            SetPlain(*f, kFeedback, 100.0f);
            // Bit 0 of mode picks the special switch and bit 1 the linear sweep, so mode 2 is
            // linear without special.
            f->SetParameter(kSpecial, float(mode & 1));
            f->SetParameter(kLinearSweep, float(mode >> 1));
            const auto in = Noise(channels, kFrames, 11u + unsigned(mode));
            const auto out = RunBlocks(*f, in, {8192, 1, 3000, 205000, 8192});
            for (std::size_t c = 0; c < channels; ++c) {
                for (std::size_t n = 0; n < kFrames; ++n) {
                    // 5082 is the delay GetInitialDelay reports. Frames 0 to 5081 must be exactly
                    // +0.0, and frame 5082 carries input frame 0.
                    const float expected = n < 5082 ? 0.0f : in[c][n - 5082];
                    ASSERT_TRUE(BitEqual(out[c][n], expected))
                        << "channels " << channels << " mode " << mode << " frame " << n;
                }
            }
        }
    }
}

TEST(Flanger, OutputDoesNotDependOnBlockPartition)
{
    // Both delays at the largest value: right after a rewind that lands exactly on the
    // threshold the interpolation windows read the guard in front of the lines, which must
    // hold the history that preceded the moved range.
    auto run = [](const std::vector<int>& blocks) {
        auto f = Prepared(300000.0f, 2);
        SetPlain(*f, kInitial, 20.0f);
        SetPlain(*f, kFinal, 20.0f);
        SetPlain(*f, kMix, 50.0f);
        SetPlain(*f, kFeedback, 50.0f);
        return RunBlocks(*f, Noise(2, 420000, 5), blocks);
    };
    const auto reference = run({8192});
    for (const auto& blocks : {std::vector<int>{200000, 1, 2, 3, 8192}, {420000}, {37, 4096, 511}}) {
        const auto out = run(blocks);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t n = 0; n < reference[c].size(); ++n)
                ASSERT_TRUE(BitEqual(out[c][n], reference[c][n])) << "block " << blocks[0] << " frame " << n;
    }
}

// A fixed render of every mode, hashed bit for bit (FNV-1a over the output samples, plane
// after plane). The hashes were recorded before the frame loop was reworked for speed: any
// rework must give the very same samples.
TEST(Flanger, RendersMatchTheirRecordedHashes)
{
    struct Case {
        const char* name;
        float rate;
        std::size_t channels, frames;
        int block;
        // Plain values; a negative one keeps the start value.
        float initial, final, phasing, frequency, mix, feedback;
        bool inverted, special, linear;
        std::uint64_t hash;
    };
    const Case cases[] = {
        {"defaults, across a rewind", 48000.0f, 2, 240000, 8192, -1, -1, -1, -1, -1, -1, false, false, false, 16814528284873726275u},
        {"defaults, mono", 48000.0f, 1, 60000, 512, -1, -1, -1, -1, -1, -1, false, false, false, 8502003051652160780u},
        {"special, fast sweep", 48000.0f, 2, 60000, 333, 0, 10, 90, 5, 70, 80, false, true, false, 1024051181385865528u},
        {"linear, inverted", 48000.0f, 2, 60000, 8192, 1, 8, 180, 5, 50, 90, true, false, true, 8783172727707502339u},
        {"special linear, falling span", 48000.0f, 2, 60000, 64, 15, 2, 45, 3, 60, 70, true, true, true, 4094230397401151473u},
        {"inverted, mono", 44100.0f, 1, 60000, 1000, 0, 20, 28, 3, 40, 100, true, false, false, 13581804140302310298u},
        {"largest delays", 300000.0f, 2, 60000, 4096, 10, 20, 120, 2, 50, 60, false, false, false, 5521464071000566320u},
    };
    for (const auto& c : cases) {
        auto f = Prepared(c.rate, c.channels);
        const float plain[] = {c.initial, c.final, c.phasing, c.frequency, c.mix, c.feedback};
        for (int i = 0; i < 6; ++i)
            if (plain[i] >= 0.0f) SetPlain(*f, i, plain[i]);
        f->SetParameter(kInverted, c.inverted ? 1.0f : 0.0f);
        f->SetParameter(kSpecial, c.special ? 1.0f : 0.0f);
        f->SetParameter(kLinearSweep, c.linear ? 1.0f : 0.0f);
        std::vector<std::vector<float>> in(c.channels, std::vector<float>(c.frames));
        std::uint32_t seed = 2024;
        for (auto& plane : in)
            for (auto& v : plane) {
                seed = seed * 1664525u + 1013904223u;
                // 24 random bits scaled by 1.6 / 2^24 and lowered by 0.8 span about -0.8 to 0.8.
                // The seed runs on between planes, so left and right differ.
                v = float(seed >> 8) * (1.6f / 16777216.0f) - 0.8f;
            }
        const auto out = RunBlocks(*f, in, {c.block});
        const std::uint64_t hash = zelaudiofilters::testing::HashSampleBits(out, 14695981039346656037ull);
        EXPECT_EQ(hash, c.hash) << c.name;
    }
}

// Setting either parameter moves the other by beats = 2 / hertz: 0.5 Hz gives 4 beats, and 8 beats
// give 0.25 Hz. Where the derived rate would leave its range it is clamped, and the beats value
// stays as set.
TEST(Flanger, RateInHertzAndBeatsAreCoupled)
{
    struct Case {
        int index;
        float plain;
        float frequency, beats;
    };
    const Case cases[] = {
        {kRate, 0.5f, 0.5f, 4.0f},
        {kRate, 0.001f, 0.001f, 2000.0f},
        {kRate, 60.0f, 60.0f, 2.0f / 60.0f},
        {kBeats, 0.03333f, 60.0f, 0.03333f},  // 2 / 0.03333 = 60.006, clamped
        {kBeats, 2000.0f, 0.001f, 2000.0f},
        {kBeats, 8.0f, 0.25f, 8.0f},
    };
    for (const auto& c : cases) {
        Flanger f;
        SetPlain(f, c.index, c.plain);
        EXPECT_NEAR(f.GetPlainValue(kRate), c.frequency, 1e-4f * c.frequency) << c.index << " " << c.plain;
        EXPECT_NEAR(f.GetPlainValue(kBeats), c.beats, 1e-4f * c.beats) << c.index << " " << c.plain;
        EXPECT_NEAR(f.GetParameter(kBeats), Normalized(f, kBeats, c.beats), 1e-6f);
    }
}

// Min and max start the wrong way round, so the first reading replaces both.
struct SweepRange {
    double min = 1e9, max = -1e9;
};

// Runs just over one full sweep and returns the smallest and largest delay seen, in samples. At 10
// Hz a period is rate / 10 frames, so 44100 gives 4410 plus 10 spare.
SweepRange Sweep(float rate, float initialMs, float finalMs, bool linear)
{
    auto f = Prepared(rate, 1);
    SetPlain(*f, kInitial, initialMs);
    SetPlain(*f, kFinal, finalMs);
    SetPlain(*f, kRate, 10.0f);
    f->SetParameter(kLinearSweep, linear ? 1.0f : 0.0f);
    SweepRange r;
    float in = 0.0f, out = 0.0f;
    float* i = &in;
    float* o = &out;
    for (int n = 0; n < int(rate / 10.0f) + 10; ++n) {
        SilenceFlags flags;
        // One frame per call, because GetLastDelay tells only the most recent delay; longer blocks
        // would skip the values in between.
        f->Process(&i, &o, 1, SilenceFlags(), flags);
        for (int side = 0; side < 2; ++side) {
            r.min = std::min(r.min, f->GetLastDelay(side));
            r.max = std::max(r.max, f->GetLastDelay(side));
        }
    }
    return r;
}

// Milliseconds become samples: 20 ms at 44100 Hz is 882, while at 300000 Hz it would be 6000 and
// is held at 4990. A linear sweep steps by 2 x 882 x 10 / 44100 = 0.4 samples, so it can miss its
// end by that much, hence the 0.41. With a delay set to 0 ms the other sweep bottoms out at 1
// sample where the linear one reaches 0.
TEST(Flanger, SweepReachesItsSetDelays)
{
    struct Case {
        float rate, initialMs, finalMs;
        bool linear;
        double min, max, tolerance;
    };
    // The linear sweep moves 2 x range x 10 / rate samples per frame.
    const Case cases[] = {
        {44100.0f, 0.0f, 20.0f, false, 1.0, 882.0, 1e-3},
        {44100.0f, 0.0f, 20.0f, true, 0.0, 882.0, 0.41},
        {44100.0f, 20.0f, 0.0f, false, 1.0, 882.0, 1e-3},
        {44100.0f, 20.0f, 0.0f, true, 0.0, 882.0, 0.41},
        {44100.0f, 5.0f, 10.0f, false, 220.5, 441.0, 1e-3},
        {300000.0f, 10.0f, 20.0f, false, 3000.0, 4990.0, 1e-3},  // held at 4990
        {300000.0f, 10.0f, 20.0f, true, 3000.0, 4990.0, 0.41},
    };
    for (const auto& c : cases) {
        const auto r = Sweep(c.rate, c.initialMs, c.finalMs, c.linear);
        EXPECT_NEAR(r.min, c.min, c.tolerance) << c.rate << " " << c.initialMs << " " << c.finalMs << " " << c.linear;
        EXPECT_NEAR(r.max, c.max, c.tolerance) << c.rate << " " << c.initialMs << " " << c.finalMs << " " << c.linear;
    }
}

TEST(Flanger, ParametersAndPresets)
{
    zelaudiofilterhost::RecordingHost host;
    auto f = std::make_shared<Flanger>();
    host.Attach(f);
    EXPECT_EQ(f->GetParameterCount(), 10);
    EXPECT_EQ(f->GetInitialDelay(), 5082);
    EXPECT_FLOAT_EQ(f->GetParameter(kFinal), Normalized(*f, kFinal, 4.16f));
    // Ten parameters means 0 to 9; an index outside gives 0, an empty string or null, not an
    // error.
    EXPECT_EQ(f->GetParameter(10), 0.0f);
    EXPECT_EQ(f->GetParameter(-1), 0.0f);
    EXPECT_TRUE(f->GetParameterString(10).empty());
    EXPECT_EQ(f->GetParameterInfo(10), nullptr);
    EXPECT_EQ(f->GetParameterInfo(2)->GetUnitsLabel(), WString(L"\u00B0"));

    // Switches: below 0.5 is off.
    f->SetParameter(kInverted, 0.4f);
    EXPECT_EQ(f->GetPlainValue(kInverted), 0.0f);
    f->SetParameter(kInverted, 0.5f);
    EXPECT_EQ(f->GetPlainValue(kInverted), 1.0f);
    // NaN is refused; values outside 0..1 are held at the ends.
    const auto forwarded = host.setParameter.size();
    f->SetParameter(kMix, NAN);
    EXPECT_EQ(f->GetPlainValue(kMix), 40.0f);
    EXPECT_EQ(host.setParameter.size(), forwarded);
    f->SetParameter(kFinal, 7.0f);
    EXPECT_EQ(f->GetPlainValue(kFinal), 20.0f);
    f->SetParameter(kInitial, -3.0f);
    EXPECT_EQ(f->GetPlainValue(kInitial), 0.0f);
    // An unchanged value still reaches the host.
    const auto before = host.setParameter.size();
    f->SetParameter(kInitial, 0.0f);
    EXPECT_EQ(host.setParameter.size(), before + 1);

    EXPECT_EQ(f->GetNumFactoryPresets(), 18);
    EXPECT_EQ(f->GetFactoryPresetName(0), WString(L"(Default)"));
    EXPECT_EQ(f->GetFactoryPresetName(17), WString(L"Vocal Flange"));
    EXPECT_TRUE(f->GetFactoryPresetName(18).empty());
    EXPECT_TRUE(f->GetFactoryPresetName(-1).empty());
    f->SetFactoryPreset(12);  // Robotic
    EXPECT_EQ(f->GetPlainValue(kMix), 100.0f);
    EXPECT_EQ(f->GetPlainValue(kSpecial), 1.0f);
    const auto robotic = host.setParameter.size();
    f->SetFactoryPreset(18);
    f->SetFactoryPreset(-1);
    // Index 18 is one past the last preset; neither it nor -1 may reach the host or alter the
    // values set by preset 12.
    EXPECT_EQ(host.setParameter.size(), robotic);
    EXPECT_EQ(f->GetPlainValue(kMix), 100.0f);

    // Row 0 gives back the start values.
    f->SetFactoryPreset(0);
    const float start[] = {0.0f, 4.16f, 28.0f, 0.232f, 40.0f, 60.0f, 0.0f, 0.0f, 0.0f, 8.62069f};
    // Values go through the 0 to 1 scale and back, so they are compared with a tolerance: 0.002
    // near zero, and 0.12 for 60. The beats entry is 2 / 0.232 = 8.62069.
    for (int i = 0; i < 10; ++i) EXPECT_NEAR(f->GetPlainValue(i), start[i], 2e-3f * std::max(1.0f, start[i])) << i;
}

// An unsupported request, stereo to mono or 5.1, is ignored and the previous layout stays.
// Accepted ones switch both buses and their names; going to mono and back shows that neither
// change is final.
TEST(Flanger, BusRules)
{
    Flanger f;
    EXPECT_EQ(f.GetChannelCount(), 2u);
    f.RequestIOConfiguration({CreateStereoChannelLayout()}, {CreateMonoChannelLayout()});
    EXPECT_EQ(f.GetChannelCount(), 2u);
    f.RequestIOConfiguration({zelmediatypes::Create51ChannelLayout()}, {zelmediatypes::Create51ChannelLayout()});
    EXPECT_EQ(f.GetChannelCount(), 2u);
    f.RequestIOConfiguration({CreateMonoChannelLayout()}, {CreateMonoChannelLayout()});
    EXPECT_EQ(f.GetChannelCount(), 1u);
    EXPECT_EQ(f.GetInputBuses()[0].GetName(), WString(L"Mono In"));
    EXPECT_EQ(f.GetOutputBuses()[0].GetName(), WString(L"Mono Out"));
    f.RequestIOConfiguration({CreateStereoChannelLayout()}, {CreateStereoChannelLayout()});
    EXPECT_EQ(f.GetInputBuses()[0].GetName(), WString(L"Stereo In"));
    EXPECT_EQ(f.GetChannelCount(), 2u);
}

TEST(Flanger, UnequalBusesNeverReachPastTheHostsPlanes)
{
    // The generic bus path accepts two inputs and one output; only the planes that exist
    // are read and written, and extra outputs carry silence.
    for (auto [inputs, outputs] : {std::pair{2, 1}, std::pair{1, 2}}) {
        auto f = std::make_shared<Flanger>();
        f->SetSampleRate(44100.0f);
        zelaudiofilterhost::BusList in, out;
        in.emplace_back(L"In", zelmediatypes::CreateMultichannelLayout(std::size_t(inputs)), 0);
        out.emplace_back(L"Out", zelmediatypes::CreateMultichannelLayout(std::size_t(outputs)), 0);
        f->RequestBusConfiguration(in, out);
        f->Resume();
        std::vector<std::vector<float>> inPlanes(std::size_t(inputs), std::vector<float>(6000, 0.5f));
        std::vector<std::vector<float>> outPlanes(std::size_t(outputs), std::vector<float>(6000, 9.0f));
        std::vector<float*> i, o;
        for (auto& p : inPlanes) i.push_back(p.data());
        for (auto& p : outPlanes) o.push_back(p.data());
        // Both flags start set and the input is also marked silent, so an empty result proves that
        // Process cleared them itself.
        SilenceFlags flags(3u);
        f->Process(i.data(), o.data(), 6000, SilenceFlags(3u), flags);
        EXPECT_TRUE(flags.IsEmpty());  // delayed audio is not silence
        // The outputs were filled with 9, so a sample that Process never wrote breaks the bound of
        // 1.
        for (auto& p : outPlanes)
            for (float v : p) ASSERT_LE(std::fabs(v), 1.0f);
    }
}

}  // namespace
}  // namespace zelaudiofilters
