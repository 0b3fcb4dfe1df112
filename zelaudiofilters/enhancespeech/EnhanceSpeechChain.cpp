/*
 * Works out which frames a run must read and drop, picks the input gain, and trims a buffer
 * sequence to the requested length. ComputeRunGeometry widens the request by context, rounds it to
 * instants that both rates share, and records the skips this causes. The output skip and length
 * then go to CreateExactLengthGenerator, whose NextExact calls share one state that counts down
 * the skip and counts up the emitted frames. That state has no lock, so ask for the next buffer
 * only after the previous one has arrived.
 */
#include "zelaudiofilters/enhancespeech/EnhanceSpeechChain.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "zelaudiofilters/machinelearning/ChunkGeometry.h"
#include "zelcore/exceptions.h"

namespace zelaudiofilters::enhancespeech {
namespace {

// Rounds towards minus infinity where C++ division truncates towards zero: -1 / 160 gives 0, but
// this gives -1. Positions before frame 0 depend on it.
std::int64_t FloorDiv(std::int64_t x, std::int64_t d)
{
    const std::int64_t q = x / d;
    return (x % d != 0 && (x < 0) != (d < 0)) ? q - 1 : q;
}

std::int64_t CeilDiv(std::int64_t x, std::int64_t d)
{
    return -FloorDiv(-x, d);
}

std::int64_t FloorToMultiple(std::int64_t x, std::int64_t m)
{
    return FloorDiv(x, m) * m;
}

constexpr std::int64_t kMaxFrames = std::int64_t(1) << 40;

}  // namespace

void GetReadRange(std::int64_t s, std::int64_t e, std::int64_t& a, std::int64_t& b)
{
    // These are the same chunk constants the model configuration receives. If they differed, the
    // input stage would start at another frame than the pipeline's first read.
    const auto range = machinelearning::GetReadCallbackRange(machinelearning::value_range<std::int64_t>(s, e), kChunkSize,
                                                             kPadding, kOverlap);
    a = range.GetMin();
    b = range.GetMax();
}

std::optional<RunGeometry> ComputeRunGeometry(double hostRate, std::int64_t start, std::int64_t length)
{
    // The rate must be whole because gcd and the frame mapping below are integer arithmetic; the
    // finite test also rejects NaN.
    if (!std::isfinite(hostRate) || hostRate < 1.0 || hostRate > 1536000.0 || hostRate != std::floor(hostRate))
        return std::nullopt;
    // The limits keep the products below in 64 bits: 2^41 frames times 16000 stays under 2^55.
    if (start < 0 || length < 1 || start > kMaxFrames || length > kMaxFrames) return std::nullopt;
    RunGeometry g;
    g.hostRate = static_cast<std::int64_t>(hostRate);
    g.start = start;
    g.length = length;
    const std::int64_t common = std::gcd(g.hostRate, kModelInputRate);
    const std::int64_t modelPeriod = kModelInputRate / common, hostPeriod = g.hostRate / common;
    // Model frame m (a multiple of the model period) stands for host frame m * hostPeriod / modelPeriod.
    const auto hostFrameOf = [&](std::int64_t m) { return m / modelPeriod * hostPeriod; };

    // At 44100 Hz the periods are 160 model and 441 host frames. A start of 44100 maps to 16000,
    // less 2048 is 13952, rounded down to 13920; so outputStart is 38367 and outputSkip 5733.
    g.s = std::max<std::int64_t>(0, FloorToMultiple(FloorDiv(start * kModelInputRate, g.hostRate) - kContextFrames,
                                                    modelPeriod));
    g.e = CeilDiv((start + length) * kModelInputRate, g.hostRate) + kContextFrames;
    GetReadRange(g.s, g.e, g.a, g.b);
    g.outputStart = hostFrameOf(g.s);
    g.outputSkip = start - g.outputStart;

    if (g.hostRate == kModelInputRate) {
        g.inputStart = g.hostInputStart = g.a;
        g.inputSkip = 0;
        g.hostInputEnd = g.b;
    } else {
        // The padding can make a negative; rounding down still puts inputStart at or before a, so
        // inputSkip is never negative.
        g.inputStart = FloorToMultiple(g.a - kContextFrames, modelPeriod);
        g.hostInputStart = hostFrameOf(g.inputStart);
        g.inputSkip = g.a - g.inputStart;
        g.hostInputEnd = CeilDiv((g.b + kContextFrames) * g.hostRate, kModelInputRate);
    }
    return g;
}

float ComputeNormalizationGain(float peak, float target)
{
    static const float threshold = std::pow(10.0f, -2.25f);
    // The negated comparison also catches a NaN peak. A peak of 0.4 with target 0.8 gives 2.
    if (!(peak > threshold) || !std::isfinite(peak) || !(target > 0.0f) || !std::isfinite(target)) return 1.0f;
    return target / peak;
}

namespace {

using zelcore::async::Future;
using zelcore::async::IsEndOfSequence;
using zelcore::async::MakeExceptionFuture;
using zelcore::async::MakeStopFuture;
using zelcore::async::MakeValueFuture;

struct ExactLengthState {
    std::shared_ptr<BufferGenerator> inner;
    std::int64_t skip = 0, length = 0, emitted = 0;
};

BufferPtr MonoBuffer(const float* data, std::int64_t frames)
{
    auto out = std::make_shared<dsp::AudioBuffer>(1, static_cast<std::size_t>(frames));
    // With null data nothing is copied; NextExact uses that result as silence, so it relies on new
    // buffers being zeroed.
    if (data) std::copy_n(data, frames, out->GetChannel(0));
    return out;
}

// Completes promise as the future completes.
void ForwardInto(const Future<BufferPtr>& future, zelcore::async::Promise<BufferPtr> promise)
{
    // The continuation holds the future: a future nobody holds counts as cancelled.
    future.Then([future, promise = std::move(promise)](Future<BufferPtr> done) {
        if (const std::exception_ptr failure = done.GetException())
            promise.SetException(failure);
        else
            promise.SetValue(done.Get());
    });
}

Future<BufferPtr> NextExact(const std::shared_ptr<ExactLengthState>& state)
{
    if (state->emitted >= state->length) return MakeStopFuture<BufferPtr>();
    auto [result, promise] = zelcore::async::CreateFutureState<BufferPtr>();
    // A future continuation: it sees the end of the inner sequence too, which a continuation's
    // result would carry on unchanged; the outcome goes into a state of its own.
    const Future<BufferPtr> next = state->inner->Next();
    next.Then([state, next, promise = std::move(promise)](Future<BufferPtr> item) {
        try {
            if (const std::exception_ptr failure = item.GetException()) {
                if (!IsEndOfSequence(failure)) {
                    promise.SetException(failure);
                    return;
                }
                // The inner sequence ended early: silence makes up the length.
                const std::int64_t rest = state->length - state->emitted;
                // Marking all frames as emitted makes the next call stop without asking the ended
                // inner sequence again.
                state->emitted = state->length;
                promise.SetValue(MonoBuffer(nullptr, rest));
                return;
            }
            const BufferPtr buffer = item.Get();
            std::int64_t frames = buffer ? static_cast<std::int64_t>(buffer->GetNumFrames()) : 0;
            if (frames > 0 && buffer->GetNumChannels() == 0) frames = 0;
            std::int64_t from = 0;
            if (state->skip > 0) {
                // The skip may span buffers: with skip 5000 and buffers of 4096, the first is
                // dropped whole and the second starts at frame 904.
                from = std::min(state->skip, frames);
                state->skip -= from;
            }
            const std::int64_t take = std::min(frames - from, state->length - state->emitted);
            if (take <= 0) {  // wholly before the request: the next inner buffer answers
                ForwardInto(NextExact(state), promise);
                return;
            }
            state->emitted += take;
            // An untrimmed buffer is passed on without a copy.
            promise.SetValue(from == 0 && take == frames ? buffer : MonoBuffer(buffer->GetChannel(0) + from, take));
        } catch (...) {
            // Without this, an exception here would leave the caller's future without its outcome.
            promise.SetException(std::current_exception());
        }
    });
    return result;
}

}  // namespace

std::shared_ptr<BufferGenerator> CreateExactLengthGenerator(std::shared_ptr<BufferGenerator> inner, std::int64_t skip,
                                                            std::int64_t length)
{
    auto state = std::make_shared<ExactLengthState>();
    state->inner = std::move(inner);
    state->skip = std::max<std::int64_t>(skip, 0);
    state->length = std::max<std::int64_t>(length, 0);
    return zelcore::async::CreateGenerator<BufferPtr>([state]() { return NextExact(state); });
}

}  // namespace zelaudiofilters::enhancespeech
