/*
 * Streams planar float audio through a soxr sample-rate converter and queues the result per
 * channel, so that callers can draw blocks of any size up to a fixed maximum. An engine comes from
 * Create, needs a successful Configure before it converts, and ends in Destroy. Convert pushes
 * input, then serves output from the queues; GetInputNeeded estimates how much input the next
 * block takes. When a total input length is stated, reaching it flushes the converter, and output
 * after that is padded with silence.
 */
#include "zelaudiodsp/stretch/OmegaEngine.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace dsp::stretch::omega {
namespace {

bool ValidRate(double rate)
{
    return std::isfinite(rate) && rate > 0.0;
}

// Extra input frames an input buffer holds beyond a block's share: room for the converter's
// filter history, which delays the first output.
constexpr int kInputSlack = 4096;

}  // namespace

// Returns 0 on success, -1 for bad arguments and -2 when allocation fails; *engine is null after
// any failure with a valid pointer. The unnamed parameters are ignored. The caller owns the engine
// and releases it with Destroy.
int OmegaEngine::Create(OmegaEngine** engine, double inputRate, int channels, int maxOutputFrames, double,
                        double minRatio, double maxRatio, double, double)
{
    if (!engine) return -1;
    *engine = nullptr;
    if (!ValidRate(inputRate) || channels < 1 || channels > 64 || maxOutputFrames < 1) return -1;
    auto* e = new (std::nothrow) OmegaEngine;
    if (!e) return -2;
    e->inRate_ = inputRate;
    e->channels_ = channels;
    e->maxOutput_ = maxOutputFrames;
    e->minRatio_ = std::isfinite(minRatio) && minRatio > 0.0 ? minRatio : 1.0;
    // A maximum that is not finite or lies below the minimum becomes the minimum, so the range is
    // never inverted.
    e->maxRatio_ = std::isfinite(maxRatio) && maxRatio >= e->minRatio_ ? maxRatio : e->minRatio_;
    e->fifo_.resize(static_cast<std::size_t>(channels));
    e->scratch_.resize(static_cast<std::size_t>(channels));
    e->scratchPlanes_.resize(static_cast<std::size_t>(channels));
    e->inPlanes_.resize(static_cast<std::size_t>(channels));
    *engine = e;
    return 0;
}

void OmegaEngine::Destroy(OmegaEngine* engine)
{
    delete engine;
}

OmegaEngine::~OmegaEngine()
{
    ReleaseConverter();
}

// Drops queued output and the input count along with the converter, but leaves configured_ alone,
// which Reset relies on.
void OmegaEngine::ReleaseConverter()
{
    if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
    soxr_ = nullptr;
    for (auto& f : fifo_) f.clear();
    supplied_ = 0;
    finished_ = false;
}

int OmegaEngine::Configure(double outputRate, const OmegaOptions& options, std::uint32_t totalInputFrames)
{
    ReleaseConverter();
    configured_ = false;
    // Only the rate is converted, never the duration, so any time ratio other than exactly 1 is
    // refused.
    if (!ValidRate(outputRate) || !std::isfinite(options.timeRatio) || options.timeRatio != 1.0f) return -1;
    // The range given to Create must contain 1; a range of 1.5 to 2 makes each Configure fail.
    if (1.0 < minRatio_ || 1.0 > maxRatio_) return -1;
    outRate_ = outputRate;
    options_ = options;
    totalInput_ = totalInputFrames;
    const bool veryHigh = options.highQuality && !(options.filterOrder < 24.0f);
    // The split format takes one pointer per channel, which is why Push and Finish pass arrays of
    // plane pointers.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const soxr_quality_spec_t quality = soxr_quality_spec(veryHigh ? SOXR_VHQ : SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_t s = soxr_create(inRate_, outRate_, static_cast<unsigned>(channels_), &error, &io, &quality, nullptr);
    if (error || !s) {
        if (s) soxr_delete(s);
        return -2;
    }
    soxr_ = s;
    configured_ = true;
    return 0;
}

int OmegaEngine::GetInputBufferSize(int outFrames, double ratio) const
{
    if (!ValidRate(outRate_) || outFrames < 1) return kInputSlack;
    if (!std::isfinite(ratio) || ratio <= 0.0) ratio = 1.0;
    const double share = std::ceil(static_cast<double>(outFrames) * inRate_ / outRate_ * ratio);
    // For 480 output frames from 44100 to 48000 Hz at ratio 1 the share is 441, so the result is
    // 441 + 4096 = 4537. The cap at 1e9 keeps the sum within int.
    return static_cast<int>(std::min(share, 1e9)) + kInputSlack;
}

