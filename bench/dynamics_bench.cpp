// The dynamics effects under working settings rather than their defaults: 48 kHz stereo,
// blocks of 512 frames, half-scale white noise. per_sample is the time per sample per channel.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/dynamics/Dynamics.h"
#include "zelaudiofilters/dynamics/HardLimiter.h"
#include "zelaudiofilters/dynamics/SingleBandCompressor.h"
#include "BenchCounters.h"

namespace {

using zelaudiofilterhost::AudioFilterHost;
using Settings = std::vector<std::pair<int, float>>;  // parameter index, plain value

constexpr int kBlock = 512;

void Run(benchmark::State& state, const std::shared_ptr<zelaudiofilters::AudioFilter>& filter, const Settings& settings,
         bool sideChain, int preset = -1)
{
    const auto stereo = zelmediatypes::CreateStereoChannelLayout();
    if (sideChain)
        AudioFilterHost::Prepare(*filter, 48000.0f, kBlock, stereo, stereo);
    else
        AudioFilterHost::Prepare(*filter, 48000.0f, kBlock, stereo);
    filter->Suspend();
    if (preset >= 0) filter->SetFactoryPreset(preset);
    for (const auto& [index, plain] : settings)
        filter->SetParameter(index, filter->GetParameterInfo(index)->ToNormalized(plain));
    filter->Resume();
    const std::size_t planes = sideChain ? 4 : 2;
    std::vector<std::vector<float>> in(planes, std::vector<float>(48000)), out(2, std::vector<float>(kBlock));
    unsigned seed = 1;
    for (auto& plane : in)
        for (float& v : plane) {
            seed = seed * 1664525u + 1013904223u;
            v = 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
        }
    std::vector<float*> ip(planes), op{out[0].data(), out[1].data()};
    std::size_t position = 0;
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        if (position + kBlock > 48000) position = 0;
        for (std::size_t c = 0; c < planes; ++c) ip[c] = in[c].data() + position;
        zelaudiofilterhost::SilenceFlags flags;
        filter->Process(ip.data(), op.data(), kBlock, {}, flags);
        benchmark::DoNotOptimize(out[0].data());
        position += kBlock;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock * 2);
    state.counters["ns_per_sample_channel"] = timer.NsPer(static_cast<double>(state.iterations()) * kBlock * 2);
}

using zelaudiofilters::Dynamics;

void SingleBandCompressing(benchmark::State& s)
{
    Run(s, std::make_shared<zelaudiofilters::SingleBandCompressor>(false), {{1, -30.0f}, {2, 4.0f}}, false);
}
void HardLimiterTruePeak(benchmark::State& s) { Run(s, std::make_shared<zelaudiofilters::HardLimiter>(), {{1, 6.0f}, {6, 1.0f}}, false); }
// The factory preset "True Peak" (7 ms look-ahead, ceiling -1 dB): limiting the half-scale noise
// raised 6 dB, and with the noise 6 dB down, where every block is proven below the ceiling.
constexpr int kTruePeakPreset = 9;
void HardLimiterTruePeakPreset(benchmark::State& s)
{
    Run(s, std::make_shared<zelaudiofilters::HardLimiter>(), {{1, 6.0f}}, false, kTruePeakPreset);
}
void HardLimiterTruePeakPresetQuiet(benchmark::State& s)
{
    Run(s, std::make_shared<zelaudiofilters::HardLimiter>(), {{1, -6.0f}}, false, kTruePeakPreset);
}
void HardLimiterUnlinked(benchmark::State& s) { Run(s, std::make_shared<zelaudiofilters::HardLimiter>(), {{1, 6.0f}, {4, 0.0f}}, false); }
void DynamicsBandSplit(benchmark::State& s)
{
    Run(s, std::make_shared<Dynamics>(), {{Dynamics::kLowCutoff, 4000.0f}, {Dynamics::kHighCutoff, 12000.0f}}, false);
}
void DynamicsWideBandSplit(benchmark::State& s)
{
    Run(s, std::make_shared<Dynamics>(), {{Dynamics::kLowCutoff, 100.0f}}, false);
}
// The factory preset "Vocal Limiter" (RMS detector, 3 ms look-ahead), plain and with its band
// split above 100 Hz (a 513-tap band filter at 48 kHz).
constexpr int kVocalLimiter = 31;
void DynamicsVocalLimiter(benchmark::State& s) { Run(s, std::make_shared<Dynamics>(), {}, false, kVocalLimiter); }
void DynamicsVocalLimiterBandSplit(benchmark::State& s)
{
    Run(s, std::make_shared<Dynamics>(), {{Dynamics::kLowCutoff, 100.0f}}, false, kVocalLimiter);
}
// The same with a peak detector: the level recursion then keeps its -200 dB floor.
void DynamicsVocalLimiterPeak(benchmark::State& s)
{
    Run(s, std::make_shared<Dynamics>(), {{Dynamics::kPeakRMS, 0.0f}}, false, kVocalLimiter);
}
void DynamicsSideChainNoiseGate(benchmark::State& s)
{
    Run(s, std::make_shared<Dynamics>(), {{Dynamics::kNoiseGating, 1.0f}, {Dynamics::kPeakRMS, 0.0f}}, true);
}

BENCHMARK(SingleBandCompressing);
BENCHMARK(HardLimiterTruePeak);
BENCHMARK(HardLimiterTruePeakPreset);
BENCHMARK(HardLimiterTruePeakPresetQuiet);
BENCHMARK(HardLimiterUnlinked);
BENCHMARK(DynamicsBandSplit);
BENCHMARK(DynamicsWideBandSplit);
BENCHMARK(DynamicsSideChainNoiseGate);
BENCHMARK(DynamicsVocalLimiter);
BENCHMARK(DynamicsVocalLimiterBandSplit);
BENCHMARK(DynamicsVocalLimiterPeak);

}  // namespace

BENCHMARK_MAIN();
