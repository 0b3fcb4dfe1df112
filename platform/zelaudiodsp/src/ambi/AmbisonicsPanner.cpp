/*
 * Rotates the first-order part of a sound field by the head orientation and passes the other
 * channels through. RotationMatrix makes a 3 by 3 matrix from the angles; Process blends from the
 * matrix in current_ to the new one over the block and then stores the new one for the next call.
 * Resume sets current_ directly, so that playback starts without a glide.
 */
#include "zelaudiodsp/ambi/AmbisonicsPanner.h"

#include <algorithm>
#include <cmath>

namespace dsp::ambi {

// Fills m row by row. A yaw of 90 degrees alone gives the rows (0, -1, 0), (1, 0, 0), (0, 0, 1),
// which take the front (1, 0, 0) to (0, 1, 0).
void RotationMatrix(const EulerAngle& angle, double m[9])
{
    const double k = angle.degrees ? M_PI / 180.0 : 1.0;
    // A NaN or infinite angle counts as 0, so the matrix stays finite and cannot spoil the state
    // kept between blocks.
    const auto finite = [](float v) { return std::isfinite(v) ? static_cast<double>(v) : 0.0; };
    const double a = finite(angle.yaw) * k, b = finite(angle.pitch) * k, g = finite(angle.roll) * k;
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cg = std::cos(g), sg = std::sin(g);
    // Rz(a) * Ry(b) * Rx(g)
    m[0] = ca * cb;
    m[1] = ca * sb * sg - sa * cg;
    m[2] = ca * sb * cg + sa * sg;
    m[3] = sa * cb;
    m[4] = sa * sb * sg + ca * cg;
    m[5] = sa * sb * cg - ca * sg;
    m[6] = -sb;
    m[7] = cb * sg;
    m[8] = cb * cg;
}

AmbisonicsPanner::AmbisonicsPanner(std::uint64_t sampleRate, std::uint32_t blockSize, int, ChannelOrdering, Normalization)
    : rate_(sampleRate), blockSize_(blockSize)
{
}

void AmbisonicsPanner::Reset(std::uint64_t sampleRate, std::uint32_t blockSize)
{
    rate_ = sampleRate;
    blockSize_ = blockSize;
}

void AmbisonicsPanner::Resume(const EulerAngle& orientation)
{
    RotationMatrix(orientation, current_);
}

void AmbisonicsPanner::Process(const EulerAngle& orientation, int frames, float** in, float** out, std::size_t channels,
                               zel::utility::Flags<std::uint64_t> inFlags, zel::utility::Flags<std::uint64_t>& outFlags)
{
    if (frames <= 0 || !in || !out) return;
    const auto n = static_cast<std::size_t>(frames);
    double target[9];
    RotationMatrix(orientation, target);
    const bool glide = !std::equal(target, target + 9, current_);
    // Rotation leaves these channels unchanged, so they need a copy just when input and output are
    // different buffers.
    for (std::size_t c = 0; c < channels; ++c)
        if ((c == 0 || c >= 4) && in[c] != out[c]) std::copy(in[c], in[c] + n, out[c]);
    if (channels >= 2) {
        // Missing first-order channels read as silence.
        const float* x = in[1];
        const float* y = channels > 2 ? in[2] : nullptr;
        const float* z = channels > 3 ? in[3] : nullptr;
        float* ox = out[1];
        float* oy = channels > 2 ? out[2] : nullptr;
        float* oz = channels > 3 ? out[3] : nullptr;
        double m[9];
        std::copy(target, target + 9, m);
        const double step = 1.0 / static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i) {
            if (glide) {
                // For n = 4 the blend runs 0.25, 0.5, 0.75, 1, reaching the target at the last
                // sample, where the next block takes over.
                const double a = static_cast<double>(i + 1) * step;
                for (int k = 0; k < 9; ++k) m[k] = current_[k] + (target[k] - current_[k]) * a;
            }
            // The three inputs are read before any output is written, since the planes may be the
            // same.
            const double vx = x[i], vy = y ? y[i] : 0.0, vz = z ? z[i] : 0.0;
            ox[i] = static_cast<float>(m[0] * vx + m[1] * vy + m[2] * vz);
            if (oy) oy[i] = static_cast<float>(m[3] * vx + m[4] * vy + m[5] * vz);
            if (oz) oz[i] = static_cast<float>(m[6] * vx + m[7] * vy + m[8] * vz);
        }
    }
    std::copy(target, target + 9, current_);
    outFlags = inFlags;
    const std::size_t first = 1, last = std::min<std::size_t>(channels, 4);
    bool silent = true;
    // Rotation can spread sound from one of channels 1 to 3 into the others, so they are flagged
    // silent together, and just when each input was. If channel 2 alone carries sound, none is
    // flagged.
    for (std::size_t c = first; c < last; ++c) silent = silent && inFlags.IsSet(c);
    for (std::size_t c = first; c < last; ++c) outFlags.Set(c, silent);
}

}  // namespace dsp::ambi
