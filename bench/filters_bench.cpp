// Processing cost of the filter family's processors at 48 kHz stereo, per sample and channel.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "BenchCounters.h"

#include "zelaudiodsp/eq/BiquadBank.h"
#include "zelaudiodsp/scientificfilter/ScientificFilterDSP.h"
#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilters/filters/GraphicEQ10Bands.h"
#include "zelaudiofilters/filters/GraphicEQ20Bands.h"
#include "zelaudiofilters/filters/GraphicEQ30Bands.h"
#include "zelaudiofilters/filters/FFTFilter.h"
#include "zelaudiofilters/filters/NotchFilter.h"
#include "zelaudiofilters/filters/ParametricEQ.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kChannels = 2;

std::vector<float> Noise(std::size_t n, unsigned seed = 1)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    std::vector<float> v(n);
    for (float& x : v) x = d(random);
    return v;
}

// Stereo input read block after block from a second of noise into separate outputs, so that
// every block is fresh audio (an output fed back as input runs an equaliser into inf and NaN).
class StereoSource {
public:
    explicit StereoSource(int block)
        : block_(static_cast<std::size_t>(block)), left_(Noise(kRate)), right_(Noise(kRate, 2)), outL_(block_), outR_(block_)
    {
    }
    float** Next()
    {
        if (position_ + block_ > left_.size()) position_ = 0;
        in_[0] = left_.data() + position_;
        in_[1] = right_.data() + position_;
        position_ += block_;
        return in_;
    }
    float** Out() { return out_; }

private:
    std::size_t block_, position_ = 0;
    std::vector<float> left_, right_, outL_, outR_;
    float* in_[2] = {};
    float* out_[2] = {outL_.data(), outR_.data()};
};

// An elliptic band pass of the given order (twice as many poles, order sections).
void ScientificFilterSections(benchmark::State& state)
{
    using Dsp = dsp::scientificfilter::ScientificFilterDSP;
    const int order = static_cast<int>(state.range(0));
    Dsp filter;
    filter.SetChannels(kChannels);
    filter.SetSampleRate(kRate);
    filter.SetParameter(Dsp::kType, 3.0f);
    filter.SetParameter(Dsp::kMode, 2.0f);
    filter.SetParameter(Dsp::kOrderValue, static_cast<float>(order));
    filter.SetParameter(Dsp::kOrderEnabled, 1.0f);
    filter.SetParameter(Dsp::kStopAttenuation, 60.0f);
    filter.SetParameter(Dsp::kEdge2, 500.0f);
    filter.SetParameter(Dsp::kEdge3, 5000.0f);
    filter.ParamsHaveBeenUpdated();
    filter.Resume();
    Dsp::Design design;
    filter.MakeDesign(design, false);
    std::vector<float> left = Noise(kBlock), right = Noise(kBlock);
    std::vector<float> outL(kBlock), outR(kBlock);
    const float* in[] = {left.data(), right.data()};
    float* out[] = {outL.data(), outR.data()};
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        filter.Process(in, out, kBlock);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    const double perSampleChannel = static_cast<double>(state.iterations()) * kBlock * kChannels;
    state.counters["sections"] = design.sections.count;
    state.counters["ns_per_sample_channel"] = timer.NsPer(perSampleChannel);
    state.counters["ns_per_section_sample_channel"] =
        timer.NsPer(perSampleChannel * design.sections.count);
}
BENCHMARK(ScientificFilterSections)->Arg(2)->Arg(4)->Arg(8)->Arg(20)->Arg(40);

