#include "zelaudiodsp/stretch/Stretch.h"

#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace dsp {
namespace {

constexpr int kRate = 44100;

// Runs a planar signal through the engine in blocks whose sizes come from the callback.
template <class NextBlock>
std::vector<std::vector<float>> RunBlocks(Stretch& engine, const std::vector<std::vector<float>>& input, NextBlock next)
{
    const std::size_t channels = input.size(), length = input[0].size();
    std::vector<std::vector<float>> output(channels, std::vector<float>(length, 0.0f));
    std::vector<float*> in(channels), out(channels);
    for (std::size_t done = 0; done < length;) {
        const std::size_t n = std::min<std::size_t>(next(), length - done);
        for (std::size_t c = 0; c < channels; ++c) {
            in[c] = const_cast<float*>(input[c].data()) + done;
            out[c] = output[c].data() + done;
        }
        engine.Process(in.data(), out.data(), static_cast<int>(n));
        done += n;
    }
    return output;
}

std::vector<float> Sine(std::size_t length, double frequency, double amplitude)
{
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i)
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / kRate));
    return x;
}

std::vector<float> Noise(std::size_t length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::normal_distribution<float> normal(0.0f, 0.25f);
    std::vector<float> x(length);
    for (auto& v : x) v = normal(generator);
    return x;
}

double Correlation(const std::vector<float>& a, const std::vector<float>& b, std::size_t lag, std::size_t from,
                   std::size_t to)
{
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = from; i < to; ++i) {
        const double x = a[i], y = b[i + lag];
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / std::sqrt(aa * bb + 1e-30);
}

// Frequency of the strongest partial by zero crossings of the steady part.
double ZeroCrossingFrequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i) {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double t = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
            if (first < 0) first = t;
            else ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}

TEST(Stretch, BoundsAndParameters)
{
    Stretch engine;
    float lo = -1, hi = -1;
    ASSERT_TRUE(engine.GetBounds(Stretch::kTransposeRatio, lo, hi));
    EXPECT_EQ(lo, 0.5f);
    EXPECT_EQ(hi, 2.0f);
    ASSERT_TRUE(engine.GetBounds(Stretch::kFrequency, lo, hi));
    EXPECT_EQ(lo, 10.0f);
    EXPECT_EQ(hi, 1000.0f);
    EXPECT_FALSE(engine.GetBounds(6, lo, hi));
    EXPECT_FALSE(engine.GetBounds(-1, lo, hi));
    EXPECT_EQ(lo, 10.0f);

    engine.SetParameter(Stretch::kTransposeRatio, 3.0f);
    EXPECT_EQ(engine.GetParameter(Stretch::kTransposeRatio), 2.0f);
    engine.SetParameter(Stretch::kTransposeRatio, std::nanf(""));
    EXPECT_EQ(engine.GetParameter(Stretch::kTransposeRatio), 2.0f);
    engine.SetParameter(-1, 0.5f);
    engine.SetParameter(6, 0.5f);
    EXPECT_EQ(engine.GetParameter(6), 0.0f);
}

TEST(Stretch, LatencyDependsOnlyOnRate)
{
    Stretch engine;
    engine.SetChannels(2);
    engine.SetSampleRate(kRate);
    const int latency = engine.GetLatency();
    EXPECT_GT(latency, 0);
    for (int p = 0; p < Stretch::kParameterCount; ++p) {
        engine.SetParameter(p, 0.0f);
        EXPECT_EQ(engine.GetLatency(), latency);
    }
    engine.SetChannels(20);
    EXPECT_EQ(engine.GetLatency(), latency);
    engine.SetSampleRate(2 * kRate);
    EXPECT_GT(engine.GetLatency(), latency);
    engine.SetSampleRate(1000000000);
    engine.SetSampleRate(-1);
    EXPECT_EQ(engine.GetSampleRate(), 2 * kRate);
}

// At ratio 1 the output is the input delayed by the reported latency, however the blocks are
// cut, with every channel count including those that need more than one SoundTouch instance.
TEST(Stretch, UnityRatioIsTheDelayedInputForRandomBlocks)
{
    for (std::size_t channels : {1u, 2u, 17u}) {
        Stretch engine;
        engine.SetSampleRate(kRate);
        engine.SetChannels(channels);
        engine.Initialize();
        engine.Resume();
        const std::size_t length = 3 * kRate;
        std::vector<std::vector<float>> input;
        for (std::size_t c = 0; c < channels; ++c) input.push_back(Noise(length, static_cast<unsigned>(c + 1)));
        std::mt19937 generator(7);
        std::uniform_int_distribution<int> size(1, 8192);
        const auto output = RunBlocks(engine, input, [&] { return size(generator); });
        const std::size_t latency = static_cast<std::size_t>(engine.GetLatency());
        for (std::size_t c = 0; c < channels; ++c) {
            SCOPED_TRACE(channels);
            EXPECT_GT(Correlation(input[c], output[c], latency, kRate / 4, length - latency), 0.99);
            EXPECT_LT(Correlation(input[c], output[c], latency + 1, kRate / 4, length - latency - 1), 0.5);
        }
    }
}

