// Processing cost of the mastering chain and of the band split, per sample and channel at
// 48 kHz stereo over noise: the crossover alone (both linear-phase types, the mastering
// chain's two cutoffs and the four-band default; the de-esser's Linkwitz-Riley tree, all
// bands and the middle band alone), the whole chain at the settings
// that bench/compare-peers times (maximizer at 100, reverb at 63), and the cost of building
// the chain (what a short file pays before its first sample).
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "BenchCounters.h"

#include "zelaudiodsp/crossover/CrossOver.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/creative/Mastering.h"

namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kNoiseFrames = 48000;

std::vector<float> Noise(unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(kNoiseFrames);
    for (float& x : v) x = d(random);
    return v;
}

// range(0): type (0, 1 or 2); range(1): cutoff count (2: 2 and 5 kHz, 3: 120 Hz, 2 and 10 kHz);
// range(2): block size; range(3): 1 for the middle band alone (the de-esser's broadband mode).
void CrossOverSplit(benchmark::State& state)
{
    const auto type = static_cast<unsigned>(state.range(0));
    const auto cutoffCount = static_cast<std::size_t>(state.range(1));
    const auto block = static_cast<std::size_t>(state.range(2));
    const float two[] = {2000.0f, 5000.0f}, three[] = {120.0f, 2000.0f, 10000.0f};
    boost::intrusive_ptr<dsp::crossover::CrossOver> x(
        new dsp::crossover::CrossOver(static_cast<int>(block), kRate, 2, nullptr, 4, type, nullptr));
    x->SetCutoffs(cutoffCount == 2 ? two : three, cutoffCount);
    x->SetSkipLowHighBands(state.range(3) != 0);
    const auto left = Noise(1), right = Noise(2);
    std::size_t position = 0;
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        if (position + block > kNoiseFrames) position = 0;
        const float* planes[] = {left.data() + position, right.data() + position};
        x->Process(static_cast<unsigned>(block), planes, zel::utility::Flags<std::uint64_t>());
        benchmark::DoNotOptimize(x->GetCrossOverOutput(0, 0));
        benchmark::ClobberMemory();
        position += block;
    }
    state.counters["ns_per_sample_channel"] = timer.NsPer(static_cast<double>(state.iterations()) * double(block) * 2.0);
}
BENCHMARK(CrossOverSplit)
    ->ArgNames({"type", "cutoffs", "block", "middle"})
    ->Args({2, 2, 512, 0})
    ->Args({2, 2, 4096, 0})
    ->Args({2, 3, 512, 0})
    ->Args({1, 2, 512, 0})
    ->Args({0, 2, 512, 0})
    ->Args({0, 2, 512, 1})
    ->Args({0, 3, 512, 0});

std::shared_ptr<zelaudiofilters::mastering::Mastering> MakeMastering(zelaudiofilterhost::RecordingHost& host,
                                                                     int parameter, float value)
{
    auto effect = std::make_shared<zelaudiofilters::mastering::Mastering>();
    host.Attach(effect);
    effect->SetSampleRate(kRate);
    effect->SetBlockSize(4096);
    effect->SetDSPParameter(parameter, value);
    host.RunProcessThreadMessages();
    effect->Resume();
    return effect;
}

// range(0): parameter index (12 maximizer amount, 9 reverb amount); range(1): its value.
void MasteringChain(benchmark::State& state)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    zelaudiofilterhost::RecordingHost host;
    auto effect = MakeMastering(host, static_cast<int>(state.range(0)), static_cast<float>(state.range(1)));
    constexpr std::size_t kBlock = 4096;
    auto left = Noise(3), right = Noise(4);
    std::vector<float> outL(kBlock), outR(kBlock);
    float* out[] = {outL.data(), outR.data()};
    std::size_t position = 0;
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        if (position + kBlock > kNoiseFrames) position = 0;
        float* in[] = {left.data() + position, right.data() + position};
        zelaudiofilterhost::SilenceFlags outFlags;
        effect->Process(in, out, static_cast<int>(kBlock), zelaudiofilterhost::SilenceFlags(), outFlags);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
        position += kBlock;
    }
    state.counters["ns_per_sample_channel"] = timer.NsPer(static_cast<double>(state.iterations()) * double(kBlock) * 2.0);
}
BENCHMARK(MasteringChain)->ArgNames({"parameter", "value"})->Args({12, 100})->Args({9, 63});

// Building the chain and preparing it for 48 kHz stereo, as zelhost does before processing.
void MasteringConstruction(benchmark::State& state)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    zelaudiofilterhost::RecordingHost host;
    for (auto _ : state) {
        auto effect = MakeMastering(host, 12, 100.0f);
        benchmark::DoNotOptimize(effect.get());
    }
}
BENCHMARK(MasteringConstruction)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
