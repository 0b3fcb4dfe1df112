// The ambisonic binauralizer's renderer on the default HRIR set: four B-format planes in, two
// ears out, at 48 kHz. The counter per_sample is the time per sample per output channel.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "zelaudiodsp/ambi/AmbisonicsBinauralizer.h"
#include "zelaudiofilters/spatial/HRIR.h"
#include "BenchCounters.h"

namespace {

// Measures block-by-block rendering of fixed noise, either with the head held still or with its
// yaw changed before each block. The HRIR set is loaded and the renderer resumed with the starting
// head angle before the timer starts, so setup stays out of the counter. The same input block is
// rendered again in each iteration.
void Render(benchmark::State& state, bool turning)
{
    const auto set = zelaudiofilters::GetDefaultHRIR();
    if (!set) {
        state.SkipWithError("the default HRIR set is missing");
        return;
    }
    const int block = static_cast<int>(state.range(0));
    dsp::ambi::AmbisonicsBinauralizer renderer(48000, static_cast<std::uint32_t>(block), 1, dsp::ambi::ChannelOrdering::kFuMa,
                                               dsp::ambi::Normalization::kMaxN);
    renderer.Load(set->GetDescriptor(), set->GetLeftData(), set->GetRightData());
    dsp::ambi::EulerAngle head;
    renderer.Resume(head);
    std::vector<std::vector<float>> in(4, std::vector<float>(static_cast<std::size_t>(block)));
    std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<std::size_t>(block)));
    std::uint32_t seed = 12345;
    for (auto& plane : in)
        for (auto& v : plane) {
            seed = seed * 1664525u + 1013904223u;
            // The top 24 bits of the seed fit a float exactly and scale to [-0.5, 0.5). The seed
            // carries on from plane to plane, so the four inputs differ.
            v = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
        }
    float* inPlanes[4] = {in[0].data(), in[1].data(), in[2].data(), in[3].data()};
    float* outPlanes[2] = {out[0].data(), out[1].data()};
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        // Yaw grows by 1 per block and wraps once it has passed 170: 170, 171, -180, -179.
        if (turning) head.yaw = head.yaw > 170.0f ? -180.0f : head.yaw + 1.0f;
        renderer.Process(head, block, 4, 2, inPlanes, outPlanes);
        benchmark::ClobberMemory();
    }
    // Both ears count, so a block of 512 frames is 1024 output samples per iteration.
    const double samples = static_cast<double>(block) * 2.0;
    state.counters["ns_per_sample_channel"] =
        timer.NsPer(samples * static_cast<double>(state.iterations()));
    state.counters["symmetric"] = renderer.IsSymmetric() ? 1.0 : 0.0;
}

BENCHMARK_CAPTURE(Render, steady, false)->Arg(64)->Arg(512)->Arg(4096);
BENCHMARK_CAPTURE(Render, turning, true)->Arg(512);

}  // namespace

BENCHMARK_MAIN();
