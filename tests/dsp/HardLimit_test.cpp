/*
 * Checks HardLimit on noise and tones whose correct result can be computed independently. Make
 * builds a configured limiter, RunLimiter feeds it planar audio block by block, and TruePeak
 * measures the peak between samples with its own interpolator. The tests cover the ceiling in both
 * peak modes, exact delay below the ceiling, independence from block sizes, and odd parameters or
 * samples. Settings go in before Resume, and a limiter keeps its delay line and gain between
 * calls, so each run starts with a new one.
 */
#include "zelaudiodsp/HardLimit.h"

#include "zelaudiodsp/FIRFilter.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace dsp {
namespace {

using Flags = HardLimit::SilenceFlags;
using Planes = std::vector<std::vector<float>>;

// One generator fills the planes in turn, so channels differ from each other while the same seed
// reproduces the same signal.
Planes Noise(int channels, int frames, float amplitude, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-amplitude, amplitude);
    Planes p(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames)));
    for (auto& plane : p)
        for (float& v : plane) v = u(rng);
    return p;
}

// Needs at least one plane, planes of equal length and a block above zero, or the loop would not
// advance. The last block is cut to the frames left.
Planes RunLimiter(HardLimit& limiter, const Planes& input, int block)
{
    Planes out(input.size(), std::vector<float>(input[0].size()));
    std::vector<float*> in(input.size()), o(input.size());
    const auto frames = static_cast<int>(input[0].size());
    for (int done = 0; done < frames; done += block) {
        const int n = std::min(block, frames - done);
        for (std::size_t c = 0; c < input.size(); ++c) {
            // Process takes non-const pointers here, but the results go to separate planes, so the
            // input can be reused by later runs.
            in[c] = const_cast<float*>(input[c].data()) + done;
            o[c] = out[c].data() + done;
        }
        limiter.Process(in.data(), o.data(), n, Flags{});
    }
    return out;
}

std::unique_ptr<HardLimit> Make(int channels, float ceiling, float boost, float lookahead, float release, bool link, bool decay,
               bool truePeak)
{
    auto l = std::make_unique<HardLimit>(true);
    l->SetChannels(channels);
    l->SetSampleRate(48000);
    // The position in this array is the parameter index, for example 2 for the look-ahead and 6
    // for the true-peak switch. It must have kParameterCount entries, in that order, because the
    // loop below reads that many.
    const float values[] = {ceiling, boost, lookahead, release, link ? 1.0f : 0.0f, decay ? 1.0f : 0.0f,
                            truePeak ? 1.0f : 0.0f};
    for (int i = 0; i < HardLimit::kParameterCount; ++i) l->SetParameter(i, values[i]);
    l->Resume();
    return l;
}

// Peak of a signal reconstructed at sixteen times its rate as a polyphase resampler does it
// (a Kaiser-windowed sinc, beta 5, reaching ten samples each way): a meter finer than the
// limiter's own 4x detector.
double TruePeak(const std::vector<float>& x)
{
    constexpr int kReach = 10, kUp = 16;
    std::vector<std::vector<double>> kernel(kUp, std::vector<double>(2 * kReach));
    for (int j = 0; j < kUp; ++j)
        for (int k = -kReach + 1; k <= kReach; ++k) {
            // Distance in samples from the interpolated point to input sample k. With j = 8 the
            // point lies halfway, so samples 0 and 1 are at 0.5 and -0.5. Phase j = 0 falls on the
            // samples themselves, so sample peaks are included in the result.
            const double u = static_cast<double>(j) / kUp - k;
            const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
            const double r = u / (kReach + 1);
            const double w = std::cyl_bessel_i(0.0, 5.0 * std::sqrt(std::max(0.0, 1.0 - r * r))) / std::cyl_bessel_i(0.0, 5.0);
            // Shifts k from -9..10 to the index range 0..19.
            kernel[static_cast<std::size_t>(j)][static_cast<std::size_t>(k + kReach - 1)] = sinc * w;
        }
    double peak = 0.0;
    // Skips ten samples at each end, where the kernel would reach outside the signal. The cut
    // edges therefore add no false peaks, but a peak there is not seen either.
    for (std::size_t n = kReach; n + kReach < x.size(); ++n) {
        for (int j = 0; j < kUp; ++j) {
            double v = 0.0;
            const auto& h = kernel[static_cast<std::size_t>(j)];
            // A negative k wraps when cast to size_t, and the unsigned addition wraps back to n +
            // k. That holds because n is at least 10 and k at least -9.
            for (int k = -kReach + 1; k <= kReach; ++k) v += x[n + static_cast<std::size_t>(k)] * h[static_cast<std::size_t>(k + kReach - 1)];
            peak = std::max(peak, std::fabs(v));
        }
    }
    return peak;
}

