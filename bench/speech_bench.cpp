// Cost of the speech enhancer's chunk function on the pipeline's chunk of 16000 frames of
// noisy 16 kHz audio (its 48 kHz conversion included), and of a whole minute enhanced the way
// the offline chain does it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zelaudiodsp/speech/SpeechEnhancer.h"
#include "zelaudiodsp/utility/Resample.h"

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

// A minute of 48 kHz mono on one thread, as the offline chain does it: converted to 16 kHz,
// enhanced in the model's overlapping chunks (16000 frames, a new one every 10880), the 48 kHz
// cores joined with a linear crossfade. The time to beat is ffmpeg's afftdn on the same minute.
void BM_EnhanceSpeechMinute(benchmark::State& state)
{
    constexpr std::ptrdiff_t kChunk = 16000, kPadding = 2048, kOverlap = 1024, kHop = kChunk - 2 * kPadding - kOverlap;
    const auto in48 = NoisyVoice(60 * 48000);
    std::vector<float> in16, chunk(kChunk), processed(3 * kChunk), joined(in48.size() + 3 * kChunk);
    for (auto _ : state) {
        dsp::utility::Resample(48000, 16000, in48.size(), in48.data(), in16, {});
        const auto length = static_cast<std::ptrdiff_t>(in16.size());
        std::size_t written = 0;
        for (std::ptrdiff_t start = -kPadding; start + kPadding < length; start += kHop) {
            for (std::ptrdiff_t i = 0; i < kChunk; ++i) {
                const std::ptrdiff_t at = start + i;
                chunk[static_cast<std::size_t>(i)] = at >= 0 && at < length ? in16[static_cast<std::size_t>(at)] : 0.0f;
            }
            dsp::speech::EnhanceSpeechChunk(chunk.data(), chunk.size(), processed.data());
            const float* core = processed.data() + 3 * kPadding;
            float* to = joined.data() + written;
            for (std::ptrdiff_t i = 0; i < 3 * kOverlap && written > 0; ++i) {
                const float w = static_cast<float>(i) / float(3 * kOverlap);
                to[i] = (1.0f - w) * to[i] + w * core[i];
            }
            std::copy(core + (written > 0 ? 3 * kOverlap : 0), core + 3 * (kHop + kOverlap), to + (written > 0 ? 3 * kOverlap : 0));
            written += static_cast<std::size_t>(3 * kHop);
        }
        benchmark::DoNotOptimize(joined.data());
    }
}
BENCHMARK(BM_EnhanceSpeechMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