int OmegaEngine::GetInputNeeded(int outFrames) const
{
    if (!configured_ || finished_ || outFrames < 1) return 0;
    outFrames = std::min(outFrames, maxOutput_);
    const double have = static_cast<double>(fifo_[0].size());
    if (have >= outFrames) return 0;
    // soxr reports its delay in output frames, so it joins the shortfall before the conversion to
    // input frames.
    const double held = soxr_delay(static_cast<soxr_t>(soxr_));
    // Example: 480 wanted, 100 queued, 20 held, 44100 to 48000 Hz: 400 * 0.91875 = 367.5, rounded
    // up to 368, plus 1 gives 369.
    double need = std::ceil((outFrames - have + held) * inRate_ / outRate_) + 1.0;
    need = std::min(need, static_cast<double>(GetInputBufferSize(maxOutput_, 1.0)));
    if (totalInput_) need = std::min(need, static_cast<double>(totalInput_ - supplied_));
    // At least 1 while the queue is short, so 0 means that enough is queued, the input has ended
    // or nothing is configured.
    return static_cast<int>(std::max(need, 1.0));
}

void OmegaEngine::Push(const float* const* in, std::size_t frames)
{
    const std::size_t channels = static_cast<std::size_t>(channels_);
    // Room for the converted block plus 256 frames that the converter may release from earlier
    // input.
    const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * outRate_ / inRate_)) + 256;
    for (std::size_t c = 0; c < channels; ++c) {
        if (scratch_[c].size() < room) scratch_[c].resize(room);
        scratchPlanes_[c] = scratch_[c].data();
    }
    std::size_t used = 0;
    for (int guard = 0; used < frames && guard < 1024; ++guard) {
        // soxr may take part of the input per call, so each pass starts after the frames already
        // used.
        for (std::size_t c = 0; c < channels; ++c) inPlanes_[c] = in[c] + used;
        std::size_t idone = 0, odone = 0;
        if (soxr_process(static_cast<soxr_t>(soxr_), inPlanes_.data(), frames - used, &idone, scratchPlanes_.data(), room,
                         &odone))
            break;
        used += idone;
        for (std::size_t c = 0; c < channels; ++c)
            fifo_[c].insert(fifo_[c].end(), scratch_[c].begin(), scratch_[c].begin() + static_cast<std::ptrdiff_t>(odone));
        // A pass that neither takes nor yields frames would repeat without end.
        if (idone == 0 && odone == 0) break;
    }
}

// A null input tells soxr that the stream has ended; it then hands out its filter tail until a
// call yields nothing. From here on Convert ignores further input.
void OmegaEngine::Finish()
{
    finished_ = true;
    const std::size_t channels = static_cast<std::size_t>(channels_);
    for (std::size_t c = 0; c < channels; ++c) {
        if (scratch_[c].size() < 4096) scratch_[c].resize(4096);
        scratchPlanes_[c] = scratch_[c].data();
    }
    for (int guard = 0; guard < 4096; ++guard) {
        std::size_t odone = 0;
        if (soxr_process(static_cast<soxr_t>(soxr_), nullptr, 0, nullptr, scratchPlanes_.data(), 4096, &odone) ||
            odone == 0)
            break;
        for (std::size_t c = 0; c < channels; ++c)
            fifo_[c].insert(fifo_[c].end(), scratch_[c].begin(), scratch_[c].begin() + static_cast<std::ptrdiff_t>(odone));
    }
}

// Input may be null or empty to draw queued output only. Returns the frames written per channel,
// which can be fewer than asked before the input ends.
int OmegaEngine::Convert(const float* const* in, int inFrames, float* const* out, int outFrames, int)
{
    if (!configured_ || !out || outFrames < 1) return 0;
    if (inFrames > 0 && in && !finished_) {
        std::uint64_t frames = static_cast<std::uint64_t>(inFrames);
        // Frames beyond the stated total are dropped, so supplied_ never passes totalInput_ and
        // the subtraction cannot wrap.
        if (totalInput_) frames = std::min(frames, totalInput_ - supplied_);
        Push(in, static_cast<std::size_t>(frames));
        supplied_ += frames;
        if (totalInput_ && supplied_ >= totalInput_) Finish();
    }
    const std::size_t want = static_cast<std::size_t>(std::min(outFrames, maxOutput_));
    // Channel 0 stands for all, since each queue grows and shrinks by the same count. With 512
    // wanted and 300 queued, this gives 300; once finished, 212 zeros follow and 512 is returned.
    const std::size_t give = std::min(want, fifo_[0].size());
    for (std::size_t c = 0; c < static_cast<std::size_t>(channels_); ++c) {
        auto& f = fifo_[c];
        std::copy_n(f.begin(), give, out[c]);
        f.erase(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(give));
        // Past the end of the stated input there is nothing left to convert: silence.
        if (finished_) std::fill(out[c] + give, out[c] + want, 0.0f);
    }
    return static_cast<int>(finished_ ? want : give);
}

void OmegaEngine::Reset(int keepConfiguration)
{
    ReleaseConverter();
    if (keepConfiguration && configured_) {
        // Configure takes its options by reference and assigns them to options_, so it is handed a
        // copy.
        const OmegaOptions options = options_;
        Configure(outRate_, options, static_cast<std::uint32_t>(totalInput_));
    } else {
        configured_ = false;
    }
}

}  // namespace dsp::stretch::omega
