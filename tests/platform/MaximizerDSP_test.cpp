/*
 * Runs noise, an impulse and a burst through MaximizerDSP and checks its delay, its output
 * ceiling, its independence of block sizes and its handling of settings. Maximize drives the audio
 * checks: it works in place on its own copy of the planes, so the caller's input stays intact for
 * comparison. Each case builds a fresh processor, because delayed audio and gain state carry over
 * from block to block.
 */
#include "zelaudiodsp/dynamics/MaximizerDSP.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace dsp {
namespace {

using Planes = std::vector<std::vector<float>>;

// The fixed seed makes a failure repeatable; the channels are filled one after another from one
// generator, so they differ from each other.
Planes Noise(std::size_t channels, std::size_t frames, float scale, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-scale, scale);
    Planes p(channels, std::vector<float>(frames));
    for (auto& plane : p)
        for (auto& v : plane) v = u(rng);
    return p;
}

// Processes a copy of the planes in blocks cycling through the sizes given.
Planes Maximize(MaximizerDSP& m, Planes planes, const std::vector<unsigned>& sizes, void (*between)(MaximizerDSP&, int) = nullptr)
{
    int k = 0;
    for (std::size_t done = 0; done < planes[0].size(); ++k) {
        // With sizes {1024, 7, 333} the blocks run 1024, 7, 333, 1024 and so on, and the minimum
        // cuts the last one to the frames left. A list holding only zeros would never advance
        // done.
        const std::size_t n = std::min<std::size_t>(sizes[static_cast<std::size_t>(k) % sizes.size()], planes[0].size() - done);
        std::vector<float*> p;
        for (auto& plane : planes) p.push_back(plane.data() + done);
        m.Process(static_cast<unsigned>(n), p.data(), {});
        // The hook runs after block k, counted from 0, so a setting it changes first acts on block
        // k + 1.
        if (between) between(m, k);
        done += n;
    }
    return planes;
}

TEST(MaximizerDSPTest, DelaysByTheFixedLookAheadWhateverTheAttack)
{
    // The expected delays are 5 ms at each rate: 44100 Hz gives 220.5 samples, which becomes 221.
    for (auto [rate, delay] : {std::pair{48000.0f, 240u}, std::pair{44100.0f, 221u}, std::pair{96000.0f, 480u}}) {
        for (float attack : {0.0f, 1.0f, 5.0f}) {
            MaximizerDSP m(512, rate, 1, false);
            m.SetAttack(attack);
            ASSERT_EQ(m.GetSystemDelay(), delay);
            Planes in(1, std::vector<float>(1200, 0.0f));
            // An impulse of 0.5 stays under the default 0 dB threshold, so it must come out bit
            // for bit, moved by the delay and with zeros around it.
            in[0][0] = 0.5f;
            const auto out = Maximize(m, in, {100});
            for (std::size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], i == delay ? 0.5f : 0.0f) << i;
        }
    }
}

TEST(MaximizerDSPTest, NoSampleLeavesAboveTheCeiling)
{
    for (int mode = 0; mode <= 4; ++mode) {
        MaximizerDSP m(1024, 48000.0f, 2, false);
        m.SetThreshold(-12.0f);
        m.SetMargin(-1.0f);
        m.SetAttack(2.0f);
        m.SetRelease(50.0f);
        m.SetMode(mode);
        auto in = Noise(2, 20000, 0.9f, 3);
        for (std::size_t i = 5000; i < 5010; ++i) in[1][i] = 1.0f;  // a burst on one channel
        const auto out = Maximize(m, in, {1024, 7, 333});
        // A margin of -1 dB gives a ceiling of about 0.891. The upper check leaves a little room
        // for rounding; the lower one, about 0.802, fails if the output is merely turned down too
        // far.
        const float ceiling = std::pow(10.0f, -1.0f / 20.0f);
        float peak = 0.0f;
        for (const auto& plane : out)
            for (float v : plane) peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, ceiling * 1.0001f) << "mode " << mode;
        EXPECT_GT(peak, ceiling * 0.9f) << "mode " << mode;
        // The reading is a linear factor, 1.0 meaning no reduction. Reading it restarts it, so
        // these two calls must stay in this order with no other read before them.
        EXPECT_LT(m.GetGainReduction(), 0.5f);
        EXPECT_EQ(m.GetGainReduction(), 1.0f) << "the reading restarts";
    }
}

TEST(MaximizerDSPTest, QuietSignalsAndBypassPassDelayedUnchanged)
{
    for (bool bypass : {false, true}) {
        MaximizerDSP m(1024, 48000.0f, 2, bypass);
        // In bypass the threshold lies far below the 0.9 noise, so any limiting still active would
        // show as a difference.
        m.SetThreshold(bypass ? -20.0f : 0.0f);
        const auto in = Noise(2, 5000, bypass ? 0.9f : 0.99f, 5);
        const auto out = Maximize(m, in, {512});
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 240; i < 5000; ++i) ASSERT_EQ(out[c][i], in[c][i - 240]) << c << " " << i;
    }
}

TEST(MaximizerDSPTest, OutputDoesNotDependOnBlocksOrAttackEditsBreakTheCeiling)
{
    const auto in = Noise(2, 30000, 1.0f, 7);
    const auto make = [] {
        auto m = std::make_unique<MaximizerDSP>(8192, 48000.0f, 2, false);
        m->SetThreshold(-6.0f);
        m->SetMargin(-0.5f);
        return m;
    };
    auto a = make(), b = make();
    const auto whole = Maximize(*a, in, {8192});
    const auto pieces = Maximize(*b, in, {1, 64, 1000, 3});
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < in[0].size(); ++i) ASSERT_NEAR(whole[c][i], pieces[c][i], 1e-6f) << c << " " << i;

    auto edited = make();
    // The attack steps through 0 to 5 ms, one step per 500-frame block; the 60 blocks repeat that
    // cycle ten times while the ceiling must hold.
    const auto out = Maximize(*edited, in, {500}, [](MaximizerDSP& m, int k) { m.SetAttack(static_cast<float>(k % 6)); });
    const float ceiling = std::pow(10.0f, -0.5f / 20.0f);
    for (const auto& plane : out)
        for (float v : plane) ASSERT_LE(std::fabs(v), ceiling * 1.0001f);
}

TEST(MaximizerDSPTest, SettingsAreHeldAndNonFiniteValuesIgnored)
{
    MaximizerDSP m(1024, 44100.0f, 2, false);
    EXPECT_EQ(m.GetThreshold(), 0.0f);
    EXPECT_EQ(m.GetMargin(), 0.0f);
    EXPECT_EQ(m.GetAttack(), 4.0f);
    EXPECT_EQ(m.GetRelease(), 500.0f);
    // Non-finite values leave the old setting in place, while a finite one out of range is
    // clamped: an attack of 50 reads back as 5. The unknown mode 9 leaves the mode at normal.
    m.SetThreshold(NAN);
    m.SetRelease(INFINITY);
    m.SetAttack(50.0f);
    m.SetMode(9);
    EXPECT_EQ(m.GetThreshold(), 0.0f);
    EXPECT_EQ(m.GetRelease(), 500.0f);
    EXPECT_EQ(m.GetAttack(), 5.0f);
    EXPECT_EQ(m.GetMode(), MaximizerDSP::kModeNormal);
    m.SetMode(3);
    EXPECT_EQ(m.GetMode(), MaximizerDSP::kModeAdaptive);
}

}  // namespace
}  // namespace dsp