struct Case {
    float ceiling, boost, lookahead, release;
    bool link, decay;
};

TEST(HardLimit, LoudNoiseNeverExceedsTheCeiling)
{
    const Case cases[] = {{-0.1f, 0.0f, 2.0f, 150.0f, true, true},  {-6.0f, 10.0f, 2.0f, 150.0f, false, true},
                          {-3.0f, 6.0f, 0.0f, 0.0f, true, true},    {-1.0f, 10.0f, 5.0f, 0.0f, true, false},
                          {-12.0f, 3.0f, 15.0f, 400.0f, false, false}, {0.0f, 10.0f, 0.1f, 20.0f, true, true}};
    const Planes input = Noise(2, 24000, 4.0f, 3);
    for (const Case& c : cases) {
        auto l = Make(2, c.ceiling, c.boost, c.lookahead, c.release, c.link, c.decay, false);
        const Planes out = RunLimiter(*l, input, 333);
        // Converts dB to a linear level: -6 dB gives about 0.501. The comparison below has no
        // tolerance, so even a rounding error above the ceiling fails.
        const auto ceiling = static_cast<float>(std::pow(10.0, c.ceiling / 20.0));
        float peak = 0.0f;
        for (const auto& plane : out)
            for (float v : plane) peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, ceiling) << "ceiling " << c.ceiling << " look-ahead " << c.lookahead;
        // The lower limit rejects a limiter that merely turns everything down; at -6 dB the peak
        // must pass about 0.451.
        EXPECT_GT(peak, 0.9f * ceiling);  // and it does reach it
        EXPECT_TRUE(l->IsLimiting());
    }
}

TEST(HardLimit, TruePeakModeHoldsTheReconstructedPeak)
{
    // Full-band noise loud enough to be limited hard, over several seeds, followed by a tone at
    // a quarter of the rate whose crests fall between samples: its sample peaks alone
    // understate the reconstructed peak by 3 dB.
    for (unsigned seed : {1u, 2u, 5u}) {
        Planes input = Noise(1, 24000, 3.0f, seed);
        // Quarter-rate samples of this sine all sit at about 1.414 in size while its crest is 2.
        for (std::size_t n = 12000; n < input[0].size(); ++n)
            input[0][n] = 2.0f * static_cast<float>(std::sin(std::numbers::pi / 2 * static_cast<double>(n) + std::numbers::pi / 4));
        for (float ceiling : {-1.0f, -6.0f}) {
            auto l = Make(1, ceiling, 0.0f, 3.0f, 100.0f, true, true, true);
            // 3 ms at 48 kHz are 144 samples, to which the detector's own delay is added.
            EXPECT_EQ(l->GetLatency(), 144 + HardLimit::kTruePeakDelay);
            const Planes out = RunLimiter(*l, input, 512);
            const std::vector<float> programme(out[0].begin(), out[0].begin() + 12000);
            // Output lags input by the latency, so the tone begins later than 12000. Starting at
            // 12400 leaves out the delayed noise and the change between the two signals.
            const std::vector<float> tone(out[0].begin() + 12400, out[0].end());
            for (const auto* part : {&programme, &tone}) {
                const double truePeakDB = 20.0 * std::log10(TruePeak(*part));
                EXPECT_LE(truePeakDB, ceiling + 0.1) << "seed " << seed;
                EXPECT_GT(truePeakDB, ceiling - 0.5) << "seed " << seed;
            }
            // The tone does not depend on the seed, so the comparison with the plain mode is made
            // once per ceiling.
            if (seed != 1u) continue;
            auto plain = Make(1, ceiling, 0.0f, 3.0f, 100.0f, true, true, false);
            const Planes sampled = RunLimiter(*plain, input, 512);
            const std::vector<float> plainTone(sampled[0].begin() + 12400, sampled[0].end());
            // With samples held at the ceiling the crest is higher by the square root of 2, which
            // is 3.01 dB.
            EXPECT_NEAR(20.0 * std::log10(TruePeak(plainTone)), ceiling + 3.01, 0.05);  // what true peak mends
        }
    }
}

