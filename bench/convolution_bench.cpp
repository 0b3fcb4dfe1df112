// Cost of the zero-latency partitioned convolution alone: one plane, a 2 s impulse at 48 kHz,
// host blocks of 64, 512 and 1024 frames (whole aligned blocks of the 1024 stage), and shorter
// impulses. per_sample is the time per sample.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zelaccelerate/alignedbuffer.h"
#include "zelaccelerate/fft.h"
#include "zelaudiodsp/convolution/PartitionConvolutionNoLock.h"
#include "BenchCounters.h"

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
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        if (position + block > x.size()) position = 0;
        conv.Process(block, x.data() + position, y.data());
        position += block;
        benchmark::DoNotOptimize(y.data());
    }
    state.counters["ns_per_sample_channel"] = timer.NsPer(static_cast<double>(state.iterations() * block));
}
BENCHMARK(BM_PartitionConvolution)->Args({96000, 64})->Args({96000, 512})->Args({96000, 1024})->Args({96000, 8192})->Args({4800, 512})->Args({128, 512})->Args({558, 512})->Args({1024, 512})->Args({8192, 1024})->Args({16384, 1024});

// A forward and an unscaled inverse split transform of n real points, as a convolver stage
// runs them: FFTW's real transform against the half-length complex one.
template <class FFT>
void BM_SplitTransformPair(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    FFT fft(n);
    const auto x = Noise(n, 3);
    accelerate::AlignedBuffer in(n), out(n), re(n / 2 + 16), im(n / 2 + 16);
    std::copy(x.begin(), x.end(), in.data());
    for (auto _ : state) {
        fft.ForwardSplit(in.data(), re.data(), im.data());
        fft.InverseSplitUnscaled(re.data(), im.data(), out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK_TEMPLATE(BM_SplitTransformPair, accelerate::RealFFT)->Arg(256)->Arg(2048)->Arg(16384);
BENCHMARK_TEMPLATE(BM_SplitTransformPair, accelerate::PackedRealFFT)->Arg(256)->Arg(2048)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
