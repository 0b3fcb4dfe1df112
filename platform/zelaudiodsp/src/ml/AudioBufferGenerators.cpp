/*
 * Delivers audio as streams of futures. One generator cuts the output of a read callback into
 * overlapping mono chunks, another trims a stream to a frame range, and the drain helper pulls a
 * stream until an item fails or its own result is cancelled. The chunk reader and the trimmer keep
 * their progress in unlocked members, so their items must be requested one after another.
 */
#include "zelaudiodsp/ml/AudioBufferGenerators.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "zelaccelerate/vector.h"

namespace dsp {

namespace za = zelcore::async;

namespace {

class ChunkReader {
public:
    ChunkReader(ReadAudioFunction read, std::int64_t length, std::int64_t chunkSize, std::int64_t padding,
                std::int64_t overlap, std::shared_ptr<za::AsyncExecutor> executor)
        : read_(std::move(read)), executor_(executor ? std::move(executor) : za::GetDefaultExecutor())
    {
        // Chunk size 1000, padding 100 and overlap 50 give a hop of 750, so each later chunk
        // repeats the last 250 frames of the one before.
        const std::int64_t hop = chunkSize - 2 * padding - overlap;
        if (chunkSize < 1 || padding < 0 || overlap < 0 || hop < 1 || chunkSize > 0xFFFFFFFFll) {
            error_ = std::make_exception_ptr(zel::zel_exception("invalid chunk geometry", zel::result::kInvalidArgument));
            return;
        }
        chunkSize_ = chunkSize;
        hop_ = hop;
        // Rounded up so that the chunk starts cover the whole length: 1600 frames with hop 750
        // make 3 chunks. The callback is then asked for 1000 + 750 + 750 = 2500 frames, so it must
        // handle requests beyond the length.
        count_ = length > 0 ? (length + hop - 1) / hop : 0;
    }

    za::Future<AudioBufferRef> Next()
    {
        // Errors are permanent: after bad geometry or a throwing callback, each later call fails
        // with the stored exception. This test comes first because bad geometry leaves the count
        // at 0, which would otherwise look like a normal end.
        if (error_) return za::MakeExceptionFuture<AudioBufferRef>(executor_, error_);
        if (produced_ >= count_) return za::MakeStopFuture<AudioBufferRef>(executor_);
        try {
            auto chunk = std::make_shared<AudioBuffer>(1, static_cast<std::size_t>(chunkSize_));
            float* out = chunk->GetChannel(0);
            float* planes[1] = {out};
            if (!previous_) {
                if (read_) read_(planes, chunkSize_);
            } else {
                // The last N - H frames of the previous chunk start this one.
                const auto kept = static_cast<std::size_t>(chunkSize_ - hop_);
                accelerate::Copy(kept, previous_->GetChannel(0) + hop_, out);
                planes[0] = out + kept;
                // Only the new frames are requested, so the callback has to continue where its
                // last call stopped.
                if (read_) read_(planes, hop_);
            }
            // The next call copies from this same object, so a consumer must not alter the chunk's
            // samples before then.
            previous_ = chunk;
            ++produced_;
            return za::MakeValueFuture<AudioBufferRef>(executor_, std::move(chunk));
        } catch (...) {
            error_ = std::current_exception();
            return za::MakeExceptionFuture<AudioBufferRef>(executor_, error_);
        }
    }

private:
    ReadAudioFunction read_;
    std::shared_ptr<za::AsyncExecutor> executor_;
    std::int64_t chunkSize_ = 0, hop_ = 1, count_ = 0, produced_ = 0;
    AudioBufferRef previous_;
    std::exception_ptr error_;
};

// Passes on the frames from begin_ up to but not including end_, counted from the start of the
// inner stream. It must be owned by a shared_ptr, because Next uses weak_from_this.
class TrimGenerator final : public AudioBufferGenerator, public std::enable_shared_from_this<TrimGenerator> {
public:
    TrimGenerator(std::shared_ptr<AudioBufferGenerator> inner, const zel::utility::value_range<std::int64_t>& range)
        : inner_(std::move(inner)), begin_(range.GetMin()), end_(range.GetMax())
    {
    }

