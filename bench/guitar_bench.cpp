// The guitar suite under the distortion presets: Slightly Burned with its filter bypassed (the
// smooth overdrive alone on the wet path), the same chain with each distortion model, and the
// full chain of Driven Box (filter bypassed, cabinet running); 48 kHz stereo noise in blocks of
// 4096 frames. ns_per_sample_channel is nanoseconds per sample per output channel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/creative/GuitarSuite.h"
#include "BenchCounters.h"

namespace {

using zelaudiofilters::guitarsuite::GuitarSuite;

constexpr float kRate = 48000.0f;
constexpr int kBlock = 4096;

std::vector<float> Noise(std::uint32_t seed)
{
    std::vector<float> x(48000);
    for (auto& v : x) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(double(seed >> 8) * (1.0 / 16777216.0) - 0.5);
    }
    return x;
}

// range(0): the factory preset; range(1): the distortion model, or -1 for the preset's own
// (then the filter is left as the preset has it).
void GuitarSuitePresets(benchmark::State& state)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    auto g = std::make_shared<GuitarSuite>();
    zelaudiofilterhost::AudioFilterHost::Prepare(*g, kRate, kBlock, zelmediatypes::CreateStereoChannelLayout());
    g->SetDSPProgram(GuitarSuite::kFactoryPresets[state.range(0)]);
    if (state.range(1) >= 0) {
        g->SetDSPParameter(GuitarSuite::kBypassFilter, 1.0f);
        g->SetDSPParameter(GuitarSuite::kDistType, static_cast<float>(state.range(1)));
    }
    std::vector<std::vector<float>> in{Noise(1), Noise(2)};
    std::vector<std::vector<float>> out(2, std::vector<float>(kBlock));
    std::size_t position = 0;
    auto step = [&] {
        if (position + kBlock > in[0].size()) position = 0;
        float* inPlanes[2] = {in[0].data() + position, in[1].data() + position};
        float* outPlanes[2] = {out[0].data(), out[1].data()};
        zelaudiofilterhost::SilenceFlags flags;
        g->Process(inPlanes, outPlanes, kBlock, {}, flags);
        position += kBlock;
    };
    for (int i = 0; i < 6; ++i) step();
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        step();
        benchmark::ClobberMemory();
    }
    const double samples = 2.0 * kBlock;
    state.counters["ns_per_sample_channel"] = timer.NsPer(samples * static_cast<double>(state.iterations()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples));
}
// 13: Slightly Burned; 2: Driven Box.
BENCHMARK(GuitarSuitePresets)
    ->ArgNames({"preset", "dist"})
    ->Args({13, 1})
    ->Args({13, 0})
    ->Args({13, 2})
    ->Args({2, -1});

}  // namespace

BENCHMARK_MAIN();