// The graphic equaliser effect frame by frame, at an accuracy (normalized: 0.121 is the
// default of 2432 points, 1 the longest of 16384) with every band set.
template <class Effect>
void GraphicEQ(benchmark::State& state)
{
    auto effect = std::make_shared<Effect>();
    zelaudiofilterhost::AudioFilterHost::Prepare(*effect, kRate, kBlock, zelmediatypes::CreateStereoChannelLayout());
    effect->Suspend();
    effect->SetParameter(0, static_cast<float>(state.range(0)) / 1000.0f);
    for (int b = 0; b < effect->GetNumBands(); ++b) effect->SetParameter(4 + b, b % 2 ? 0.6f : 0.4f);
    effect->Resume();
    StereoSource source(kBlock);
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        zelaudiofilterhost::SilenceFlags flags;
        effect->Process(source.Next(), source.Out(), kBlock, {}, flags);
        benchmark::ClobberMemory();
    }
    const double perSampleChannel = static_cast<double>(state.iterations()) * kBlock * kChannels;
    state.counters["points"] = effect->GetGraphic().GetFilterLength();
    state.counters["ns_per_sample_channel"] = timer.NsPer(perSampleChannel);
}
// A band automated every 2048 frames: each block of 2048 frames carries one redesign.
void GraphicEQ30Automated(benchmark::State& state)
{
    auto effect = std::make_shared<zelaudiofilters::GraphicEQ30Bands>();
    zelaudiofilterhost::AudioFilterHost::Prepare(*effect, kRate, 2048, zelmediatypes::CreateStereoChannelLayout());
    effect->Suspend();
    effect->SetParameter(0, static_cast<float>(state.range(0)) / 1000.0f);
    effect->Resume();
    constexpr int kFrames = 2048;
    StereoSource source(kFrames);
    float value = 0.4f;
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        value = value > 0.55f ? 0.4f : value + 0.01f;
        effect->SetParameter(10, value);
        zelaudiofilterhost::SilenceFlags flags;
        effect->Process(source.Next(), source.Out(), kFrames, {}, flags);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample_channel"] = timer.NsPer(static_cast<double>(state.iterations()) * kFrames * kChannels);
}
BENCHMARK(GraphicEQ30Automated)->Arg(121)->Arg(1000);

BENCHMARK_TEMPLATE(GraphicEQ, zelaudiofilters::GraphicEQ10Bands)->Arg(121);
BENCHMARK_TEMPLATE(GraphicEQ, zelaudiofilters::GraphicEQ20Bands)->Arg(121);
BENCHMARK_TEMPLATE(GraphicEQ, zelaudiofilters::GraphicEQ30Bands)->Arg(121)->Arg(1000);

// Cost per section per sample per channel of an effect with every section of its own set up.
void PerSection(benchmark::State& state, zelaudiofilterhost::AudioFilter& effect, int sections)
{
    StereoSource source(kBlock);
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        zelaudiofilterhost::SilenceFlags flags;
        effect.Process(source.Next(), source.Out(), kBlock, {}, flags);
        benchmark::ClobberMemory();
    }
    const double perSampleChannel = static_cast<double>(state.iterations()) * kBlock * kChannels;
    state.counters["sections"] = sections;
    state.counters["ns_per_sample_channel"] = timer.NsPer(perSampleChannel);
    state.counters["ns_per_section_sample_channel"] = timer.NsPer(perSampleChannel * sections);
}

// The notch filter's six notches at a width of 1 to 3 sections each (the argument).
void NotchFilterSections(benchmark::State& state)
{
    auto effect = std::make_shared<zelaudiofilters::notchfilter::NotchFilter>();
    zelaudiofilterhost::AudioFilterHost::Prepare(*effect, kRate, kBlock, zelmediatypes::CreateStereoChannelLayout());
    effect->Suspend();
    effect->SetParameter(zelaudiofilters::notchfilter::NotchFilter::kNotchWidth, static_cast<float>(state.range(0) - 1) / 2.0f);
    effect->Resume();
    PerSection(state, *effect, 6 * static_cast<int>(state.range(0)));
}
BENCHMARK(NotchFilterSections)->Arg(1)->Arg(3);

