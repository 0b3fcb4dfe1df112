#include "zelaudiodsp/speech/SpeechEnhancer.h"

#include <algorithm>
#include <string>
#include <cmath>
#include <cstddef>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SpeechEnhancerSignals.h"

namespace dsp::speech {
namespace {

constexpr float kCanary = -12345.0f;

// Runs the chunk function into a buffer with canaries after the 3 * frames samples it owns.
std::vector<float> Enhance(const std::vector<float>& in)
{
    std::vector<float> out(3 * in.size() + 16, kCanary);
    EnhanceSpeechChunk(in.data(), in.size(), out.data());
    for (std::size_t i = 3 * in.size(); i < out.size(); ++i) EXPECT_EQ(out[i], kCanary) << "overrun at " << i;
    out.resize(3 * in.size());
    return out;
}

TEST(SpeechEnhancer, WritesExactlyThreeTimesTheFramesForAnyChunkLength)
{
    for (std::size_t frames : {std::size_t(1), std::size_t(2), std::size_t(7), std::size_t(511), std::size_t(16000)}) {
        std::vector<float> in(frames);
        for (std::size_t i = 0; i < frames; ++i) in[i] = 0.1f * std::sin(0.05f * static_cast<float>(i));
        const auto out = Enhance(in);
        for (std::size_t i = 0; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << frames << " at " << i;
    }
    float untouched = kCanary;
    EnhanceSpeechChunk(nullptr, 0, &untouched);
    EXPECT_EQ(untouched, kCanary);
}

TEST(SpeechEnhancer, OutputIsTimeAlignedWithTheInput)
{
    // A smooth pulse at 16 kHz frame c must peak at 48 kHz frame 3c with its height kept.
    for (std::size_t c : {std::size_t(40), std::size_t(1000), std::size_t(3950)}) {
        std::vector<float> in(4000);
        for (std::size_t i = 0; i < in.size(); ++i) {
            const float t = (static_cast<float>(i) - static_cast<float>(c)) / 2.0f;
            in[i] = 0.5f * std::exp(-0.5f * t * t);
        }
        const auto out = Enhance(in);
        const auto peak = std::max_element(out.begin(), out.end());
        EXPECT_EQ(static_cast<std::size_t>(peak - out.begin()), 3 * c);
        EXPECT_NEAR(*peak, 0.5f, 0.01f);
    }
}

const std::vector<float>& CleanSpeech()
{
    static const std::vector<float> speech = test::Speech(
        "The birch canoe slid on the smooth planks. Glue the sheet to the dark blue background. "
        "It is easy to tell the depth of a well. These days a chicken leg is a rare dish.");
    return speech;
}

TEST(SpeechEnhancer, ImprovesTheSnrOfNoisySpeech)
{
    const auto& clean = CleanSpeech();
    ASSERT_GT(clean.size(), std::size_t(4 * test::kRate)) << "espeak-ng failed";
    const auto reference = test::Upsample3(clean);
    struct Case {
        const char* noise;
        double snr, improvement;
    };
    for (const Case c : {Case{"pink", 0, 6.5}, Case{"pink", 5, 5}, Case{"pink", 10, 3.5}, Case{"white", 0, 6.5},
                         Case{"white", 5, 5}, Case{"white", 10, 3.5}}) {
        const auto noise = std::string(c.noise) == "pink" ? test::PinkNoise(clean.size(), 7) : test::WhiteNoise(clean.size(), 7);
        const auto noisy = test::Mix(clean, noise, c.snr);
        const double before = test::SnrDB(reference, test::Upsample3(noisy));
        const double after = test::SnrDB(reference, test::EnhanceInChunks(noisy));
        EXPECT_GT(after - before, c.improvement) << c.noise << " at " << c.snr << " dB: " << before << " -> " << after;
    }
}

TEST(SpeechEnhancer, HighInputSnrStaysCloseToAPassThrough)
{
    // At a high input SNR the gain must not cut weak speech (tails, the gaps between
    // harmonics, a second of speech without a pause, whose quietest frames are still speech):
    // the output stays close to a pass-through. (An estimate taken from quiet speech held the
    // output near 17 dB whatever the input.)
    const auto& clean = CleanSpeech();
    ASSERT_GT(clean.size(), std::size_t(4 * test::kRate)) << "espeak-ng failed";
    const auto reference = test::Upsample3(clean);
    struct Case {
        double snr, largestLoss;
    };
    for (const char* kind : {"pink", "white"}) {
        const auto noise = std::string(kind) == "pink" ? test::PinkNoise(clean.size(), 3) : test::WhiteNoise(clean.size(), 3);
        for (const Case c : {Case{20, 1.0}, Case{30, 2.5}}) {
            const auto noisy = test::Mix(clean, noise, c.snr);
            const double before = test::SnrDB(reference, test::Upsample3(noisy));
            const double after = test::SnrDB(reference, test::EnhanceInChunks(noisy));
            EXPECT_GT(after, before - c.largestLoss) << kind << " at " << c.snr << " dB: " << before << " -> " << after;
        }
    }
}

TEST(SpeechEnhancer, CleanSpeechKeepsItsLevel)
{
    const auto& clean = CleanSpeech();
    ASSERT_FALSE(clean.empty());
    const auto out = test::EnhanceInChunks(clean);
    const double change = 10.0 * std::log10(test::Power(out) / test::Power(test::Upsample3(clean)));
    EXPECT_LT(std::abs(change), 1.0);
}

TEST(SpeechEnhancer, NoisySpeechComesOutWithoutDelay)
{
    // The cross-correlation of the output with the upsampled input peaks at lag 0.
    const auto& clean = CleanSpeech();
    ASSERT_FALSE(clean.empty());
    const auto noisy = test::Mix(clean, test::PinkNoise(clean.size(), 11), 5);
    const auto in = test::Upsample3(noisy);
    const auto out = test::EnhanceInChunks(noisy);
    ASSERT_EQ(out.size(), 3 * noisy.size());
    auto correlation = [&](std::ptrdiff_t lag) {
        double sum = 0;
        for (std::size_t i = 64; i + 64 < out.size(); ++i)
            sum += double(out[i]) * in[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + lag)];
        return sum;
    };
    const double atZero = correlation(0);
    for (std::ptrdiff_t lag = -48; lag <= 48; ++lag)
        if (lag != 0) {
            EXPECT_LT(correlation(lag), atZero) << lag;
        }
}

TEST(SpeechEnhancer, NoiseAloneIsReducedDownTowardsTheGainFloor)
{
    // Without speech every bin is noise: the output is reduced by more than 13 dB, but not below
    // the -20 dB floor. A stretch of digital silence (an edit, or the zeros read before the
    // material) must not make the noise around it look like nothing.
    // The gap can also hold near silence at -100 dB, as a resampler's filter rings before
    // the material starts.
    struct Case {
        bool pink;
        std::size_t gapFrom, gapTo;
        float gapLevel;
    };
    for (const Case c : {Case{false, 0, 0, 0.0f}, Case{true, 0, 0, 0.0f}, Case{false, 20000, 24000, 0.0f},
                         Case{true, 9000, 14000, 0.0f}, Case{false, 20000, 24000, 5e-7f}, Case{true, 9000, 14000, 5e-7f}}) {
        const auto noise = c.pink ? test::PinkNoise(3 * test::kRate, 5) : test::WhiteNoise(3 * test::kRate, 5);
        std::vector<float> x(noise.size());
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = (i >= c.gapFrom && i < c.gapTo ? c.gapLevel : 0.05f) * noise[i];
        const auto out = test::EnhanceInChunks(x);
        const double reduction = 10.0 * std::log10(test::Power(out) / test::Power(test::Upsample3(x)));
        EXPECT_LT(reduction, -13.0) << (c.pink ? "pink" : "white") << ", gap " << c.gapFrom << " at " << c.gapLevel;
        EXPECT_GT(reduction, -20.5) << (c.pink ? "pink" : "white") << ", gap " << c.gapFrom << " at " << c.gapLevel;
    }
}

TEST(SpeechEnhancer, OutputFollowsTheInputLevel)
{
    // Every decision rests on power ratios: scaling the input by a power of two scales the
    // output by exactly the same factor.
    const auto& clean = CleanSpeech();
    ASSERT_GT(clean.size(), std::size_t(16000));
    const auto noisy = test::Mix(std::vector<float>(clean.begin(), clean.begin() + 16000), test::WhiteNoise(16000, 2), 5);
    const auto out = Enhance(noisy);
    for (float scale : {0.125f, 4.0f}) {
        std::vector<float> scaled(noisy), expected(out);
        for (float& v : scaled) v *= scale;
        for (float& v : expected) v *= scale;
        EXPECT_EQ(Enhance(scaled), expected) << scale;
    }
}

TEST(SpeechEnhancer, NonFiniteInputSamplesCountAsSilence)
{
    const auto& clean = CleanSpeech();
    ASSERT_GT(clean.size(), std::size_t(16000));
    std::vector<float> in(clean.begin(), clean.begin() + 16000);
    auto damaged = in;
    for (std::size_t i : {std::size_t(0), std::size_t(100), std::size_t(7000), std::size_t(15999)}) in[i] = 0.0f;
    damaged[0] = std::numeric_limits<float>::quiet_NaN();
    damaged[100] = std::numeric_limits<float>::infinity();
    damaged[7000] = -std::numeric_limits<float>::infinity();
    damaged[15999] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(Enhance(damaged), Enhance(in));
}

TEST(SpeechEnhancer, GainFollowsTheLogSpectralAmplitudeFormula)
{
    // E1 against the library's exponential integral (E1(x) = -Ei(-x)), then the gain formula.
    for (double x : {1e-6, 1e-3, 0.1, 0.5, 0.999, 1.0, 1.001, 2.0, 5.0, 20.0, 60.0}) {
        const double exact = -std::expint(-x);
        EXPECT_NEAR(ExponentialIntegralE1(static_cast<float>(x)), exact, 1e-4 * exact + 2e-7) << x;
    }
    EXPECT_EQ(ExponentialIntegralE1(0.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ExponentialIntegralE1(100.0f), 0.0f);
    struct Case {
        double xi, gamma;
    };
    for (const Case c : {Case{0.01, 1.0}, Case{0.1, 0.5}, Case{1.0, 2.0}, Case{3.0, 4.0}, Case{10.0, 12.0}, Case{100.0, 90.0}}) {
        const double ratio = c.xi / (1.0 + c.xi);
        const double exact = std::min(1.0, ratio * std::exp(0.5 * -std::expint(-ratio * c.gamma)));
        EXPECT_NEAR(LogSpectralAmplitudeGain(static_cast<float>(c.xi), static_cast<float>(c.gamma)), exact, 1e-4 * exact)
            << c.xi << ", " << c.gamma;
    }
    // High SNR tends to unit gain; the gain is held at 1 where the formula would exceed it.
    EXPECT_NEAR(LogSpectralAmplitudeGain(1e4f, 1e4f), 1.0f, 1e-3f);
    EXPECT_EQ(LogSpectralAmplitudeGain(1.0f, 1e-6f), 1.0f);
    EXPECT_EQ(LogSpectralAmplitudeGain(0.0f, 1.0f), 0.0f);
}

TEST(SpeechEnhancerThreading, ConcurrentCallsGiveTheSingleCallResult)
{
    std::vector<float> in(6000);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.2f * std::sin(0.031f * static_cast<float>(i)) + 0.05f * std::sin(0.77f * static_cast<float>(i * i % 977));
    const auto expected = Enhance(in);
    std::vector<std::vector<float>> results(4, std::vector<float>(3 * in.size()));
    {
        std::vector<std::jthread> threads;
        for (auto& r : results)
            threads.emplace_back([&in, &r] {
                for (int round = 0; round < 3; ++round) EnhanceSpeechChunk(in.data(), in.size(), r.data());
            });
    }
    for (const auto& r : results) EXPECT_EQ(r, expected);
}

}  // namespace
}  // namespace dsp::speech