    za::Future<AudioBufferRef> Next() override
    {
        if (position_ >= end_ || begin_ >= end_ || !inner_) return za::MakeStopFuture<AudioBufferRef>();
        // The callback holds a weak reference, so waiting for an inner item does not keep this
        // generator alive. If it is gone when the item arrives, the result is a cancellation.
        std::weak_ptr<TrimGenerator> weak = weak_from_this();
        return inner_->Next().Then([weak](AudioBufferRef buffer) -> za::Future<AudioBufferRef> {
            auto self = weak.lock();
            if (!self) throw za::FutureIsCancelledException();
            return self->Take(std::move(buffer));
        });
    }

private:
    za::Future<AudioBufferRef> Take(AudioBufferRef buffer)
    {
        const std::int64_t frames = buffer ? static_cast<std::int64_t>(buffer->GetNumFrames()) : 0;
        const std::int64_t start = position_;
        position_ += frames;
        // With range 1500 to 2500 and buffers of 1000 frames, the first buffer is skipped, the
        // second gives its last 500 frames and the third its first 500. The position is then 3000,
        // so the following call stops.
        const std::int64_t from = std::max(start, begin_), to = std::min(start + frames, end_);
        if (from >= to) return Next();  // wholly outside: nothing of it, on to the next
        // A buffer wholly inside the range is handed on without a copy.
        if (from == start && to == start + frames) return za::MakeValueFuture<AudioBufferRef>({}, std::move(buffer));
        auto part = std::make_shared<AudioBuffer>(buffer->GetNumChannels(), static_cast<std::size_t>(to - from));
        for (std::size_t c = 0; c < buffer->GetNumChannels(); ++c)
            accelerate::Copy(static_cast<std::size_t>(to - from), buffer->GetChannel(c) + (from - start),
                             part->GetChannel(c));
        return za::MakeValueFuture<AudioBufferRef>({}, std::move(part));
    }

    std::shared_ptr<AudioBufferGenerator> inner_;
    std::int64_t begin_, end_, position_ = 0;
};

// Requests the next item only once the previous one has finished. The result is never set to a
// plain value here: it receives the exception that ended the run.
class Drainer : public std::enable_shared_from_this<Drainer> {
public:
    Drainer(std::shared_ptr<za::Generator<void>> generator, za::Promise<void> done)
        : generator_(std::move(generator)), done_(std::move(done))
    {
    }

    void Step()
    {
        if (done_.IsCancelled()) return;  // nobody waits any more
        za::Future<void> item;
        try {
            item = generator_->Next();
        } catch (...) {
            done_.SetException(std::current_exception());
            return;
        }
        if (!item.HasState()) {
            done_.SetException(std::make_exception_ptr(za::FutureIsCancelledException()));
            return;
        }
        // The lock is released before Then is called. Its continuation calls Step, which takes the
        // same non-recursive mutex, and would deadlock if it ran within this call.
        std::uint64_t step = 0;
        {
            std::lock_guard lock(mutex_);
            step = ++steps_;
        }
        // The strong reference in the continuation keeps the Drainer alive after DrainGenerator
        // has returned.
        auto next = item.Then([self = shared_from_this()](const za::Future<void>& finished) {
            if (auto e = finished.GetException())
                self->done_.SetException(std::move(e));
            else
                self->Step();
        });
        // The step's future (which keeps the item alive) is held until a later step replaces
        // it; that later step may already have stored its own, on another thread.
        std::lock_guard lock(mutex_);
        // If step 5 has already stored its future, step 4 arriving late must not overwrite it.
        if (step > stored_) {
            current_ = std::move(next);
            stored_ = step;
        }
    }

private:
    std::shared_ptr<za::Generator<void>> generator_;
    za::Promise<void> done_;
    std::mutex mutex_;
    std::uint64_t steps_ = 0, stored_ = 0;
    za::Future<void> current_;
};

}  // namespace

std::shared_ptr<AudioBufferGenerator> CreateAudioBufferGenerator(ReadAudioFunction read, std::int64_t length,
                                                                 std::int64_t chunkSize, std::int64_t padding,
                                                                 std::int64_t overlap,
                                                                 std::shared_ptr<za::AsyncExecutor> executor)
{
    auto reader = std::make_shared<ChunkReader>(std::move(read), length, chunkSize, padding, overlap,
                                                std::move(executor));
    // The generator's function owns the reader, so the chunk position lives as long as that
    // function.
    return za::CreateGenerator<AudioBufferRef>([reader] { return reader->Next(); });
}

std::shared_ptr<AudioBufferGenerator> TrimAudioBufferGenerator(std::shared_ptr<AudioBufferGenerator> generator,
                                                               const zel::utility::value_range<std::int64_t>& range)
{
    return std::make_shared<TrimGenerator>(std::move(generator), range);
}

za::Future<void> DrainGenerator(const std::shared_ptr<za::Generator<void>>& generator)
{
    auto [done, promise] = za::CreateFutureState<void>();
    if (!generator) {
        promise.SetException(std::make_exception_ptr(za::FutureIsCancelledException()));
        return done;
    }
    auto drainer = std::make_shared<Drainer>(generator, std::move(promise));
    drainer->Step();
    return done;
}

}  // namespace dsp
