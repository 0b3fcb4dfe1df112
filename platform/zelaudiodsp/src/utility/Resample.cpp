/*
 * Converts one channel of float samples between two rates in a single soxr call, replacing
 * whatever out held, then applies the gain if one is set. Equal or zero rates skip the conversion
 * and copy the input, and only a soxr error returns false, with out left empty.
 */
#include "zelaudiodsp/utility/Resample.h"

#include <soxr.h>

#include <cmath>

namespace dsp::utility {

bool Resample(unsigned fromRate, unsigned toRate, std::size_t frames, const float* in, std::vector<float>& out,
              zelcore::checked_value<float> gain)
{
    out.clear();
    if (frames == 0 || !in) return true;
    if (fromRate == toRate || fromRate == 0 || toRate == 0) {
        out.assign(in, in + frames);
    } else {
        const double ratio = double(toRate) / double(fromRate);
        // Rounded to the nearest frame: 441 frames from 44100 to 48000 give 480, while a single
        // frame from 48000 to 8000 rounds to 0 and succeeds with no output.
        const auto length = static_cast<std::size_t>(std::llround(double(frames) * ratio));
        out.resize(length);
        if (length == 0) return true;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
        std::size_t done = 0;
        // One-shot conversion: soxr flushes its filter at the end of the input and gives the
        // output aligned with the input (its own delay removed).
        const soxr_error_t error = soxr_oneshot(double(fromRate), double(toRate), 1, in, frames, nullptr,
                                                out.data(), length, &done, &io, &quality, nullptr);
        if (error) {
            out.clear();
            return false;
        }
        for (std::size_t i = done; i < length; ++i) out[i] = 0.0f;
    }
    if (gain.is_set() && gain.get() != 1.0f)
        for (float& v : out) v *= gain.get();
    return true;
}

}  // namespace dsp::utility
