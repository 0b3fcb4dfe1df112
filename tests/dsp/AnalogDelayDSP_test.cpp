/*
 * Drives a delay processor with clicks, noise and a sine, then compares samples of the output with
 * values worked out by hand. Most tests get a ready instance from Clean, feed it through
 * RunBlocks, which overwrites the input planes with the output, and then index those planes at
 * multiples of the delay. The tests that construct the processor themselves keep its default
 * program for whatever they do not set. Processor state carries over from one block to the next,
 * so each case builds a fresh instance.
 */
#include "zelaudiodsp/analogdelay/AnalogDelayDSP.h"

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace dsp::analogdelay {
namespace {

// At this rate one millisecond is 48 frames, which is where the sample positions below come from:
// 10 ms is 480 and 200 ms is 9600.
constexpr float kRate = 48000.0f;
using Flags = zel::utility::Flags<std::uint64_t>;

// Runs the processor over planar signals in blocks of `block` frames, in place.
void RunBlocks(AnalogDelayDSP& d, std::vector<std::vector<float>>& planes, int block = 512)
{
    // The first plane sets the length for all of them, so planes must not be empty and no plane
    // may be shorter than the first. The last block is cut to what remains.
    const auto frames = static_cast<int>(planes[0].size());
    std::vector<float*> p(planes.size());
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        for (std::size_t c = 0; c < planes.size(); ++c) p[c] = planes[c].data() + done;
        d.Process(p.data(), p.data(), n, Flags{});
    }
}

// Output is the wet signal alone, with no trash, so an echo can be compared directly with the
// input click.
boost::intrusive_ptr<AnalogDelayDSP> Clean(int channels, float delayMs, float feedback)
{
    boost::intrusive_ptr<AnalogDelayDSP> d(new AnalogDelayDSP(kRate, channels, 512, false, false));
    d->SetDryOutPercent(0);
    d->SetWetOutPercent(100);
    d->SetTrash(0);
    d->SetDelay(delayMs);
    d->SetFeedback(feedback);
    // Reset follows the setters because callers put their click in the very first frame, where
    // these settings must already hold.
    d->Reset();
    return d;
}

TEST(AnalogDelayDSP, StartsWithTheDefaultProgram)
{
    AnalogDelayDSP d(44100.0f, 2, 8192, false, false);
    EXPECT_EQ(d.GetDryOutPercent(), 70.0f);
    EXPECT_EQ(d.GetWetOutPercent(), 30.0f);
    EXPECT_EQ(d.GetDelay(), 200.0f);
    EXPECT_EQ(d.GetFeedback(), 20.0f);
    EXPECT_EQ(d.GetTrash(), 25.0f);
    EXPECT_EQ(d.GetSpread(), 100.0f);
    EXPECT_EQ(d.GetDistortionMode(), 0u);
}

TEST(AnalogDelayDSP, EchoesArriveAtTheDelayAndDecayByTheFeedback)
{
    for (float feedback : {0.0f, 50.0f}) {
        auto d = Clean(1, 200.0f, feedback);
        std::vector<std::vector<float>> x(1, std::vector<float>(48000, 0.0f));
        x[0][0] = 0.5f;
        RunBlocks(*d, x);
        const std::size_t delay = 9600;  // 200 ms
        std::size_t peak = 0;
        // The scan stops at 9700, well before the second echo at 19200. The strict comparison
        // keeps the earliest of equal peaks.
        for (std::size_t i = 0; i < delay + 100; ++i)
            if (std::fabs(x[0][i]) > std::fabs(x[0][peak])) peak = i;
        EXPECT_EQ(peak, delay);
        EXPECT_NEAR(x[0][delay], 0.5f, 0.005f);
        EXPECT_LT(std::fabs(x[0][delay - 1]), 1e-4f);
        // With 50 percent feedback the echoes at 19200, 28800 and 38400 should be 0.25, 0.125 and
        // 0.0625. With zero feedback the power is 0, so the same positions must be silent.
        for (int echo = 2; echo <= 4; ++echo) {
            const float expected = 0.5f * std::pow(feedback / 100.0f, static_cast<float>(echo - 1));
            EXPECT_NEAR(x[0][delay * static_cast<std::size_t>(echo)], expected, 0.005f) << feedback << " " << echo;
        }
    }
}

TEST(AnalogDelayDSP, FullFeedbackOnNoiseStaysBounded)
{
    for (unsigned mode : {0u, 1u, 2u}) {
        boost::intrusive_ptr<AnalogDelayDSP> d(new AnalogDelayDSP(kRate, 2, 512, false, false));
        // A linear loop would double the signal on each pass, and ten seconds at 50 ms give about
        // 200 passes. Staying under 4 therefore needs limiting inside the loop, while the lower
        // bound rules out passing by muting the output.
        d->SetFeedback(200);
        d->SetWetOutPercent(100);
        d->SetDelay(50);
        d->SetDistortionMode(mode, true);
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        std::vector<std::vector<float>> x(2, std::vector<float>(480000));
        for (auto& p : x)
            for (auto& v : p) v = noise(rng);
        RunBlocks(*d, x);
        float peak = 0.0f;
        for (const auto& p : x)
            for (float v : p) {
                ASSERT_TRUE(std::isfinite(v));
                peak = std::max(peak, std::fabs(v));
            }
        EXPECT_LT(peak, 4.0f) << mode;
        EXPECT_GT(peak, 0.5f) << mode;
    }
}

TEST(AnalogDelayDSP, DelayChangeDoesNotClick)
{
    auto d = Clean(1, 200.0f, 0.0f);
    const float w = 2.0f * static_cast<float>(M_PI) * 440.0f / kRate;
    std::vector<std::vector<float>> x(1, std::vector<float>(96000));
    for (std::size_t i = 0; i < x[0].size(); ++i) x[0][i] = 0.5f * std::sin(w * static_cast<float>(i));
    // The steepest step of the sine itself, about 0.029 per sample. A jump between two delay
    // positions could be many times larger, so 5 percent of headroom is enough to tell a fade from
    // a click.
    const float ownStep = 0.5f * w;
    std::vector<float*> p(1);
    // Blocks of 480 land exactly on 24000, 48000 and 48480, which the equality tests below rely
    // on.
    for (int done = 0; done < 96000; done += 480) {
        if (done == 24000) d->SetDelay(1234.5f);
        if (done == 48000) d->SetDelay(10.0f);
        if (done == 48480) d->SetDelay(333.0f);  // while the previous change still fades
        p[0] = x[0].data() + done;
        d->Process(p.data(), p.data(), 480, Flags{});
    }
    float worst = 0.0f;
    for (std::size_t i = 1; i < x[0].size(); ++i) worst = std::max(worst, std::fabs(x[0][i] - x[0][i - 1]));
    EXPECT_LT(worst, ownStep * 1.05f);
    EXPECT_EQ(d->GetDelay(), 333.0f);
}

TEST(AnalogDelayDSP, OutputDoesNotDependOnBlockingOrInPlace)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
    std::vector<std::vector<float>> a(2, std::vector<float>(20000));
    for (auto& p : a)
        for (auto& v : p) v = noise(rng);
    auto b = a;
    const auto input = a;
    for (unsigned mode : {0u, 2u}) {
        AnalogDelayDSP one(kRate, 2, 512, false, false), two(kRate, 2, 512, false, false);
        for (auto* d : {&one, &two}) {
            d->SetDelay(11.0f);
            d->SetFeedback(120.0f);
            d->SetTrash(70.0f);
            d->SetSpread(160.0f);
            d->SetDistortionMode(mode, true);
        }
        // RunBlocks overwrites its planes, so the input is restored for each mode.
        a = input;
        // The 11 ms delay is 528 frames, so a 4096-frame block must read back echoes written
        // earlier in the same call. The 77-frame run never does, yet both must agree exactly.
        RunBlocks(one, a, 4096);
        // Separate output planes, small odd blocks.
        std::vector<std::vector<float>> out(2, std::vector<float>(20000));
        for (int done = 0; done < 20000; done += 77) {
            const int n = std::min(77, 20000 - done);
            const float* i[] = {input[0].data() + done, input[1].data() + done};
            float* o[] = {out[0].data() + done, out[1].data() + done};
            two.Process(i, o, n, Flags{});
        }
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < 20000; ++i) ASSERT_EQ(a[static_cast<std::size_t>(c)][i], out[static_cast<std::size_t>(c)][i]) << mode << " " << i;
    }
}

