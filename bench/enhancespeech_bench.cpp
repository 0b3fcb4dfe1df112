// Enhance Speech end to end through its host callbacks (scan, conversion to 16 kHz, the model
// pipeline, conversion back, writing), on noisy tone bursts held in memory, and the streaming
// converters it runs on.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "zelaudiodsp/StreamResample.h"
#include "zelaudiofilters/enhancespeech/EnhanceSpeech.h"
#include "zelmediatypes/channellayout.h"

namespace {

// Synthesizes a repeatable voice-like signal and uses it to time two things: the speech effect's
// complete offline run and the streaming sample rate converter alone. The effect pulls its input
// and pushes its output through two callbacks over vectors in memory, so no disk access is timed.
// The converter is fed directly, block by block, from one second of the same kind of signal.
std::vector<float> NoisyVoice(std::size_t n, double rate)
{
    std::vector<float> v(n);
    std::uint32_t seed = 7;
    for (std::size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        // Each half second has 0.3 s of tone and 0.2 s of pause: t = 0.7 leaves 0.2 and sounds, t
        // = 0.9 leaves 0.4 and is silent. The noise added below goes on through the pauses.
        const double voiced = std::fmod(t, 0.5) < 0.3 ? 1.0 : 0.0;
        double tone = 0.0;
        // Ten harmonics of 120 Hz reach 1200 Hz, well under half of the lowest rate used here, 16
        // kHz, so none alias.
        for (int h = 1; h <= 10; ++h) tone += std::sin(2.0 * M_PI * 120.0 * h * t) / h;
        v[i] = static_cast<float>(0.1 * voiced * tone + 0.05 * (static_cast<double>(seed >> 8) / 16777216.0 - 0.5));
    }
    return v;
}

// Seconds of host audio at the rate (range 0: rate, range 1: seconds) through OfflineRun.
void BM_EnhanceSpeechOfflineRun(benchmark::State& state)
{
    const double rate = static_cast<double>(state.range(0));
    const auto frames = static_cast<std::int64_t>(rate * static_cast<double>(state.range(1)));
    const auto input = NoisyVoice(static_cast<std::size_t>(frames), rate);
    std::vector<float> output(static_cast<std::size_t>(frames));
    auto effect = std::make_shared<zelaudiofilters::enhancespeech::EnhanceSpeech>();
    effect->SetSampleRate(static_cast<float>(rate));
    const zelaudiofilterhost::LayoutList mono{zelmediatypes::CreateMonoChannelLayout()};
    effect->RequestIOConfiguration(mono, mono);
    effect->SetReadAudioFunction([&](float* const* planes, std::size_t, std::int64_t position, int n) {
        // Requests that run past the end of the input get zeros instead of an out-of-range index.
        for (int i = 0; i < n; ++i) planes[0][i] = position + i < frames ? input[static_cast<std::size_t>(position + i)] : 0.0f;
    });
    std::int64_t written = 0;
    effect->SetWriteAudioFunction([&](const float* const* planes, std::size_t, std::int64_t offset, int n) {
        // offset applies to the source planes, not to the output; blocks are appended at written,
        // in the order they arrive.
        std::copy_n(planes[0] + offset, n, output.begin() + written);
        written += n;
        return n;
    });
    for (auto _ : state) {
        // The effect and its callbacks are reused, so the append position has to go back to 0
        // before each run.
        written = 0;
        const auto run = effect->OfflineRun(0, frames);
        zelcore::async::WaitForUntypedUntil(run, std::chrono::steady_clock::now() + std::chrono::minutes(5));
        if (run.GetResult() != 0 || written != frames) state.SkipWithError("the run failed");
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_EnhanceSpeechOfflineRun)->Args({48000, 60})->Args({44100, 10})->Args({16000, 10})->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One second of audio through a streaming converter in blocks of 16000 frames.
void BM_StreamResample(benchmark::State& state)
{
    const double from = static_cast<double>(state.range(0)), to = static_cast<double>(state.range(1));
    const auto input = NoisyVoice(static_cast<std::size_t>(from), from);
    dsp::Resample r;
    r.SetFilterOrder(29);
    r.SetSampleRates(from, to, false);
    std::vector<float> out(r.GetOutputBufferSize(16000) + 16);
    for (auto _ : state) {
        r.Initialize();
        for (std::size_t done = 0; done < input.size(); done += 16000) {
            const std::size_t n = std::min<std::size_t>(16000, input.size() - done);
            // Sized for this block's n; the vector keeps its capacity when it shrinks, so a size
            // that fits the first allocation costs no new one.
            out.resize(r.GetOutputBufferSize(n));
            benchmark::DoNotOptimize(r.Process(input.data() + done, out.data(), n));
        }
    }
    // Counts input samples, so the rates of different conversions compare by what goes in, not by
    // what comes out.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
BENCHMARK(BM_StreamResample)->Args({48000, 16000})->Args({48000, 44100})->Args({16000, 48000});

}  // namespace

BENCHMARK_MAIN();
