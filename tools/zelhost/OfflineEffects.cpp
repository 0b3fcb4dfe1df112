// Offline effects in apply, convert and the commands built on jobs: an effect that processes a
// stretch of audio as a whole (IsOfflineProcess) is not driven block by block. It is prepared
// with one mono bus each side, one instance runs per channel of IN (the first one the job's,
// the others its clones), each reads its channel through the read callback and hands out the
// processed audio as a generator; the buffers are pulled in step for every channel and
// written in order. OUT keeps IN's rate, channels and length.
#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <vector>

#include "Job.h"
#include "zelasync/Generator.h"
#include "zelaudiofilterhost/OfflineAudioFilter.h"
#include "zelmediatypes/channellayout.h"

namespace zelhost {
namespace {

using zelaudiofilterhost::OfflineAudioFilter;
using BufferPtr = std::shared_ptr<dsp::AudioBuffer>;

// The next buffer of a generator, waited for; null at the end of the sequence. A failure of the
// sequence is thrown.
BufferPtr Pull(zelcore::async::Future<BufferPtr> item)
{
    while (!zelcore::async::WaitForUntypedUntil(item, std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
    }
    if (const std::exception_ptr failure = item.GetException()) {
        if (zelcore::async::IsEndOfSequence(failure)) return nullptr;
        std::rethrow_exception(failure);
    }
    return item.Get();
}

struct ChannelRun {
    std::shared_ptr<OfflineAudioFilter> filter;
    std::shared_ptr<OfflineAudioFilter::BufferGenerator> generator;
    std::deque<std::pair<BufferPtr, std::size_t>> ready;  // buffers and the frames used of the first
    bool ended = false;
};

bool RunOffline(Job& job, const WriteCallback& write)
{
    const std::size_t channels = job.channels;
    const std::int64_t frames = job.frames;
    if (frames <= 0 || channels == 0) return true;
    auto primary = std::dynamic_pointer_cast<OfflineAudioFilter>(job.filter);

    // The input file is read by the runs' threads, one read at a time.
    struct Reader {
        std::mutex mutex;
        dsp::AudioBuffer scratch;
        bool failed = false;
    };
    auto reader = std::make_shared<Reader>();
    std::vector<ChannelRun> runs(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        ChannelRun& run = runs[c];
        run.filter = c == 0 ? primary : std::dynamic_pointer_cast<OfflineAudioFilter>(primary->Clone());
        if (!run.filter) Processing(job.effectName + ": the effect cannot be run once per channel");
        run.filter->SetReadAudioFunction([&job, reader, c, channels](float* const* planes, std::size_t planeCount,
                                                                     std::int64_t position, int count) {
            if (planeCount == 0 || count <= 0) return;
            std::lock_guard<std::mutex> lock(reader->mutex);
            const auto n = static_cast<std::size_t>(count);
            if (reader->scratch.GetNumChannels() < channels || reader->scratch.GetNumFrames() < n)
                reader->scratch.Init(channels, std::max(n, reader->scratch.GetNumFrames()));
            if (!job.read(position, count, reader->scratch)) {
                reader->failed = true;
                std::fill(planes[0], planes[0] + n, 0.0f);
                return;
            }
            std::copy_n(reader->scratch.GetChannel(c), n, planes[0]);
        });
        run.filter->SetWriteAudioFunction({});
        run.generator = run.filter->CreateGenerator(0, frames);
        if (!run.generator) Processing(job.effectName + ": the effect hands out no processed audio");
    }

    dsp::AudioBuffer block;
    for (std::int64_t written = 0; written < frames;) {
        // Ask every channel that has nothing ready, then wait: the channels work at once.
        std::vector<zelcore::async::Future<BufferPtr>> asked(channels);
        for (std::size_t c = 0; c < channels; ++c)
            if (runs[c].ready.empty() && !runs[c].ended) asked[c] = runs[c].generator->Next();
        for (std::size_t c = 0; c < channels; ++c) {
            if (!asked[c].HasState()) continue;
            BufferPtr buffer = Pull(asked[c]);
            if (!buffer)
                runs[c].ended = true;
            else if (buffer->GetNumFrames() > 0 && buffer->GetNumChannels() > 0)
                runs[c].ready.emplace_back(std::move(buffer), 0);
        }
        if (reader->failed) {
            job.readFailed = true;
            return false;
        }
        std::int64_t n = frames - written;
        for (const ChannelRun& run : runs)
            if (!run.ready.empty())
                n = std::min<std::int64_t>(n, static_cast<std::int64_t>(run.ready.front().first->GetNumFrames() -
                                                                           run.ready.front().second));
            else if (!run.ended)
                n = 0;
        if (n == 0) continue;
        // A channel whose sequence ended before the length is silent for the rest.
        block.Init(channels, static_cast<std::size_t>(n));
        for (std::size_t c = 0; c < channels; ++c) {
            auto& ready = runs[c].ready;
            if (ready.empty()) continue;
            auto& [buffer, used] = ready.front();
            std::copy_n(buffer->GetChannel(0) + used, n, block.GetChannel(c));
            used += static_cast<std::size_t>(n);
            if (used >= buffer->GetNumFrames()) ready.pop_front();
        }
        if (!write(written, n, dsp::AudioSubBuffer(block))) return false;
        written += n;
    }
    return true;
}

const JobStepRegistrar kOfflineEffect(JobStage::kEffectCreated, [](Job& job) {
    if (!job.filter || !job.filter->IsOfflineProcess() || !dynamic_cast<OfflineAudioFilter*>(job.filter.get())) return;
    job.effectChannels = 1;
    job.prepare = [](Job& j) {
        AudioFilter& filter = *j.filter;
        filter.Suspend();
        filter.SetSampleRate(static_cast<float>(j.input->rate));
        filter.SetBlockSize(j.options.block);
        const zelaudiofilterhost::LayoutList mono{zelmediatypes::CreateMonoChannelLayout()};
        filter.RequestIOConfiguration(mono, mono);
        filter.Resume();
    };
    job.run = RunOffline;
});

}  // namespace
}  // namespace zelhost
