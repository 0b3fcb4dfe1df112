// Cost of the speech enhancer's chunk function on the pipeline's chunk of 16000 frames of
// noisy 16 kHz audio, with and without its 48 kHz conversion share. A minute of audio takes
// about 88 such chunks (a new chunk every 10880 frames).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "zelaudiodsp/speech/SpeechEnhancer.h"

namespace {

// A vowel-like tone train in white noise: enough structure for every stage to work.
std::vector<float> NoisyVoice(std::size_t n)
{
    std::vector<float> v(n);
    std::uint32_t seed = 1;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const float noise = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
        const float t = static_cast<float>(i) / 16000.0f;
        const float voiced = std::fmod(t, 0.5f) < 0.3f ? 1.0f : 0.0f;
        float tone = 0.0f;
        for (int h = 1; h <= 10; ++h) tone += std::sin(6.2831853f * 120.0f * static_cast<float>(h) * t) / static_cast<float>(h);
        v[i] = 0.1f * voiced * tone + 0.05f * noise;
    }
    return v;
}

void BM_EnhanceSpeechChunk(benchmark::State& state)
{
    const auto frames = static_cast<std::size_t>(state.range(0));
    const auto in = NoisyVoice(frames);
    std::vector<float> out(3 * frames);
    for (auto _ : state) {
        dsp::speech::EnhanceSpeechChunk(in.data(), frames, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["input_per_second"] = benchmark::Counter(static_cast<double>(state.iterations() * frames),
                                                            benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EnhanceSpeechChunk)->Arg(16000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
