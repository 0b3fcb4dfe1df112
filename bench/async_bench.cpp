// The futures and the model pipeline: cost of continuation hops on the default executor, and
// the pipeline's own cost around a model (an identity x3 model, so the model costs nothing).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "zelasync/Future.h"
#include "zelaudiofilters/machinelearning/ModelPipeline.h"

namespace za = zelcore::async;
namespace ml = zelmlprocessing;
using namespace zelaudiofilters::machinelearning;

namespace {

// Times asynchronous work from start to finished future: a chain of continuations, and a minute of
// 16 kHz audio pulled through the model pipeline, with a plain buffer hash measured on its own. In
// the pipeline runs a generator is built from a model id and a read callback, RunOfflineProcessing
// hands its output to a write callback, and the loop waits on the returned future before checking
// the sample count. Deadline is evaluated anew for each wait, which gives that wait its own 60
// seconds on a clock that cannot be set back.
auto Deadline()
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(60);
}

void BM_ThenChainOnDefaultExecutor(benchmark::State& state)
{
    const int hops = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto [f, p] = za::CreateFutureState<int>({});
        za::Future<int> last = f;
        // The whole chain is attached before SetValue, so no continuation has a value to work on
        // until the timed start signal. With 100 hops the value goes in as 0 and last yields 100.
        for (int i = 0; i < hops; ++i) last = last.Then([](int v) { return v + 1; });
        p.SetValue(0);
        za::WaitForUntypedUntil(last, Deadline());
        benchmark::DoNotOptimize(last.Get());
    }
    state.SetItemsProcessed(state.iterations() * hops);
}
// The work may run off the benchmark thread, so CPU time is taken for the whole process and wall
// time decides the iteration count.
BENCHMARK(BM_ThenChainOnDefaultExecutor)->Arg(100)->MeasureProcessCPUTime()->UseRealTime();

void BM_HashAudioBufferChunk(benchmark::State& state)
{
    dsp::AudioBuffer buffer(1, 16000);
    for (std::size_t i = 0; i < 16000; ++i) buffer.GetChannel(0)[i] = static_cast<float>(i) * 1e-4f;
    for (auto _ : state) benchmark::DoNotOptimize(HashAudioBuffer(buffer));
    state.SetBytesProcessed(state.iterations() * 16000 * 4);
}
BENCHMARK(BM_HashAudioBufferChunk);

// 60 s at 16 kHz through the speech model's geometry with a model that only repeats each
// sample three times: what the pipeline itself costs per minute of audio.
void BM_PipelineSixtySecondsIdentityModel(benchmark::State& state)
{
    const auto id = ImmutableString(zel::WString(L"bench.identity3"));
    // The library may call this function several times while it settles the iteration count, so
    // the id is freed before it is registered again.
    ml::UnregisterModel(id);
    ml::RegisterModel(id, [](const ml::IModelEvaluator::FeatureList& in, const std::vector<ImmutableString>& names) {
        auto* t = zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(in.at(0).feature);
        // A missing accessor gives 0 frames, and the copy loop below then never dereferences t.
        const auto frames = t ? t->GetShape().back() : 0;
        auto out = zelml::CreateTensorFeature({1, 3 * frames});
        float* y = zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(out)->GetMutableData();
        // Integer division does the repeating: outputs 0, 1 and 2 read input 0, output 3 reads
        // input 1.
        for (std::int64_t i = 0; i < 3 * frames; ++i) y[i] = t->GetData()[i / 3];
        return ml::IModelEvaluator::FeatureList{{names.at(0), out}};
    });
    const AudioModelConfiguration c{ImmutableString(zel::WString(L"input")), 16000,
                                    ImmutableString(zel::WString(L"output")), 48000, 16000, 2048, 1024};
    const std::int64_t frames = 60 * 16000;
    for (auto _ : state) {
        std::int64_t written = 0;
        auto g = CreateAudioProcessingGeneratorForModel(id, c, {0, frames}, [](float* const* ch, std::int64_t n) {
            std::memset(ch[0], 0, static_cast<std::size_t>(n) * sizeof(float));
        });
        auto done = RunOfflineProcessing(g, [&](const float* const*, std::int64_t n) { written += n; });
        g.reset();
        za::WaitForUntypedUntil(done, Deadline());
        // 960000 frames in at 16 kHz must come out as 2880000 at 48 kHz; written is filled by the
        // callback, so it is read after the wait.
        if (written != 3 * frames) state.SkipWithError("wrong output length");
    }
    ml::UnregisterModel(id);
}
BENCHMARK(BM_PipelineSixtySecondsIdentityModel)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The same with the speech model itself.
void BM_PipelineSixtySecondsSpeechModel(benchmark::State& state)
{
    const AudioModelConfiguration c{ImmutableString(zel::WString(L"input")), 16000,
                                    ImmutableString(zel::WString(L"output")), 48000, 16000, 2048, 1024};
    const std::int64_t frames = 60 * 16000;
    for (auto _ : state) {
        std::int64_t written = 0, position = 0;
        auto g = CreateAudioProcessingGeneratorForModel(ImmutableString(zel::WString(L"EnhanceSpeech-20230503")), c,
                                                        {0, frames}, [&](float* const* ch, std::int64_t n) {
                                                            // position runs on across callbacks and restarts
                                                            // with each iteration, so the signal does not depend
                                                            // on block size. Values stay within 0.1 either way:
                                                            // position 0 gives -0.1, position 1 gives 7919 % 201
                                                            // = 80 and so -0.02. The product passes 32 bits near
                                                            // the end, hence the 64-bit counter.
                                                            for (std::int64_t i = 0; i < n; ++i, ++position)
                                                                ch[0][i] = 0.1f * static_cast<float>((position * 7919) % 201 - 100) / 100.0f;
                                                        });
        auto done = RunOfflineProcessing(g, [&](const float* const*, std::int64_t n) { written += n; });
        g.reset();
        za::WaitForUntypedUntil(done, Deadline());
        if (written != 3 * frames) state.SkipWithError("wrong output length");
    }
}
BENCHMARK(BM_PipelineSixtySecondsSpeechModel)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
