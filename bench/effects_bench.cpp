// Processing cost of every registered effect, driven through the host as in playback: 48 kHz
// stereo (the first supported layout where stereo is not), blocks of 64 and 512 frames, after
// one second of warm-up. The counter per_sample is the time per sample per channel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilterhost/Registration.h"
#include "zelaudiofilters/framework/Library.h"

namespace {

using zelaudiofilterhost::AudioFilterHost;

constexpr float kSampleRate = 48000.0f;
constexpr std::size_t kNoiseFrames = 48000;

int ChannelCount(const zelaudiofilterhost::AudioFilterDescriptor& descriptor)
{
    if (descriptor.SupportsStereo()) return 2;
    if (descriptor.SupportsMono()) return 1;
    if (descriptor.Supports51()) return 6;
    return 8;
}

zelaudiofilterhost::ChannelLayout LayoutFor(int channels)
{
    switch (channels) {
    case 1: return zelmediatypes::CreateMonoChannelLayout();
    case 2: return zelmediatypes::CreateStereoChannelLayout();
    case 6: return zelmediatypes::Create51ChannelLayout();
    default: return zelmediatypes::CreateMultichannelLayout(static_cast<std::size_t>(channels));
    }
}

int BusChannels(const zelaudiofilterhost::BusList& buses)
{
    int n = 0;
    for (const auto& bus : buses) n += bus.GetChannelCount();
    return n;
}

void ProcessEffect(benchmark::State& state, const zel::WString& id, int channels, int block)
{
    AudioFilterHost host;
    const auto filter = host.CreateFilter(id);
    if (!filter) {
        state.SkipWithError("the factory made no effect");
        return;
    }
    AudioFilterHost::Prepare(*filter, kSampleRate, block, LayoutFor(channels));
    const auto inputs = static_cast<std::size_t>(BusChannels(filter->GetInputBuses()));
    const auto outputs = static_cast<std::size_t>(BusChannels(filter->GetOutputBuses()));

    // Half-scale white noise, one second per channel, read block after block.
    std::vector<std::vector<float>> noise(inputs, std::vector<float>(kNoiseFrames));
    std::uint32_t seed = 12345;
    for (auto& plane : noise)
        for (auto& v : plane) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
        }
    std::vector<std::vector<float>> out(outputs, std::vector<float>(static_cast<std::size_t>(block)));
    std::vector<float*> inPlanes(inputs + 1), outPlanes(outputs + 1);
    for (std::size_t c = 0; c < outputs; ++c) outPlanes[c] = out[c].data();

    std::size_t position = 0;
    const auto step = [&] {
        if (position + static_cast<std::size_t>(block) > kNoiseFrames) position = 0;
        for (std::size_t c = 0; c < inputs; ++c) inPlanes[c] = noise[c].data() + position;
        position += static_cast<std::size_t>(block);
        zelaudiofilterhost::SilenceFlags outFlags;
        host.ProcessBlock(*filter, inPlanes.data(), outPlanes.data(), block, {}, outFlags);
    };
    for (std::size_t done = 0; done < kNoiseFrames; done += static_cast<std::size_t>(block)) step();

    for (auto _ : state) {
        step();
        benchmark::ClobberMemory();
    }
    // The inverted rate of samples: seconds per sample per channel (shown as "ns").
    const double samples = static_cast<double>(block) * static_cast<double>(channels);
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples));
}

std::string BenchmarkName(const zelaudiofilterhost::AudioFilterDescriptor& descriptor)
{
    std::string name;
    for (wchar_t c : descriptor.GetTitle().empty() ? descriptor.GetUniqueID() : descriptor.GetTitle())
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) name += static_cast<char>(c);
    return name.empty() ? "Effect" : name;
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    zelaudiofilters::Initialize();
    std::vector<std::string> used;
    for (const auto& descriptor : zelaudiofilterhost::AudioFilterFactory::GetInstance().GetDescriptors()) {
        std::string name = BenchmarkName(*descriptor);
        for (int k = 2; std::find(used.begin(), used.end(), name) != used.end(); ++k)
            name = BenchmarkName(*descriptor) + "_" + std::to_string(k);
        used.push_back(name);
        const zel::WString id = descriptor->GetUniqueID();
        const int channels = ChannelCount(*descriptor);
        for (int block : {64, 512}) {
            benchmark::RegisterBenchmark((name + "/" + std::to_string(channels) + "ch/" + std::to_string(block)).c_str(),
                                         [id, channels, block](benchmark::State& state) {
                                             ProcessEffect(state, id, channels, block);
                                         });
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zelaudiofilters::Terminate();
    return 0;
}
