/*
 * Converts a stream of mono float samples from one fixed rate to another through soxr, or copies
 * it unchanged when both rates are equal. The setters only store values, and Initialize builds the
 * converter from them. Process writes what fits the caller's buffer and queues the surplus in
 * pending_, which later calls hand out first so that samples stay in order. Flush ends the stream
 * and passes the converter's tail through the same queue.
 */
#include "zelaudiodsp/StreamResample.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace dsp {
namespace {

unsigned long RecipeForOrder(int order)
{
    if (order < 16) return SOXR_MQ;
    if (order < 24) return SOXR_HQ;
    return SOXR_VHQ;
}

}  // namespace

Resample::~Resample()
{
    Release();
}

void Resample::Release()
{
    if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
    soxr_ = nullptr;
    copy_ = false;
    ended_ = false;
    pending_.clear();
}

void Resample::SetFilterOrder(int order)
{
    order_ = order;
}

// A running converter keeps its old rates until the next Initialize, but GetOutputBufferSize uses
// the new ones at once.
void Resample::SetSampleRates(double fromRate, double toRate, bool variableRate)
{
    from_ = fromRate;
    to_ = toRate;
    variable_ = variableRate;
}

bool Resample::Initialize()
{
    Release();
    // Release has already run, so after a refusal Process returns 0 until an Initialize succeeds.
    if (variable_ || !std::isfinite(from_) || !std::isfinite(to_) || from_ <= 0.0 || to_ <= 0.0) return false;
    if (from_ == to_) {
        copy_ = true;
        return true;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(RecipeForOrder(order_), 0);
    soxr_error_t error = nullptr;
    soxr_t s = soxr_create(from_, to_, 1, &error, &io, &quality, nullptr);
    if (error || !s) {
        if (s) soxr_delete(s);
        return false;
    }
    soxr_ = s;
    pending_.reserve(4096);
    return true;
}

std::size_t Resample::GetOutputBufferSize(std::size_t frames) const
{
    if (copy_ || to_ <= 0.0 || from_ <= 0.0) return frames;
    // The converter lets out at most the input's share at the new rate plus a few samples of
    // its block rounding; anything beyond waits in pending_ for the next call.
    return static_cast<std::size_t>(std::ceil(static_cast<double>(frames) * to_ / from_)) + 16;
}

std::size_t Resample::Drain(float* out, std::size_t capacity)
{
    const std::size_t n = std::min(capacity, pending_.size());
    std::copy_n(pending_.begin(), n, out);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

std::size_t Resample::Process(const float* in, float* out, std::size_t frames)
{
    if (copy_) {
        if (in && out && frames) std::copy_n(in, frames, out);
        return in && out ? frames : 0;
    }
    if (!soxr_ || ended_ || !out || (!in && frames)) return 0;
    // The caller's out must have room for this many samples, not just for frames.
    const std::size_t capacity = GetOutputBufferSize(frames);
    std::size_t written = Drain(out, capacity);
    std::size_t used = 0;
    while (used < frames) {
        const std::size_t room = std::max<std::size_t>(GetOutputBufferSize(frames - used), 64);
        if (scratch_.size() < room) scratch_.resize(room);
        std::size_t idone = 0, odone = 0;
        if (soxr_process(static_cast<soxr_t>(soxr_), in + used, frames - used, &idone, scratch_.data(), room, &odone))
            break;
        used += idone;
        // written never exceeds capacity, so this unsigned subtraction cannot wrap; once out is
        // full, direct is 0 and all new output is queued.
        const std::size_t direct = std::min(odone, capacity - written);
        std::copy_n(scratch_.data(), direct, out + written);
        written += direct;
        pending_.insert(pending_.end(), scratch_.begin() + static_cast<std::ptrdiff_t>(direct),
                        scratch_.begin() + static_cast<std::ptrdiff_t>(odone));
        // Without progress on either side the loop would spin forever.
        if (idone == 0 && odone == 0) break;
    }
    return written;
}

std::size_t Resample::Flush(float* out, std::size_t capacity)
{
    if (copy_ || !out) return 0;
    if (soxr_ && !ended_) {
        // Null input tells soxr that the stream is over, so Process returns 0 from here on until
        // Initialize clears the flag.
        ended_ = true;
        for (;;) {
            if (scratch_.size() < 4096) scratch_.resize(4096);
            std::size_t odone = 0;
            if (soxr_process(static_cast<soxr_t>(soxr_), nullptr, 0, nullptr, scratch_.data(), scratch_.size(), &odone) ||
                odone == 0)
                break;
            pending_.insert(pending_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(odone));
        }
    }
    // A tail longer than capacity stays queued; repeated calls fetch the rest, and 0 means nothing
    // is left.
    return Drain(out, capacity);
}

std::size_t Resample::GetDelay() const
{
    if (!soxr_) return 0;
    // Both terms count samples at the output rate.
    return pending_.size() + static_cast<std::size_t>(std::lround(soxr_delay(static_cast<soxr_t>(soxr_))));
}

}  // namespace dsp
