// The loudness meter beside libebur128 at 48 kHz stereo, in blocks of 4096 frames of noise:
// our meter (always with true peak), its true-peak oversampler alone, and libebur128 measuring
// integrated loudness and range, then with true peak as well. The counters give nanoseconds per
// sample per channel.
#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "zelaudiodsp/loudness/TruePeakResampler.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/metering/LoudnessMeter.h"
#include "BenchCounters.h"

namespace {

constexpr int kRate = 48000;
// The counters divide by this length and the output buffers are sized from it, so changing it
// keeps the figures per sample but spreads the per-call overhead differently.
constexpr std::size_t kBlock = 4096;

// The same seed gives the same samples on every run, and different seeds give the two channels
// unrelated signals. Values stay within -0.3 to 0.3, below full scale.
std::vector<float> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> u(-0.3f, 0.3f);
    std::vector<float> x(n);
    for (auto& v : x) v = u(random);
    return x;
}

// Call this after the benchmark loop, when the iteration count is final. The channel count must
// match what one pass processes: 1000 passes in stereo make 1000 * 4096 * 2 = 8,192,000 samples.
void Report(benchmark::State& state, const zelbench::LoopTimer& timer, std::size_t channels)
{
    const double samples = static_cast<double>(state.iterations()) * kBlock * static_cast<double>(channels);
    state.counters["ns_per_sample_channel"] = timer.NsPer(samples);
}

void BM_LoudnessMeter(benchmark::State& state)
{
    zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id());
    auto meter = std::make_shared<zelaudiofilters::LoudnessMeter>();
    zelaudiofilterhost::AudioFilterHost::Prepare(*meter, kRate, static_cast<int>(kBlock),
                                                 zelmediatypes::CreateStereoChannelLayout());
    // Both inputs are filled once and fed again on every pass, so generating noise costs nothing
    // inside the loop.
    std::vector<float> left = Noise(kBlock, 1), right = Noise(kBlock, 2), outLeft(kBlock), outRight(kBlock);
    float* in[2] = {left.data(), right.data()};
    float* out[2] = {outLeft.data(), outRight.data()};
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        zelaudiofilterhost::SilenceFlags flags;
        meter->Process(in, out, static_cast<int>(kBlock), zelaudiofilterhost::SilenceFlags(), flags);
        benchmark::DoNotOptimize(outLeft.data());
    }
    Report(state, timer, 2);
}
BENCHMARK(BM_LoudnessMeter);

void BM_TruePeakResampler(benchmark::State& state)
{
    dsp::TruePeakResampler resampler;
    resampler.Init(kBlock, kRate);
    // The output holds the factor times as many samples as the input, so the factor is read after
    // Init and before y is sized. A factor of 4 would need 16384 floats.
    std::vector<float> x = Noise(kBlock, 3), y(kBlock * resampler.GetFactor());
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        resampler.Process(x.data(), y.data(), kBlock);
        benchmark::DoNotOptimize(y.data());
    }
    Report(state, timer, 1);
}
BENCHMARK(BM_TruePeakResampler);

void BM_Libebur128(benchmark::State& state)
{
    // Argument 0 selects integrated loudness and range, 1 adds true peak. The range query after
    // the loop needs the LRA flag, so both cases carry it.
    const int mode = state.range(0) ? EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK
                                    : EBUR128_MODE_I | EBUR128_MODE_LRA;
    ebur128_state* st = ebur128_init(2, kRate, mode);
    // Left and right alternate in one buffer, so it holds 8192 floats, while the add call below
    // counts frames and gets 4096.
    std::vector<float> interleaved = Noise(2 * kBlock, 4);
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        ebur128_add_frames_float(st, interleaved.data(), kBlock);
        double integrated = 0.0;
        benchmark::DoNotOptimize(integrated);
    }
    double integrated = 0.0, range = 0.0;
    ebur128_loudness_global(st, &integrated);
    ebur128_loudness_range(st, &range);
    benchmark::DoNotOptimize(integrated + range);
    // Takes the address of the pointer, frees the state and sets the pointer to null, so every
    // query has to come before it.
    ebur128_destroy(&st);
    Report(state, timer, 2);
}
BENCHMARK(BM_Libebur128)->Arg(0)->Arg(1)->ArgName("true_peak");

}  // namespace

BENCHMARK_MAIN();
