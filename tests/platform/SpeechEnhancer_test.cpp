#include "zelaudiodsp/speech/SpeechEnhancer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
