// Processing cost of every registered effect, driven through the host as in playback: 48 kHz
// stereo (the first supported layout where stereo is not; four channels, first-order B-format,
// for effects that declare only multichannel layouts), blocks of 64 and 512 frames, after one
// second of warm-up. An effect whose default settings pass the signal through unchanged is timed
// at its first factory preset that does not (its name is part of the benchmark's). Offline
// effects, which the host drives through read and write callbacks rather than blocks, are timed
// by bench_enhancespeech and only listed here. The counter ns_per_sample_channel is nanoseconds
// per sample per output channel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilterhost/Registration.h"
#include "zelaudiofilters/framework/Library.h"
#include "BenchCounters.h"

namespace {

using zelaudiofilterhost::AudioFilterHost;

constexpr float kSampleRate = 48000.0f;
constexpr std::size_t kNoiseFrames = 48000;

int ChannelCount(const zelaudiofilterhost::AudioFilterDescriptor& descriptor)
{
    if (descriptor.SupportsStereo()) return 2;
    if (descriptor.SupportsMono()) return 1;
    if (descriptor.Supports51()) return 6;
    return 4;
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

// Half-scale white noise, one second per plane.
std::vector<std::vector<float>> Noise(std::size_t planes)
{
    std::vector<std::vector<float>> noise(planes, std::vector<float>(kNoiseFrames));
    std::uint32_t seed = 12345;
    for (auto& plane : noise)
        for (auto& v : plane) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<float>(seed >> 8) * (1.0f / 16777216.0f) - 0.5f;
        }
    return noise;
}

// An effect created on its own host and prepared, fed block after block from a second of noise.
class Driven {
public:
    Driven(const zel::WString& id, int channels, int block, int preset) : block_(static_cast<std::size_t>(block))
    {
        filter_ = host_.CreateFilter(id);
        if (!filter_) return;
        AudioFilterHost::Prepare(*filter_, kSampleRate, block, LayoutFor(channels));
        if (preset > 0) {
            filter_->Suspend();
            filter_->LoadFactoryPreset(preset);
            filter_->Resume();
            host_.RunMainThreadMessages();
        }
        inputs_ = static_cast<std::size_t>(BusChannels(filter_->GetInputBuses()));
        outputs_ = static_cast<std::size_t>(BusChannels(filter_->GetOutputBuses()));
        noise_ = Noise(inputs_);
        out_.assign(outputs_, std::vector<float>(block_));
        inPlanes_.resize(inputs_ + 1);
        outPlanes_.resize(outputs_ + 1);
        for (std::size_t c = 0; c < outputs_; ++c) outPlanes_[c] = out_[c].data();
    }
    bool Made() const { return filter_ != nullptr; }
    std::size_t Outputs() const { return outputs_; }
    // Processes the next block; true when the output equals its input plane for plane.
    bool Step()
    {
        if (position_ + block_ > kNoiseFrames) position_ = 0;
        for (std::size_t c = 0; c < inputs_; ++c) inPlanes_[c] = noise_[c].data() + position_;
        zelaudiofilterhost::SilenceFlags outFlags;
        host_.ProcessBlock(*filter_, inPlanes_.data(), outPlanes_.data(), static_cast<int>(block_), {}, outFlags);
        bool same = inputs_ == outputs_;
        for (std::size_t c = 0; same && c < outputs_; ++c) same = std::equal(out_[c].begin(), out_[c].end(), inPlanes_[c]);
        position_ += block_;
        return same;
    }
    // One second of audio, the main thread's messages run between blocks (background loads
    // report there); true when every block came out unchanged.
    bool RunOneSecond()
    {
        bool same = true;
        for (std::size_t done = 0; done < kNoiseFrames; done += block_) {
            same = Step() && same;
            host_.RunMainThreadMessages();
        }
        return same;
    }

private:
    AudioFilterHost host_;
    std::shared_ptr<zelaudiofilterhost::AudioFilter> filter_;
    std::size_t block_, inputs_ = 0, outputs_ = 0, position_ = 0;
    std::vector<std::vector<float>> noise_, out_;
    std::vector<float*> inPlanes_, outPlanes_;
};

// The settings at which an effect is timed: its defaults, or where they pass the signal through
// unchanged, the first factory preset that does not (0 when none does).
int WorkingPreset(const zel::WString& id, int channels)
{
    Driven defaults(id, channels, 512, 0);
    if (!defaults.Made() || !defaults.RunOneSecond()) return 0;
    AudioFilterHost host;
    const auto filter = host.CreateFilter(id);
    const int presets = filter ? filter->GetNumFactoryPresets() : 0;
    for (int preset = 1; preset < presets; ++preset) {
        Driven driven(id, channels, 512, preset);
        if (!driven.RunOneSecond()) return preset;
    }
    return 0;
}

void ProcessEffect(benchmark::State& state, const zel::WString& id, int channels, int block, int preset)
{
    Driven driven(id, channels, block, preset);
    if (!driven.Made()) {
        state.SkipWithError("the factory made no effect");
        return;
    }
    driven.RunOneSecond();
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        driven.Step();
        benchmark::ClobberMemory();
    }
    const double samples = static_cast<double>(block) * static_cast<double>(driven.Outputs());
    state.counters["ns_per_sample_channel"] =
        timer.NsPer(samples * static_cast<double>(state.iterations()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(samples));
}

std::string Ascii(const zel::WString& text)
{
    std::string name;
    for (wchar_t c : text)
        if ((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9')) name += static_cast<char>(c);
    return name;
}

std::string BenchmarkName(const zelaudiofilterhost::AudioFilterDescriptor& descriptor)
{
    const std::string name = Ascii(descriptor.GetTitle().empty() ? descriptor.GetUniqueID() : descriptor.GetTitle());
    return name.empty() ? "Effect" : name;
}

bool IsOffline(const zel::WString& id)
{
    AudioFilterHost host;
    const auto filter = host.CreateFilter(id);
    return filter && filter->IsOfflineProcess();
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
        if (IsOffline(id)) {
            benchmark::RegisterBenchmark((name + "/offline").c_str(), [](benchmark::State& state) {
                state.SkipWithError("an offline effect, driven through read and write callbacks: see bench_enhancespeech");
            });
            continue;
        }
        const int preset = WorkingPreset(id, channels);
        if (preset > 0) {
            AudioFilterHost host;
            name.append("[").append(Ascii(host.CreateFilter(id)->GetFactoryPresetName(preset))).append("]");
        }
        for (int block : {64, 512}) {
            benchmark::RegisterBenchmark((name + "/" + std::to_string(channels) + "ch/" + std::to_string(block)).c_str(),
                                         [id, channels, block, preset](benchmark::State& state) {
                                             ProcessEffect(state, id, channels, block, preset);
                                         });
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    zelaudiofilters::Terminate();
    return 0;
}
