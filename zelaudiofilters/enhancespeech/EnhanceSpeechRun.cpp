// Enhance Speech's processing chain: map the host range onto the model's 16 kHz time line,
// optionally measure the input peak and normalise, read the host audio sequentially, convert
// it to 16 kHz mono, run the model pipeline (48 kHz out), convert back to the host rate, undo
// the normalisation and cut the result to exactly the requested frames. Every host callback
// call goes through a guarded wrapper, so that Suspend (or a newer run) stops this one.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "zelaudiodsp/StreamResample.h"
#include "zelaudiodsp/stretch/OmegaEngine.h"
#include "zelaudiofilters/enhancespeech/EnhanceSpeech.h"
#include "zelaudiofilters/enhancespeech/EnhanceSpeechChain.h"
#include "zelaudiofilters/machinelearning/ModelPipeline.h"
#include "zelcore/debugdatabase.h"

namespace zelaudiofilters::enhancespeech {

using namespace zelcore::async;
using zel::debug::DebugDatabase;

const zel::utility::ImmutableString kEnhanceSpeechModelID(WString(L"EnhanceSpeech-20230503"));
const machinelearning::AudioModelConfiguration kEnhanceSpeechModelConfiguration{
    zel::utility::ImmutableString(WString(L"input")), 16000, zel::utility::ImmutableString(WString(L"output")), 48000,
    kChunkSize, kPadding, kOverlap};

namespace {

constexpr const char* kNormalizationKey = "EnhanceSpeech.Normalization.Enabled";
constexpr const char* kTargetKey = "EnhanceSpeech.Normalization.Target";
constexpr const char* kDenormalizationKey = "EnhanceSpeech.Denormalization.Enabled";
// 0.8 in single precision, printed with 12 significant digits.
constexpr const char* kDefaultTarget = "0.800000011921";
constexpr std::int64_t kScanBlock = 8192;

std::exception_ptr CancelledFailure()
{
    return std::make_exception_ptr(zel::zel_exception(EnhanceSpeech::kCancelledResult));
}

// Holds the run mutex (waiting at most 60 s; a longer wait fails with an exception).
class RunLock {
public:
    explicit RunLock(zel::threads::RecursiveMutex& mutex) : mutex_(mutex)
    {
        if (!mutex_.Lock(nullptr, 60000))
            throw zel::zel_exception("Enhance Speech: the run lock timed out", zel::result::kUnknownError);
    }
    ~RunLock() { mutex_.Unlock(); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

private:
    zel::threads::RecursiveMutex& mutex_;
};

// Runs f under the run mutex when the cancellation state is still pending; skipped otherwise.
template <class F>
void Guarded(zel::threads::RecursiveMutex& mutex, const Future<void>& cancel, F&& f)
{
    const RunLock lock(mutex);
    if (cancel.HasState() && !cancel.IsComplete()) f();
}

float ReadTarget()
{
    const std::string text = DebugDatabase::Instance().GetEntry(kTargetKey, kDefaultTarget);
    return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

// The 16 kHz reader of the pipeline for host rates other than 16000: a pull-driven converter
// fed by `source` (host frames, in order) whose first `skip` output frames are dropped.
class InputConverter {
public:
    InputConverter(std::function<void(float* const*, std::int64_t)> source, double hostRate, std::int64_t skip,
                   std::int64_t totalInput)
        : source_(std::move(source)), skip_(skip)
    {
        dsp::stretch::omega::OmegaEngine* raw = nullptr;
        if (dsp::stretch::omega::OmegaEngine::Create(&raw, hostRate, 1, static_cast<int>(kChunkSize), 0.0, 0.0625, 16.0,
                                                     -48.0, 48.0) != 0)
            throw zel::zel_exception("Enhance Speech: no rate converter for the host rate", zel::result::kInvalidArgument);
        engine_.reset(raw, [](dsp::stretch::omega::OmegaEngine* e) {
            e->Reset(0);
            dsp::stretch::omega::OmegaEngine::Destroy(e);
        });
        const auto total = totalInput > 0 && totalInput <= std::int64_t(UINT32_MAX) ? static_cast<std::uint32_t>(totalInput) : 0u;
        if (engine_->Configure(static_cast<double>(kModelInputRate), {true, 37.0f, 1.0f}, total) != 0)
            throw zel::zel_exception("Enhance Speech: no rate converter for the host rate", zel::result::kInvalidArgument);
        input_.Init(1, static_cast<std::size_t>(engine_->GetInputBufferSize(static_cast<int>(kChunkSize), 1.0)));
        skipBuffer_.resize(static_cast<std::size_t>(kChunkSize));
    }

    void operator()(float* const* channels, std::int64_t frames)
    {
        while (skip_ > 0) {
            const std::int64_t n = std::min<std::int64_t>(skip_, kChunkSize);
            Pull(skipBuffer_.data(), n);
            skip_ -= n;
        }
        Pull(channels[0], frames);
    }

private:
    // Writes exactly `frames` converted frames to out.
    void Pull(float* out, std::int64_t frames)
    {
        std::int64_t written = 0;
        while (written < frames) {
            const int want = static_cast<int>(std::min<std::int64_t>(frames - written, engine_->GetMaxOutputCount()));
            const int k = engine_->GetInputNeeded(want);
            if (k > 0) {
                float* planes[] = {input_.GetChannel(0)};
                source_(planes, k);
            }
            const float* in[] = {input_.GetChannel(0)};
            float* dst[] = {out + written};
            const int got = engine_->Convert(in, k, dst, want, 0);
            if (got <= 0 && k <= 0) {  // nothing more can come: silence
                std::fill(out + written, out + frames, 0.0f);
                return;
            }
            written += std::max(got, 0);
        }
    }

    std::function<void(float* const*, std::int64_t)> source_;
    std::shared_ptr<dsp::stretch::omega::OmegaEngine> engine_;
    dsp::AudioBuffer input_;
    std::vector<float> skipBuffer_;
    std::int64_t skip_;
};

// Converts each 48 kHz model buffer to the host rate, in order, through one converter.
struct OutputConverter {
    explicit OutputConverter(double hostRate)
    {
        resampler.SetFilterOrder(29);
        resampler.SetSampleRates(static_cast<double>(kModelOutputRate), hostRate, false);
        if (!resampler.Initialize())
            throw zel::zel_exception("Enhance Speech: no rate converter for the host rate", zel::result::kInvalidArgument);
    }
    BufferPtr operator()(const BufferPtr& item)
    {
        const std::size_t frames = item ? item->GetNumFrames() : 0;
        scratch.resize(std::max<std::size_t>(resampler.GetOutputBufferSize(frames), 1));
        const std::size_t produced = frames ? resampler.Process(item->GetChannel(0), scratch.data(), frames) : 0;
        auto out = std::make_shared<dsp::AudioBuffer>(1, produced);
        std::copy_n(scratch.data(), produced, out->GetChannel(0));
        return out;
    }
    dsp::Resample resampler;
    std::vector<float> scratch;
};

std::shared_ptr<BufferGenerator> EndedGenerator()
{
    return CreateGenerator<BufferPtr>([] { return MakeStopFuture<BufferPtr>(); });
}

std::shared_ptr<BufferGenerator> FailedGenerator(std::exception_ptr failure)
{
    return CreateGenerator<BufferPtr>([failure] { return MakeExceptionFuture<BufferPtr>({}, failure); });
}

}  // namespace

std::pair<Future<void>, std::shared_ptr<EnhanceSpeech>> EnhanceSpeech::StartRun(std::int64_t length)
{
    auto [future, promise] = CreateFutureState<void>(GetDefaultExecutor());
    {
        const RunLock lock(*runMutex_);
        // A new run stops the previous one: its guarded calls are skipped from now on and its
        // future fails as a suspended one does.
        cancelPromise_.SetException(CancelledFailure());
        cancelFuture_ = future;
        cancelPromise_ = std::move(promise);
    }
    processedLength_.store(length, std::memory_order_relaxed);
    return {future, std::static_pointer_cast<EnhanceSpeech>(shared_from_this())};
}

Future<void> EnhanceSpeech::CurrentCancellation() const
{
    const RunLock lock(*runMutex_);
    return cancelFuture_;
}

void EnhanceSpeech::Suspend()
{
    OfflineAudioFilter::Suspend();
    if (!runMutex_->Lock(nullptr, 60000)) return;
    cancelPromise_.SetException(CancelledFailure());
    runMutex_->Unlock();
}

Future<void> EnhanceSpeech::OfflineRun(std::int64_t start, std::int64_t length)
{
    auto [cancel, self] = StartRun(length);
    if (length <= 0) return MakeValueFuture<void>(GetDefaultExecutor());
    auto mutex = runMutex_;
    const std::function<void(const float* const*, std::int64_t)> writer =
        [self = self, cancel = cancel, mutex](const float* const* channels, std::int64_t frames) {
            Guarded(*mutex, cancel, [&] { self->WriteBuffer(channels, frames); });
        };
    const auto generator = CreateGeneratorInternal(start, length);
    const Future<void> run = machinelearning::RunOfflineProcessing(generator, writer);
    // The run goes on to its end even when the caller drops the returned future and waits on
    // the write callback alone: the cancellation state keeps it until Suspend or a newer run
    // completes that state (which stops the run), and a finished run holds nothing.
    cancel.GetState()->AttachContinuation(run);
    return WhenAny(cancel, run);
}

std::shared_ptr<BufferGenerator> EnhanceSpeech::CreateGenerator(std::int64_t start, std::int64_t length)
{
    StartRun(length);
    if (length <= 0) return EndedGenerator();
    return CreateGeneratorInternal(start, length);
}

std::shared_ptr<BufferGenerator> EnhanceSpeech::CreateGeneratorInternal(std::int64_t start, std::int64_t length)
{
    const std::optional<RunGeometry> geometry = ComputeRunGeometry(GetSampleRate(), start, length);
    if (!geometry)
        return FailedGenerator(std::make_exception_ptr(zel::zel_exception(
            "Enhance Speech: the request or the sample rate cannot be processed", zel::result::kInvalidArgument)));
    const RunGeometry g = *geometry;
    auto self = std::static_pointer_cast<EnhanceSpeech>(shared_from_this());

    Future<float> gain;
    if (DebugDatabase::GetBoolEntry(kNormalizationKey, true)) {
        const Future<void> cancel = CurrentCancellation();
        auto mutex = runMutex_;
        auto scan = [self, cancel, mutex](float* const* channels, std::int64_t position, std::int64_t frames) {
            Guarded(*mutex, cancel, [&] { self->ReadBuffer(channels, position, frames); });
        };
        const std::int64_t from = std::max<std::int64_t>(0, g.hostInputStart), to = g.hostInputEnd;
        const Future<float> peak = CallAsyncForFuture<float>(
            zel::threads::CreatePreTerminationExecutor(),
            [scan, from, to](const Promise<float>& promise) -> float {
                dsp::AudioBuffer work(1, static_cast<std::size_t>(kScanBlock));
                float result = 0.0f;
                for (std::int64_t pos = from; pos < to; pos += kScanBlock) {
                    if (promise.IsCancelled()) break;
                    const std::int64_t n = std::min(kScanBlock, to - pos);
                    scan(work.GetPlanes(), pos, n);
                    const float* x = work.GetChannel(0);
                    for (std::int64_t i = 0; i < n; ++i) result = std::max(result, std::fabs(x[i]));
                }
                if (promise.IsCancelled()) throw zel::zel_exception(kCancelledResult);
                return result;
            },
            0);
        gain = peak.Then([](float p) { return ComputeNormalizationGain(p, ReadTarget()); });
    } else {
        gain = MakeValueFuture<float>(GetDefaultExecutor(), 1.0f);
    }
    const Future<std::shared_ptr<BufferGenerator>> built =
        gain.Then([self, g](float value) { return self->BuildChain(g, value); });
    return CreateDeferredGenerator<BufferPtr>(built);
}

std::shared_ptr<BufferGenerator> EnhanceSpeech::BuildChain(const RunGeometry& g, float gain)
{
    auto self = std::static_pointer_cast<EnhanceSpeech>(shared_from_this());
    // Host frames in order from the start of the input stage, scaled by the gain.
    auto position = std::make_shared<std::int64_t>(g.hostInputStart);
    std::function<void(float* const*, std::int64_t)> source = [self, position, gain](float* const* channels,
                                                                                     std::int64_t frames) {
        self->ReadBuffer(channels, *position, frames);
        *position += frames;
        if (gain != 1.0f)
            for (std::int64_t i = 0; i < frames; ++i) channels[0][i] *= gain;
    };
    std::function<void(float* const*, std::int64_t)> input = source;
    if (g.hostRate != kModelInputRate) {
        auto converter = std::make_shared<InputConverter>(source, static_cast<double>(g.hostRate), g.inputSkip,
                                                          g.hostInputEnd - g.hostInputStart);
        input = [converter](float* const* channels, std::int64_t frames) { (*converter)(channels, frames); };
    }
    const Future<void> cancel = CurrentCancellation();
    auto mutex = runMutex_;
    const std::function<void(float* const*, std::int64_t)> guarded = [input, cancel, mutex](float* const* channels,
                                                                                          std::int64_t frames) {
        Guarded(*mutex, cancel, [&] { input(channels, frames); });
    };

    std::shared_ptr<BufferGenerator> out = machinelearning::CreateAudioProcessingGeneratorForModel(
        kEnhanceSpeechModelID, kEnhanceSpeechModelConfiguration, machinelearning::value_range<std::int64_t>(g.s, g.e),
        guarded);
    if (g.hostRate != kModelOutputRate) {
        auto converter = std::make_shared<OutputConverter>(static_cast<double>(g.hostRate));
        out = CreateMappingGenerator(out, [converter](BufferPtr item) { return (*converter)(item); });
    }
    if (gain != 1.0f && DebugDatabase::GetBoolEntry(kDenormalizationKey, true)) {
        const float inverse = 1.0f / gain;
        out = CreateMappingGenerator(out, [inverse](BufferPtr item) {
            auto scaled = std::make_shared<dsp::AudioBuffer>(item->GetNumChannels(), item->GetNumFrames());
            for (std::size_t c = 0; c < item->GetNumChannels(); ++c)
                for (std::size_t i = 0; i < item->GetNumFrames(); ++i) scaled->GetChannel(c)[i] = item->GetChannel(c)[i] * inverse;
            return scaled;
        });
    }
    return CreateExactLengthGenerator(out, g.outputSkip, g.length);
}

}  // namespace zelaudiofilters::enhancespeech
