/*
 * Chains pull generators so that asking for an output buffer drives the reading, inference,
 * conversion, crossfade and trimming behind it. The stages made by CreateStage continue the next
 * future of their source, so a failure or the end of the input passes down to the consumer in
 * place of a buffer. Of these stages only the crossfade remembers anything between items, which is
 * why it must see chunks one at a time and in order. RunOfflineProcessing drains a finished chain
 * into a write function and turns the end-of-sequence exception into success.
 */
#include "zelaudiofilters/machinelearning/ModelPipeline.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "zelaccelerate/vector.h"
#include "zelcore/hash.h"

namespace zelaudiofilters::machinelearning {

namespace za = zelcore::async;
using zelml::IMLEvaluator;
using zelml::IMLFeature;
using zelml::InterfaceRef;
using zelmlprocessing::IModelEvaluator;
using FeatureRef = InterfaceRef<IMLFeature>;
using FeatureList = std::vector<IMLEvaluator::FeatureContainer>;

namespace {

// A stage: each item of source continued with f.
template <class U, class T, class F>
std::shared_ptr<za::Generator<U>> CreateStage(std::shared_ptr<za::Generator<T>> source, F f)
{
    // The lambda holds f as const and uses it for each item, so a stage that must remember
    // something between items reaches it through a shared pointer, as CreateCrossfadeGenerator
    // does.
    return za::CreateGenerator<U>([source = std::move(source), f = std::move(f)] { return source->Next().Then(f); });
}

FeatureRef CreateChunkFeature(const AudioBufferRef& buffer)
{
    if (!buffer) zel::config::DoThrowNullPtrException("dsp::AudioBuffer");
    // The hash travels with the samples as the feature's identifier, so it has to be taken from
    // the same buffer contents that are handed over here.
    return zelmlprocessing::utility::CreateFeatureForAudioBuffer(
        dsp::GetAudioBufferMemory(*buffer), buffer->GetNumChannels(), static_cast<std::uint32_t>(buffer->GetNumFrames()),
        HashAudioBuffer(*buffer));
}

std::shared_ptr<za::Generator<FeatureRef>> CreateFeatureGenerator(std::shared_ptr<AudioBufferGenerator> chunks)
{
    return CreateStage<FeatureRef>(std::move(chunks), [](AudioBufferRef buffer) { return CreateChunkFeature(buffer); });
}

za::Future<FeatureList> QueueChunkInference(const za::Future<EvaluatorRef>& evaluator, const ImmutableString& inputName,
                                            const ImmutableString& outputName, FeatureRef feature)
{
    std::vector<IModelEvaluator::InputFeatureContainer> inputs{{{inputName, std::move(feature)}, {}}};
    // The output container names the wanted feature and leaves its value empty; the values come
    // back in the list that ConvertInferenceResult reads.
    std::vector<IModelEvaluator::OutputFeatureContainer> outputs{{outputName, {}}};
    // QueueInferenceOnEvaluator: runs on the evaluator future's executor.
    return evaluator.Then([inputs = std::move(inputs), outputs = std::move(outputs)](EvaluatorRef e) {
        if (!e) zel::config::DoThrowNullPtrException("zelmlprocessing::IModelEvaluator");
        // QueueInference itself answers with a future, which Then folds into the one returned, so
        // the stage's item completes when the inference does and not when it has been queued.
        return e->QueueInference(inputs, outputs);
    });
}

std::shared_ptr<za::Generator<FeatureList>> CreateInferenceGenerator(za::Future<EvaluatorRef> evaluator,
                                                                     ImmutableString inputName,
                                                                     ImmutableString outputName,
                                                                     std::shared_ptr<za::Generator<FeatureRef>> features)
{
    // One evaluator future serves all chunks. A chunk requested while that future is still pending
    // waits on it, so the chain can be built before the model is available.
    return CreateStage<FeatureList>(std::move(features),
                                    [evaluator = std::move(evaluator), inputName = std::move(inputName),
                                     outputName = std::move(outputName)](FeatureRef feature) {
                                        return QueueChunkInference(evaluator, inputName, outputName, std::move(feature));
                                    });
}

AudioBufferRef ConvertInferenceResult(const FeatureList& results)
{
    if (results.empty())
        throw zel::zel_exception("model inference answered no output", zel::result::kInvalidArgument);
    // The first container's feature, whatever its name.
    auto* tensor = zelml::QueryFeatureInterface<zelml::ITensorMLFeatureAccessor>(results.front().feature);
    if (!tensor) zel::config::DoThrowNullPtrException("zelml::ITensorMLFeatureAccessor");
    const auto shape = tensor->GetShape();
    // The last dimension is taken as the frame count: a shape of {1, 1, 4096} gives 4096 frames,
    // and an empty shape gives 0.
    const auto frames = static_cast<std::uint32_t>(shape.empty() ? 0 : static_cast<std::uint64_t>(shape.back()));
    // Only the first frames elements are copied, so this compares them with the element count
    // before the copy reads them. Missing data is accepted when there are no frames to copy.
    if (frames > tensor->GetElementCount() || (frames > 0 && !tensor->GetData()))
        throw zel::zel_exception("model output tensor smaller than its shape", zel::result::kInvalidArgument);
    auto buffer = std::make_shared<dsp::AudioBuffer>(1, frames);
    accelerate::Copy(std::size_t{frames}, tensor->GetData(), buffer->GetChannel(0));
    return buffer;
}

std::shared_ptr<AudioBufferGenerator> CreateOutputBufferGenerator(std::shared_ptr<za::Generator<FeatureList>> results)
{
    return CreateStage<AudioBufferRef>(std::move(results), [](const FeatureList& r) { return ConvertInferenceResult(r); });
}

// Joins consecutive outputs. Its continuations run one at a time, in chunk order (the single
// consumer asks for an item only after the previous one completed), so it carries no lock.
struct CrossfadeState {
    std::int64_t padding = 0, overlap = 0;
    dsp::AudioBuffer tail;
    bool first = true;