TEST(AnalogDelayDSP, SpreadNarrowsToMonoOrCrossesTheEchoes)
{
    // A click in the left channel only, 10 ms delay, echoes at 480 and 960 samples.
    auto echoes = [](float spread) {
        auto d = Clean(2, 10.0f, 50.0f);
        d->SetSpread(spread);
        std::vector<std::vector<float>> x(2, std::vector<float>(2048, 0.0f));
        x[0][0] = 0.5f;
        RunBlocks(*d, x);
        // Left then right for the first echo, then left then right for the second.
        return std::array<float, 4>{x[0][480], x[1][480], x[0][960], x[1][960]};
    };
    const auto mono = echoes(0.0f);
    EXPECT_NEAR(mono[0], 0.25f, 0.003f);  // the mean of both channels' echoes
    EXPECT_NEAR(mono[1], 0.25f, 0.003f);
    const auto own = echoes(100.0f);
    EXPECT_NEAR(own[0], 0.5f, 0.005f);
    EXPECT_NEAR(own[1], 0.0f, 1e-4f);
    EXPECT_NEAR(own[2], 0.25f, 0.005f);
    const auto crossed = echoes(200.0f);  // ping-pong: the repeat moves to the other side
    EXPECT_NEAR(crossed[0], 0.5f, 0.005f);
    EXPECT_NEAR(crossed[2], 0.0f, 1e-3f);
    EXPECT_NEAR(crossed[3], 0.25f, 0.005f);
}