// The parametric equaliser with both shelves, all five bands and a four-pole high and low
// pass: eleven sections.
void ParametricEQSections(benchmark::State& state)
{
    auto effect = std::make_shared<zelaudiofilters::ParametricEQ>();
    zelaudiofilterhost::AudioFilterHost::Prepare(*effect, kRate, kBlock, zelmediatypes::CreateStereoChannelLayout());
    effect->SetFactoryPreset(0);
    for (int index : {1, 3, 6, 10, 14, 18, 22}) effect->SetParameter(index, 0.6f);
    effect->SetParameter(37, 1.0f);
    effect->SetParameter(40, 1.0f);
    PerSection(state, *effect, 11);
}
BENCHMARK(ParametricEQSections);

// The equalisers' biquad bank alone, in place on two channels, with the first argument's number
// of active peaking bands in blocks of the second argument's frames; the rate counter is per
// frame (both channels).
void BiquadBankCascade(benchmark::State& state)
{
    const auto active = static_cast<std::size_t>(state.range(0));
    dsp::eq::BiquadBank bank(8);
    bank.SetSampleRate(static_cast<float>(kRate));
    bank.SetChannelCount(2);
    for (std::size_t b = 0; b < active; ++b) {
        bank.SetResponse(b, dsp::eq::BandResponse::kPeak);
        bank.SetFrequency(b, 100.0f * static_cast<float>(b + 1));
        bank.SetGain(b, b % 2 ? 3.0f : -3.0f);
        bank.SetQ(b, 1.0f);
        bank.SetEnable(b, true);
    }
    const auto kFrames = static_cast<std::size_t>(state.range(1));
    const std::vector<float> left = Noise(kFrames), right = Noise(kFrames, 2);
    std::vector<float> a(kFrames), b(kFrames);
    for (auto _ : state) {
        // Fresh noise every pass: the peaks and dips leave the level near where it was.
        std::copy(left.begin(), left.end(), a.begin());
        std::copy(right.begin(), right.end(), b.begin());
        float* planes[] = {a.data(), b.data()};
        bank.Process(kFrames, planes, planes, 2);
        benchmark::DoNotOptimize(a.data());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kFrames));
}
BENCHMARK(BiquadBankCascade)->ArgNames({"bands", "frames"})->ArgsProduct({{1, 4, 8}, {64, 512, 4096}});

// The FFT filter at a filter length (the argument), flat curve.
void FFTFilterLength(benchmark::State& state)
{
    auto effect = std::make_shared<zelaudiofilters::FFTFilter>();
    effect->SetParameter(zelaudiofilters::FFTFilter::kFFTSize, static_cast<float>(state.range(0) - 32) / 32736.0f);
    zelaudiofilterhost::AudioFilterHost::Prepare(*effect, kRate, kBlock, zelmediatypes::CreateStereoChannelLayout());
    zelaudiofilterhost::AudioFilterHost host;
    host.Attach(effect);
    host.RunProcessThreadMessages();
    StereoSource source(kBlock);
    const zelbench::LoopTimer timer;
    for (auto _ : state) {
        zelaudiofilterhost::SilenceFlags flags;
        effect->Process(source.Next(), source.Out(), kBlock, {}, flags);
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample_channel"] = timer.NsPer(static_cast<double>(state.iterations()) * kBlock * kChannels);
}
BENCHMARK(FFTFilterLength)->Arg(2048)->Arg(8192)->Arg(32768);

// Making the FFT filter's spectrum and engine at a filter length (the argument), what every
// change of the curve or the length costs on the main thread, transform planning included.
void FFTFilterDesign(benchmark::State& state)
{
    const int m = static_cast<int>(state.range(0));
    std::vector<double> gains(static_cast<std::size_t>(m / 2 + 1), 1.0), spectrum;
    for (auto _ : state) {
        dsp::DesignLinearPhaseSpectrum(gains.data(), m, 3, spectrum);
        dsp::FFTConvolutionEngine engine(m, 2);
        benchmark::DoNotOptimize(spectrum.data());
        benchmark::DoNotOptimize(&engine);
    }
}
BENCHMARK(FFTFilterDesign)->Arg(2048)->Arg(8192)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
