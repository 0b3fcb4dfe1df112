// The parametric dynamics, multiband compressor, single-band dynamics and de-esser under
// working factory presets rather than their defaults: 48 kHz stereo, blocks of 512 frames,
// half-scale white noise. per_sample is the time per sample per channel.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/dynamics/DeEsser.h"
#include "zelaudiofilters/dynamics/MultiBandCompressor.h"
#include "zelaudiofilters/dynamics/ParametricDynamics.h"
#include "zelaudiofilters/dynamics/SingleBandDynamics.h"
#include "BenchCounters.h"

namespace {

// Runs one effect at a time, set to a factory preset, over a looping second of stereo noise and
// reports thread CPU time per output sample. The small benchmark functions differ just in the
// effect they construct and the preset index they pass; Run does the preparing, feeding and timing
// for all of them. The block size here is used for preparing, for the output buffers and for each
// Process call, so those three stay in step.
constexpr int kBlock = 512;

void Run(benchmark::State& state, const std::shared_ptr<zelaudiofilters::AudioFilter>& filter, int preset)
{
    zelaudiofilterhost::AudioFilterHost::Prepare(*filter, 48000.0f, kBlock, zelmediatypes::CreateStereoChannelLayout());
    // The preset is changed between Suspend and Resume, after Prepare has set the rate and layout
    // and before the first block.
    filter->Suspend();
    filter->SetFactoryPreset(preset);
    filter->Resume();
    std::vector<std::vector<float>> in(2, std::vector<float>(48000)), out(2, std::vector<float>(kBlock));
    unsigned seed = 1;
    for (auto& plane : in)
        for (float& v : plane) {
            seed = seed * 1664525u + 1013904223u;
            // Dividing 24 bits by 2^23 and subtracting 1 gives [-1, 1); halving it gives [-0.5,
            // 0.5).
            v = 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
    std::vector<float*> ip(2), op{out[0].data(), out[1].data()};
    std::size_t position = 0;
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        // Wraps before a block would read past the second of noise: 93 blocks reach frame 47616, a
        // 94th would end at 48128, so reading restarts at 0 and the last 384 frames go unused.
        if (position + kBlock > 48000) position = 0;
        for (std::size_t c = 0; c < 2; ++c) ip[c] = in[c].data() + position;
        zelaudiofilterhost::SilenceFlags flags;
        filter->Process(ip.data(), op.data(), kBlock, {}, flags);
        benchmark::DoNotOptimize(out[0].data());
        position += kBlock;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock * 2);
    // Evaluated straight after the loop because the timer has no stop and runs until NsPer is
    // called; each iteration counts 1024 samples.
    state.counters["ns_per_sample_channel"] = timer.NsPer(static_cast<double>(state.iterations()) * kBlock * 2);
}

void ParametricDynamicsAllStages(benchmark::State& s)
{
    Run(s, std::make_shared<zelaudiofilters::parametricdynamics::ParametricDynamics>(), 8);
}
void MultiBandCompressorPopMaster(benchmark::State& s)
{
    Run(s, std::make_shared<zelaudiofilters::MultiBandCompressor>(), 13);
}
void SingleBandDynamicsHardLimiter(benchmark::State& s)
{
    Run(s, std::make_shared<zelaudiofilters::singlebanddynamics::SingleBandDynamics>(), 15);
}
void DeEsserMultiband(benchmark::State& s)
{
    Run(s, std::make_shared<zelaudiofilters::deesser::DeEsser>(), 2);
}
void DeEsserBroadband(benchmark::State& s)
{
    Run(s, std::make_shared<zelaudiofilters::deesser::DeEsser>(), 1);
}

BENCHMARK(ParametricDynamicsAllStages);
BENCHMARK(MultiBandCompressorPopMaster);
BENCHMARK(SingleBandDynamicsHardLimiter);
BENCHMARK(DeEsserMultiband);
BENCHMARK(DeEsserBroadband);

}  // namespace

BENCHMARK_MAIN();