TEST(AnalogDelayDSP, TrashDarkensTheEchoes)
{
    // The energy of a click's first echo above 8 kHz, clean against trashed, for each mode.
    auto highBandEnergy = [](float trash, unsigned mode) {
        auto d = Clean(1, 20.0f, 0.0f);
        d->SetTrash(trash);
        d->SetDistortionMode(mode, true);
        std::vector<std::vector<float>> x(1, std::vector<float>(4096, 0.0f));
        x[0][0] = 0.25f;
        RunBlocks(*d, x);
        // First difference as a crude high-frequency weighting.
        double e = 0.0;
        // An unchanged 0.25 click contributes 0.0625 on its way up and again on its way down,
        // 0.125 in total. A smeared echo has smaller steps and scores far less.
        for (std::size_t i = 1; i < x[0].size(); ++i) e += std::pow(x[0][i] - x[0][i - 1], 2.0);
        return e;
    };
    for (unsigned mode : {0u, 1u, 2u}) EXPECT_LT(highBandEnergy(80.0f, mode), 0.2 * highBandEnergy(0.0f, mode)) << mode;
}

TEST(AnalogDelayDSP, OutOfRangeValuesAreClamped)
{
    AnalogDelayDSP d(kRate, 2, 512, false, false);
    d.SetDelay(1e9f);
    EXPECT_EQ(d.GetDelay(), 8000.0f);
    // NaN fails every ordered comparison, so a plain range check can let it through. The delay
    // must still read 8000 afterwards.
    d.SetDelay(std::nanf(""));
    EXPECT_EQ(d.GetDelay(), 8000.0f);
    d.SetFeedback(-5.0f);
    EXPECT_EQ(d.GetFeedback(), 0.0f);
    d.SetDistortionMode(7, true);
    EXPECT_EQ(d.GetDistortionMode(), 2u);
    std::vector<std::vector<float>> x(2, std::vector<float>(1000, 0.1f));
    RunBlocks(d, x);
    for (float v : x[0]) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace dsp::analogdelay
