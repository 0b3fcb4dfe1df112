// Processing cost of the studio reverb's processor, per sample and channel, at the default
// settings over noise: channel counts, rates and block sizes.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "zelaudiodsp/reverb/StudioVerb.h"
#include "BenchCounters.h"

namespace {

void StudioVerbProcess(benchmark::State& state)
{
    const int channels = static_cast<int>(state.range(0));
    const int rate = static_cast<int>(state.range(1));
    const int block = static_cast<int>(state.range(2));
    dsp::StudioVerb reverb;
    reverb.SetSampleRate(rate);
    reverb.SetChannels(channels);
    std::mt19937 random(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    // One separate buffer per channel, each a block long. Copying this layout gives the outputs
    // their matching size.
    std::vector<std::vector<float>> in(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(block)));
    auto out = in;
    std::vector<float*> ip, op;
    // One generator runs on through all channels, so each gets different noise. The pointers stay
    // valid because no buffer is resized after this loop.
    for (std::size_t c = 0; c < in.size(); ++c) {
        for (float& x : in[c]) x = d(random);
        ip.push_back(in[c].data());
        op.push_back(out[c].data());
    }
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        reverb.Process(ip.data(), op.data(), block);
        benchmark::DoNotOptimize(op.data());
        benchmark::ClobberMemory();
    }
    // The cast comes first, so the whole product is computed in double and cannot overflow an
    // integer.
    const double samples = static_cast<double>(state.iterations()) * block * channels;
    state.counters["ns_per_sample_channel"] = timer.NsPer(samples);
}

// Each case changes channels, rate or block size. With a block of 1 the cost of a call falls on 2
// samples, against 1024 at 512 stereo frames.
BENCHMARK(StudioVerbProcess)
    ->ArgNames({"ch", "rate", "block"})
    ->Args({2, 48000, 512})
    ->Args({2, 48000, 64})
    ->Args({2, 48000, 1})
    ->Args({1, 44100, 512})
    ->Args({6, 48000, 512})
    ->Args({2, 96000, 512})
    ->Args({32, 48000, 512});

}  // namespace

BENCHMARK_MAIN();