    // Strips the padding from both ends, blends the start of the core with the tail kept from the
    // previous chunk, and holds back the last overlap frames as the next tail. With 16 frames,
    // padding 2 and overlap 4, the core has 12 frames, of which 8 are emitted and 4 kept. The
    // blend happens in place, so the incoming buffer is modified.
    AudioBufferRef CrossfadeChunk(const AudioBufferRef& buffer)
    {
        if (!buffer) zel::config::DoThrowNullPtrException("dsp::AudioBuffer");
        const auto frames = static_cast<std::int64_t>(buffer->GetNumFrames());
        const std::int64_t coreFrames = frames - 2 * padding;
        // Keeps the later subtractions from going negative before they are cast to an unsigned
        // size. It also catches a buffer shorter than its padding: 3 frames with padding 2 give a
        // core of -1, which is below even a zero overlap.
        if (coreFrames < overlap)
            throw zel::zel_exception("model output shorter than its padding and overlap", zel::result::kInvalidArgument);
        float* core = buffer->GetChannel(0) + padding;
        if (overlap > 0) {
            const float step = 1.0f / static_cast<float>(overlap);
            float w = 0.0f;
            // The first chunk has no predecessor, so the start of its core goes out unblended.
            if (!first) {
                const float* t = tail.GetChannel(0);
                const std::int64_t n = std::min<std::int64_t>(overlap, coreFrames);
                for (std::int64_t i = 0; i < n; ++i) {
                    // The two weights add up to 1. With overlap 4, w runs 0, 0.25, 0.5, 0.75, so
                    // the first frame comes wholly from the old tail and the fourth is three
                    // quarters new.
                    core[i] = (1.0f - w) * t[i] + w * core[i];
                    w += step;
                }
            }
            first = false;
            // Saved after the blend, so a core shorter than twice the overlap passes blended
            // frames on: with 6 core frames and overlap 4 the tail starts at core[2], and core[2]
            // and core[3] are already mixed.
            if (coreFrames > overlap)
                accelerate::Copy(static_cast<std::size_t>(overlap), core + (coreFrames - overlap), tail.GetChannel(0));
        }
        const auto emitted = static_cast<std::size_t>(coreFrames - overlap);
        auto out = std::make_shared<dsp::AudioBuffer>(1, emitted);
        accelerate::Copy(emitted, core, out->GetChannel(0));
        return out;
    }
};

std::shared_ptr<AudioBufferGenerator> CreateCrossfadeGenerator(std::shared_ptr<AudioBufferGenerator> source,
                                                               std::int64_t padding, std::int64_t overlap)
{
    auto state = std::make_shared<CrossfadeState>();
    // Negative values are raised to 0, since the overlap becomes an unsigned size for the tail and
    // the padding offsets a pointer. The tail gets its full length here, and CrossfadeChunk relies
    // on that without resizing it.
    state->padding = std::max<std::int64_t>(padding, 0);
    state->overlap = std::max<std::int64_t>(overlap, 0);
    state->tail.Init(1, static_cast<std::size_t>(state->overlap));
    return CreateStage<AudioBufferRef>(std::move(source),
                                       [state](const AudioBufferRef& buffer) { return state->CrossfadeChunk(buffer); });
}

std::shared_ptr<za::Generator<void>> CreateWriterGenerator(std::shared_ptr<AudioBufferGenerator> source,
                                                           WriteFunction write)
{
    return CreateStage<void>(std::move(source), [write = std::move(write)](const AudioBufferRef& buffer) {
        if (!buffer) zel::config::DoThrowNullPtrException("dsp::AudioBuffer");
        // An empty write function is allowed: the sequence is still pulled to its end and the
        // buffers are dropped. A buffer with zero frames is still passed on.
        if (write) write(buffer->GetPlanes(), static_cast<std::int64_t>(buffer->GetNumFrames()));
    });
}

void Feed(zel::utility::HashValueMixerState& state, const char* text)
{
    // The terminating zero is left out, so "Channel 1" contributes nine bytes.
    zel::utility::UpdateHashState(state, text, std::strlen(text));
}

template <class T>
void FeedLittleEndian(zel::utility::HashValueMixerState& state, T value)
{
    unsigned char bytes[sizeof(T)];
    // Lowest byte first on any machine: the 32-bit value 0x01020304 is fed as 04 03 02 01. The
    // width of T decides how many bytes enter the hash, so changing an argument's type changes the
    // identifier.
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    zel::utility::UpdateHashState(state, bytes, sizeof bytes);
}

}  // namespace

std::shared_ptr<AudioBufferGenerator> CreateAudioProcessingGenerator(const za::Future<EvaluatorRef>& evaluator,
                                                                     const AudioModelConfiguration& configuration,
                                                                     const value_range<std::int64_t>& range,
                                                                     const ReadFunction& read)
{
    const ChunkRequest q = GetChunkRequest(configuration, range);
    auto chunks = dsp::CreateAudioBufferGenerator(read, q.relativeEnd, configuration.mChunkSize,
                                                  configuration.mPadding, configuration.mOverlap);
    auto features = CreateFeatureGenerator(std::move(chunks));
    auto results = CreateInferenceGenerator(evaluator, configuration.mInputFeatureName,
                                            configuration.mOutputFeatureName, std::move(features));
    auto outputs = CreateOutputBufferGenerator(std::move(results));
    // The throttle sits after conversion and before the crossfade, so several inferences can be
    // under way at once while the stateful join still gets its buffers singly and in order.
    auto throttled = std::make_shared<za::ThrottledGenerator<AudioBufferRef>>(std::move(outputs), kInferenceThrottle);
    // From here on frames count at the output rate, hence the scaled padding, overlap and bounds,
    // where the chunk reader above took the unscaled ones.
    auto joined = CreateCrossfadeGenerator(std::move(throttled), q.outPadding, q.outOverlap);
    return dsp::TrimAudioBufferGenerator(std::move(joined), {q.outStart, q.outEnd});
}

std::shared_ptr<AudioBufferGenerator> CreateAudioProcessingGeneratorForModel(const ImmutableString& modelID,
                                                                             const AudioModelConfiguration& configuration,
                                                                             const value_range<std::int64_t>& range,
                                                                             const ReadFunction& read)
{
    auto evaluator = zelmlprocessing::GetModelEvaluatorRef(modelID, zelmlprocessing::EvaluatorType{0},
                                                           zelmlprocessing::EvaluatorPriority{1});
    return CreateAudioProcessingGenerator(evaluator, configuration, range, read);
}

za::Future<void> RunOfflineProcessing(const std::shared_ptr<AudioBufferGenerator>& generator,
                                      const WriteFunction& write)
{
    // A null generator is reported through the returned future as a cancellation and is not thrown
    // at the caller.
    if (!generator) return za::MakeExceptionFuture<void>({}, std::make_exception_ptr(za::FutureIsCancelledException()));
    auto drained = dsp::DrainGenerator(CreateWriterGenerator(generator, write));
    auto [result, promise] = za::CreateFutureState<void>(drained.GetState()->GetExecutor());
    result.GetState()->AttachContinuation(drained);
    // The continuation is stored in the drained state, so a strong reference to that state inside
    // it would form a cycle and keep it alive. If the state is gone when the continuation runs,
    // the result fails as cancelled.
    std::weak_ptr<za::detail::FutureState<void>> weak = drained.GetState();
    drained.GetState()->AddContinuation([weak, promise = std::move(promise)] {
        auto s = weak.lock();
        auto failure = s ? s->GetReadException() : std::make_exception_ptr(za::FutureIsCancelledException());
        // The stop exception is recognised by its result code. A model output that is too short,
        // for instance, carries another code and reaches the caller as the failure.
        if (!failure || zel::config::ExtractResultFromException(failure) == za::StopGeneratorException::kCode)
            promise.SetValue();
        else
            promise.SetException(std::move(failure));
    });
    return result;
}

zel::utility::Guid HashAudioBuffer(const dsp::AudioBuffer& buffer)
{
    zel::utility::HashValueMixerState state;
    Feed(state, "HashAudioBuffer");
    Feed(state, "Num Channels");
    FeedLittleEndian(state, static_cast<std::uint64_t>(buffer.GetNumChannels()));
    Feed(state, "Buffer Size");
    // The frame count is hashed as four bytes and the channel count as eight; these widths are
    // part of the identifier.
    const auto frames = static_cast<std::uint32_t>(buffer.GetNumFrames());
    FeedLittleEndian(state, frames);
    for (std::size_t c = 0; c < buffer.GetNumChannels(); ++c) {
        // A silent channel adds neither label nor samples. The index in the label keeps positions
        // apart: sound only in channel 1 hashes differently from the same sound only in channel 0.
        if (buffer.IsSilent(c)) continue;
        Feed(state, ("Channel " + std::to_string(c)).c_str());
        const float* samples = buffer.GetChannel(c);
        // Little-endian memory already holds the bytes that FeedLittleEndian would produce, so the
        // block is hashed in one call and both branches give the same identifier.
        if constexpr (std::endian::native == std::endian::little) {
            zel::utility::UpdateHashState(state, samples, std::size_t{frames} * sizeof(float));
        } else {
            for (std::uint32_t i = 0; i < frames; ++i) FeedLittleEndian(state, std::bit_cast<std::uint32_t>(samples[i]));
        }
    }
    zel::utility::Guid result;
    zel::utility::GetHashResult(state, result);
    return result;
}

}  // namespace zelaudiofilters::machinelearning
