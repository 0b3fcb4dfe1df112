// Cost of the zero-latency partitioned convolution alone: one plane, a 2 s impulse at 48 kHz,
// host blocks of 64, 512 and 1024 frames. per_sample is the time per sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zelaudiodsp/convolution/PartitionConvolutionNoLock.h"

namespace {

std::vector<float> Noise(std::size_t n, std::uint32_t seed)
{
    std::vector<float> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
    }
    return v;
}

void BM_PartitionConvolution(benchmark::State& state)
{
    const auto taps = static_cast<std::size_t>(state.range(0));
    const auto block = static_cast<std::size_t>(state.range(1));
    const auto h = Noise(taps, 1);
    dsp::convolution::PartitionConvolutionNoLock conv(taps, 1, 1, 13, 13);
    conv.SetTaps(taps, h.data(), false, false);
    auto x = Noise(48000, 2);
    std::vector<float> y(block);
    std::size_t position = 0;
    for (auto _ : state) {
        if (position + block > x.size()) position = 0;
        conv.Process(block, x.data() + position, y.data());
        position += block;
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * block),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PartitionConvolution)->Args({96000, 64})->Args({96000, 512})->Args({96000, 1024})->Args({4800, 512})->Args({128, 512})->Args({558, 512})->Args({1024, 512});

}  // namespace

BENCHMARK_MAIN();
