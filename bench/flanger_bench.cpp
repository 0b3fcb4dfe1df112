// The Flanger effect at 48 kHz in host-sized blocks of 8192 frames, per sample and channel:
// its four modes (sine or linear sweep, two taps or one) in stereo, the default in mono, and
// the cost of making and preparing an instance (the delay lines and the tap table).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BenchCounters.h"

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/creative/Flanger.h"

namespace {

using zelaudiofilters::Flanger;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 8192;

// Half-scale white noise, one second.
std::vector<float> Noise(std::uint32_t seed)
{
    std::vector<float> v(48000);
    for (float& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
    }
    return v;
}

// range(0): the mode (1 when Special Effects Mode is on, plus 2 when Sinusoidal Mode is, the
// linear sweep); range(1): the channel count.
void FlangerModes(benchmark::State& state)
{
    const auto mode = static_cast<int>(state.range(0));
    const auto channels = static_cast<std::size_t>(state.range(1));
    auto flanger = std::make_shared<Flanger>();
    zelaudiofilterhost::AudioFilterHost::Prepare(*flanger, kRate, kBlock,
                                                 channels == 1 ? zelmediatypes::CreateMonoChannelLayout()
                                                               : zelmediatypes::CreateStereoChannelLayout());
    flanger->SetParameter(7, static_cast<float>(mode & 1));
    flanger->SetParameter(8, static_cast<float>(mode >> 1));
    std::vector<std::vector<float>> in{Noise(1), Noise(2)};
    std::vector<std::vector<float>> out(2, std::vector<float>(kBlock));
    std::size_t position = 0;
    auto step = [&] {
        if (position + kBlock > in[0].size()) position = 0;
        float* inPlanes[2] = {in[0].data() + position, in[1].data() + position};
        float* outPlanes[2] = {out[0].data(), out[1].data()};
        zelaudiofilterhost::SilenceFlags flags;
        flanger->Process(inPlanes, outPlanes, kBlock, {}, flags);
        position += kBlock;
    };
    for (int i = 0; i < 6; ++i) step();
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        step();
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(kBlock) * static_cast<double>(channels);
    state.counters["ns_per_sample_channel"] = timer.NsPer(samples * static_cast<double>(state.iterations()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples));
}
BENCHMARK(FlangerModes)->ArgNames({"mode", "channels"})->Args({0, 2})->Args({1, 2})->Args({2, 2})->Args({3, 2})->Args({0, 1});

// A new instance prepared for stereo at 48 kHz: what every command that makes one pays.
void FlangerMakeAndPrepare(benchmark::State& state)
{
    for (auto _ : state) {
        auto flanger = std::make_shared<Flanger>();
        zelaudiofilterhost::AudioFilterHost::Prepare(*flanger, kRate, kBlock, zelmediatypes::CreateStereoChannelLayout());
        benchmark::DoNotOptimize(flanger.get());
    }
}
BENCHMARK(FlangerMakeAndPrepare)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
