// The vocal enhancer's "High Tone" chain and its two costly stages alone: the click reducer
// and the dynamics band as the chain sets it (peak detection, the compressor alone). 48 kHz
// stereo, blocks of 512 frames, pink-ish noise around -18 dBFS RMS with peaks past the
// compressor's threshold. ns_per_sample_channel is the time per sample per channel.
#include <benchmark/benchmark.h>

#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <vector>

#include "zelaudiodsp/clickreduction/ClickReduction.h"
#include "zelaudiodsp/dynamics/DynamicsBand.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/creative/VocalEnhancer.h"
#include "BenchCounters.h"

namespace {

constexpr unsigned kBlock = 512;
constexpr std::size_t kFrames = 48000;

// Noise through a one-pole low pass, for a falling spectrum like speech or pink noise.
std::vector<std::vector<float>> Noise()
{
    std::vector<std::vector<float>> x(2, std::vector<float>(kFrames));
    unsigned seed = 7;
    for (auto& plane : x) {
        float state = 0.0f;
        for (float& v : plane) {
            seed = seed * 1664525u + 1013904223u;
            state = 0.9f * state + 0.1f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            v = state;
        }
    }
    return x;
}

template <typename Block>
void Loop(benchmark::State& state, Block&& run)
{
    const auto in = Noise();
    std::vector<std::vector<float>> work(2, std::vector<float>(kBlock));
    float* planes[] = {work[0].data(), work[1].data()};
    std::size_t position = 0;
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        if (position + kBlock > kFrames) position = 0;
        for (std::size_t c = 0; c < 2; ++c) std::copy_n(in[c].data() + position, kBlock, work[c].data());
        run(planes);
        benchmark::DoNotOptimize(work[0].data());
        position += kBlock;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock * 2);
    state.counters["ns_per_sample_channel"] = timer.NsPer(static_cast<double>(state.iterations()) * kBlock * 2);
}

void VocalEnhancerHighTone(benchmark::State& state)
{
    auto effect = std::make_shared<zelaudiofilters::vocalenhancer::VocalEnhancer>();
    zelaudiofilterhost::AudioFilterHost::Prepare(*effect, 48000.0f, kBlock, zelmediatypes::CreateStereoChannelLayout());
    effect->Suspend();
    effect->SetParameter(0, effect->GetParameterInfo(0)->ToNormalized(1.0f));
    effect->Resume();
    Loop(state, [&](float** planes) {
        zelaudiofilterhost::SilenceFlags flags;
        effect->Process(planes, planes, static_cast<int>(kBlock), {}, flags);
    });
}

void ClickReductionStereo(benchmark::State& state)
{
    boost::intrusive_ptr<dsp::clickreduction::ClickReduction> cr(
        new dsp::clickreduction::ClickReduction(kBlock, 48000.0f, zelmediatypes::CreateStereoChannelLayout()));
    Loop(state, [&](float** planes) { cr->ProcessInPlace(kBlock, planes); });
}

void DynamicsBandCompressorStereo(benchmark::State& state)
{
    boost::intrusive_ptr<dsp::dynamics::DynamicsBand> band(
        new dsp::dynamics::DynamicsBand(48000.0f, zelmediatypes::CreateStereoChannelLayout(), kBlock));
    band->SetRMSDetection(false);
    band->SetAutoSmoothing(false);
    band->SetCompThreshold(-14.5f);
    band->SetCompRatio(5.21f);
    band->SetCompAttack(4.0f);
    band->SetCompRelease(100.0f);
    band->SetOutputGain(4.0f);
    Loop(state, [&](float** planes) { band->ProcessInPlace(kBlock, planes, {}); });
}

BENCHMARK(VocalEnhancerHighTone);
BENCHMARK(ClickReductionStereo);
BENCHMARK(DynamicsBandCompressorStereo);

}  // namespace

BENCHMARK_MAIN();