TEST(Stretch, RatioTwoDoublesThePitch)
{
    for (float ratio : {2.0f, 0.5f}) {
        Stretch engine;
        engine.SetSampleRate(kRate);
        engine.SetChannels(1);
        engine.SetParameter(Stretch::kTransposeRatio, ratio);
        engine.Initialize();
        engine.Resume();
        const std::size_t length = 2 * kRate;
        const std::vector<std::vector<float>> input{Sine(length, 440.0, 0.5)};
        const auto output = RunBlocks(engine, input, [] { return 512; });
        const double f = ZeroCrossingFrequency(output[0], kRate / 2, length, kRate);
        EXPECT_NEAR(f, 440.0 * ratio, 0.01 * 440.0 * ratio);
    }
}

TEST(Stretch, InverseDirectionWithoutPositiveCents)
{
    Stretch engine;
    engine.SetSampleRate(kRate);
    engine.SetChannels(1);
    engine.SetParameter(Stretch::kTransposeRatio, 2.0f);
    engine.SetParameter(Stretch::kUsePositiveCents, 0.0f);
    engine.SetParameter(Stretch::kUseDefaultSetting, 0.0f);
    engine.Initialize();
    engine.Resume();
    const std::size_t length = 2 * kRate;
    const std::vector<std::vector<float>> input{Sine(length, 440.0, 0.5)};
    const auto output = RunBlocks(engine, input, [] { return 4096; });
    EXPECT_NEAR(ZeroCrossingFrequency(output[0], kRate / 2, length, kRate), 220.0, 2.2);
}

// Every setting, changed while running, keeps frames in equal to frames out and the output
// finite; the extreme manual settings never starve the output after the start.
TEST(Stretch, SettingChangesWhileRunningStayBoundedAndFed)
{
    Stretch engine;
    engine.SetSampleRate(kRate);
    engine.SetChannels(2);
    engine.Initialize();
    engine.Resume();
    const std::size_t block = 700;
    std::vector<std::vector<float>> input{Noise(block, 1), Noise(block, 2)};
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::size_t starved = 0;
    for (int b = 0; b < 400; ++b) {
        if (b % 25 == 0) {
            engine.SetParameter(Stretch::kTransposeRatio, 0.5f + 1.5f * unit(generator));
            engine.SetParameter(Stretch::kPrecision, unit(generator));
            engine.SetParameter(Stretch::kFrequency, 10.0f + 990.0f * unit(generator));
            engine.SetParameter(Stretch::kOverlapping, unit(generator));
            engine.SetParameter(Stretch::kUseDefaultSetting, unit(generator));
        }
        const auto output = RunBlocks(engine, input, [] { return 700; });
        for (const auto& plane : output)
            for (float v : plane) ASSERT_TRUE(std::isfinite(v));
        // Starving shows as runs of exact zeros.
        if (b > 20)
            for (std::size_t i = 1; i < block; ++i) starved += output[0][i] == 0.0f && output[0][i - 1] == 0.0f;
    }
    EXPECT_EQ(starved, 0u);
}

// A spell at other settings leaves SoundTouch's stream drifted; back at ratio 1 the drift is
// compensated to within a few milliseconds of the latency.
TEST(Stretch, AlignmentReturnsAfterSettingChanges)
{
    Stretch engine;
    engine.SetSampleRate(kRate);
    engine.SetChannels(1);
    engine.Initialize();
    engine.Resume();
    const std::size_t length = 7 * kRate;
    const std::vector<std::vector<float>> input{Noise(length, 9)};
    std::size_t processed = 0;
    const auto output = RunBlocks(engine, input, [&] {
        const std::size_t second = processed / kRate;
        if (second == 1) engine.SetParameter(Stretch::kTransposeRatio, 2.0f);
        if (second == 2) engine.SetParameter(Stretch::kTransposeRatio, 0.5f);
        if (second == 3) {
            engine.SetParameter(Stretch::kUseDefaultSetting, 0.0f);
            engine.SetParameter(Stretch::kTransposeRatio, 1.5f);
        }
        if (second == 4) {
            engine.SetParameter(Stretch::kUseDefaultSetting, 1.0f);
            engine.SetParameter(Stretch::kTransposeRatio, 1.0f);
        }
        processed += 441;
        return 441;
    });
    const std::size_t latency = static_cast<std::size_t>(engine.GetLatency());
    const std::size_t window = kRate / 200;
    double best = 0.0;
    for (std::size_t lag = latency - window; lag <= latency + window; ++lag)
        best = std::max(best, Correlation(input[0], output[0], lag, 5 * kRate + kRate / 2, 6 * kRate));
    EXPECT_GT(best, 0.99);
}

TEST(Stretch, NothingConfiguredProcessesNothing)
{
    Stretch engine;
    float sample = 1.0f;
    float* plane = &sample;
    engine.Process(&plane, &plane, 1);
    EXPECT_EQ(sample, 1.0f);
    engine.SetChannels(1);
    engine.Process(&plane, &plane, 0);
    EXPECT_EQ(sample, 1.0f);
}

}  // namespace
}  // namespace dsp