TEST(HardLimit, BelowTheCeilingTheOutputIsTheInputDelayedByTheLatency)
{
    const Planes input = Noise(2, 4000, 0.5f, 9);
    // A failed ASSERT leaves only this lambda, so the remaining settings are still checked.
    const auto check = [&input](HardLimit& l, int latency) {
        const Planes out = RunLimiter(l, input, 100);
        for (std::size_t c = 0; c < 2; ++c) {
            // The delay line must start out empty: exactly latency zeros come before the first
            // input sample. After that the samples must match bit for bit, so an idle limiter may
            // not even apply a rounded gain.
            for (int n = 0; n < latency; ++n) ASSERT_EQ(out[c][static_cast<std::size_t>(n)], 0.0f);
            for (std::size_t n = static_cast<std::size_t>(latency); n < input[c].size(); ++n)
                ASSERT_EQ(out[c][n], input[c][n - static_cast<std::size_t>(latency)]) << n;
        }
        EXPECT_FALSE(l.IsLimiting());
    };
    for (bool truePeak : {false, true}) {
        for (float lookahead : {0.0f, 1.0f, 7.0f}) {
            auto l = Make(2, -0.1f, 0.0f, lookahead, 150.0f, true, true, truePeak);
            const int latency = l->GetLatency();
            // At 48 samples per millisecond, a look-ahead of 1 ms gives 48 samples and 7 ms gives
            // 336.
            EXPECT_EQ(latency, static_cast<int>(std::lround(lookahead * 48.0)) + (truePeak ? HardLimit::kTruePeakDelay : 0));
            check(*l, latency);
        }
        // The look-ahead's range narrowed to nothing: the shortest delay line, shorter than a
        // processing block.
        auto l = Make(2, -0.1f, 0.0f, 0.0f, 150.0f, true, true, truePeak);
        l->SetBounds(2, 0.0f, 0.0f);
        EXPECT_EQ(l->GetLatency(), truePeak ? HardLimit::kTruePeakDelay : 0);
        SCOPED_TRACE(truePeak ? "narrowed, true peak" : "narrowed");
        check(*l, l->GetLatency());
    }
}

TEST(HardLimit, BlockSplitsAndInPlaceProcessingGiveTheSameOutput)
{
    const Planes input = Noise(3, 5000, 3.0f, 11);
    auto a = Make(3, -2.0f, 4.0f, 2.0f, 50.0f, false, true, true);
    auto b = Make(3, -2.0f, 4.0f, 2.0f, 50.0f, false, true, true);
    const Planes whole = RunLimiter(*a, input, 5000);
    Planes inPlace = input;
    std::vector<float*> p(3);
    // Block sizes run 1, 3, 7, 15 and so on up to 2047. Those cover 4083 frames, so the next size,
    // 4095, is cut to 917. Storing n back in step makes done land exactly on 5000.
    for (int done = 0, step = 1; done < 5000; done += step, step = step * 2 + 1) {
        const int n = std::min(step, 5000 - done);
        for (std::size_t c = 0; c < 3; ++c) p[c] = inPlace[c].data() + done;
        b->Process(p.data(), p.data(), n, Flags{});
        step = n;
    }
    EXPECT_EQ(whole, inPlace);
}

TEST(HardLimit, ParametersBoundsAndOddInput)
{
    HardLimit l(true);
    float lo = 0, hi = 0;
    l.GetBounds(0, lo, hi);
    EXPECT_EQ(lo, -100.0f);
    EXPECT_EQ(hi, 0.0f);
    l.SetParameter(0, 5.0f);
    EXPECT_EQ(l.GetParameter(0), 0.0f);
    l.SetParameter(0, NAN);
    EXPECT_EQ(l.GetParameter(0), 0.0f);
    // Set before the range is narrowed, to show that SetBounds also pulls an already stored value
    // back into the new range.
    l.SetParameter(3, 300.0f);
    l.SetBounds(3, 10.0f, 200.0f);
    EXPECT_EQ(l.GetParameter(3), 200.0f);
    l.SetBounds(3, 50.0f, 10.0f);  // refused
    l.GetBounds(3, lo, hi);
    EXPECT_EQ(lo, 10.0f);
    // An index past the last parameter reads as 0.
    EXPECT_EQ(l.GetParameter(9), 0.0f);

    // Without its true-peak detector the switch has no effect on the latency.
    HardLimit plain(false);
    plain.SetSampleRate(48000);
    plain.SetParameter(6, 1.0f);
    // 96 samples are 2 ms at 48 kHz, which comes from the look-ahead's default since only the
    // switch was set.
    EXPECT_EQ(plain.GetLatency(), 96);

    // Non-finite samples are dropped; silent channels read as zeros.
    auto z = Make(2, -1.0f, 0.0f, 0.0f, 10.0f, true, true, false);
    std::vector<float> a{NAN, INFINITY, 0.5f, 1e30f}, b{0.9f, 0.9f, 0.9f, 0.9f};
    float* planes[] = {a.data(), b.data()};
    Flags silent;
    // Marks the second channel as silent, so its 0.9 samples must be ignored and overwritten with
    // zeros.
    silent.Set(1);
    z->Process(planes, planes, 4, silent);
    for (float v : a) EXPECT_TRUE(std::isfinite(v));
    EXPECT_EQ(b, std::vector<float>(4, 0.0f));
    // An empty block and null planes only have to return without touching memory.
    z->Process(planes, planes, 0, Flags{});
    z->Process(nullptr, nullptr, 4, Flags{});
}

}  // namespace
}  // namespace dsp
