#include "zelaudiodsp/speech/SpeechEnhancer.h"

#include <soxr.h>

#include <algorithm>
#include <memory>

namespace dsp::speech {
namespace {

constexpr std::size_t kUpsampling = 3;

struct SoxrDeleter {
    void operator()(soxr* s) const { soxr_delete(s); }
};

// One 16 -> 48 kHz converter per thread, cleared before every chunk: the chunks share no state.
soxr_t ThreadUpsampler()
{
    thread_local std::unique_ptr<soxr, SoxrDeleter> upsampler = [] {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        soxr_t s = soxr_create(16000.0, 48000.0, 1, &error, &io, &quality, &runtime);
        return std::unique_ptr<soxr, SoxrDeleter>(error ? nullptr : s);
    }();
    return upsampler.get();
}

// Converts frames samples at 16 kHz into exactly 3 * frames samples at 48 kHz, time-aligned:
// soxr removes its filter delay from the output, and the flush at the end brings out the rest.
void Upsample(const float* in, std::size_t frames, float* out)
{
    const std::size_t length = kUpsampling * frames;
    std::size_t written = 0;
    if (soxr_t s = ThreadUpsampler()) {
        soxr_clear(s);
        std::size_t used = 0;
        std::size_t done = 0;
        if (!soxr_process(s, in, frames, &used, out, length, &done)) {
            written = done;
            while (written < length) {
                done = 0;
                if (soxr_process(s, nullptr, 0, nullptr, out + written, length - written, &done) || done == 0) break;
                written += done;
            }
        }
    }
    std::fill(out + written, out + length, 0.0f);
}

}  // namespace

void EnhanceSpeechChunk(const float* in, std::size_t frames, float* out)
{
    if (frames == 0 || !in || !out) return;
    Upsample(in, frames, out);
}

}  // namespace dsp::speech
