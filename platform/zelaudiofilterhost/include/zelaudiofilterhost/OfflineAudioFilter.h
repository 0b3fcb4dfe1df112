#pragma once
// A filter that processes a stretch of the host's audio as a whole instead of block by block:
// the host hands it a read and a write callback, then asks it to run over a range of frames
// (OfflineRun, which writes through the write callback) or to hand out the processed audio as
// a generator of buffers the host pulls (CreateGenerator). Process keeps the host's default.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "zelaudiofilterhost/AudioFilter.h"
#include "zelasync/Generator.h"

namespace dsp {
class AudioBuffer;
}

namespace zelaudiofilterhost {

class OfflineAudioFilter : public AudioFilter {
public:
    // Fills `frames` frames from host frame `position` (never negative) into each of the
    // `channels` planes.
    using ReadAudioFunction = std::function<void(float* const* channels, std::size_t channelCount,
                                                 std::int64_t position, int frames)>;
    // Takes up to `frames` frames starting at frame `offset` of each of the `channels` planes;
    // answers the frames it took (0 ends the block).
    using WriteAudioFunction = std::function<int(const float* const* channels, std::size_t channelCount,
                                                 std::int64_t offset, int frames)>;
    using BufferGenerator = zelcore::async::Generator<std::shared_ptr<dsp::AudioBuffer>>;
    // Fraction of the run done, 0 .. 1.
    using ProgressHandler = std::function<void(double fraction)>;

    OfflineAudioFilter(const zel::WString& id, const zel::WString& title);
    ~OfflineAudioFilter() override;

    bool IsOfflineProcess() override;
    // Output comes from the run, never from Process blocks.
    int GetMaxOutputBlockSize(int inputFrames) override;
    // The host frame the filter's frame 0 stands for.
    void SetCurrentOffset(std::int64_t frame) override;
    std::int64_t GetCurrentOffset() const { return currentOffset_; }
    // Maps between positions of the original and of the processed material; the default (a
    // filter that keeps the duration) answers the position given.
    virtual double GetProcessedPosition(double originalPosition);
    virtual double GetOriginalPosition(double processedPosition);
    using AudioFilter::GetOriginalPosition;
    using AudioFilter::GetProcessedPosition;

    // The callbacks; the defaults keep nothing (a filter that runs keeps them itself).
    virtual void SetReadAudioFunction(const ReadAudioFunction& read);
    virtual void SetWriteAudioFunction(const WriteAudioFunction& write);

    // Processes host frames [start, start + length) and writes them through the write callback;
    // the future completes when the writing is done or the run was stopped. The default fails
    // at once: a filter that runs overrides it.
    virtual zelcore::async::Future<void> OfflineRun(std::int64_t start, std::int64_t length);
    // The same processing handed out as a generator of buffers the host pulls and writes itself;
    // the default answers no generator.
    virtual std::shared_ptr<BufferGenerator> CreateGenerator(std::int64_t start, std::int64_t length);

    // Whether the filter reports its own progress through the handler; the default does not,
    // and the host measures progress by the frames written.
    virtual bool WantsToHandleProgress();
    virtual void SetProgressHandler(const ProgressHandler& handler);
    // Stops the current run; the default suspends the filter, which is how a running filter
    // learns that nobody waits for its output.
    virtual void Cancel();

    // A new instance of the same filter made through the factory by ID, with the rate, block
    // size, buses, parameter values, selection and duration of this one; empty when the
    // factory does not know the ID.
    std::shared_ptr<AudioFilter> Clone() override;

protected:
    // Hands a progress fraction to the handler, when one is set.
    void ReportProgress(double fraction) const;

private:
    std::int64_t currentOffset_ = 0;
    ProgressHandler progress_;
};

}  // namespace zelaudiofilterhost
