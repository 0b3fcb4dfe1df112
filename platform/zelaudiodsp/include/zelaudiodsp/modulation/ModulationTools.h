#pragma once
// Building blocks of the time-based processors (delays, choruses, flangers, phasers): a
// circular delay line with interpolated reads, a cheap sine for low-frequency oscillators,
// a soft limiter that is exactly linear below its knee, and parameter sanitising.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "zelcore/allocator.h"

namespace dsp::modulation {

// sin(2 pi x) for any x, to about 1e-4 absolute: range reduction and an odd polynomial.
inline float SinTwoPi(double x)
{
    if (!(std::fabs(x) < 1e15)) return 0.0f;
    // x - floor(x) in [0, 1), truncating through an integer (no library call).
    const auto whole = static_cast<double>(static_cast<long long>(x));
    double t = x - whole;
    if (t < 0.0) t += 1.0;
    // Fold to [-0.25, 0.25] where the polynomial is accurate.
    if (t > 0.75)
        t -= 1.0;
    else if (t > 0.25)
        t = 0.5 - t;
    const double a = t * 2.0 * M_PI;
    const double a2 = a * a;
    return static_cast<float>(a * (1.0 + a2 * (-1.0 / 6.0 + a2 * (1.0 / 120.0 + a2 * (-1.0 / 5040.0)))));
}

// Linear for |x| <= knee; above, a smooth rational curve that approaches ceiling without
// ever reaching it (first derivative continuous at the knee). Bounds a feedback loop.
inline float SoftLimit(float x, float knee, float ceiling)
{
    const float a = std::fabs(x);
    if (a <= knee) return x;
    if (std::isnan(x)) return 0.0f;
    const float room = ceiling - knee;
    const float u = (a - knee) / room;
    const float y = knee + room * (u / (1.0f + u));
    return std::copysign(y, x);
}

// The value clamped to [lo, hi]; NaN answers the fallback.
inline float Sanitize(float value, float lo, float hi, float fallback)
{
    if (std::isnan(value)) return fallback;
    return std::clamp(value, lo, hi);
}

// A power-of-two circular buffer written one sample at a time and read at fractional delays
// with 4-point Hermite interpolation. A delay of d reads the sample written d writes ago.
class DelayLine {
public:
    // Allocates (not for the processing path); the line then holds at least maxDelay + 4 samples.
    void Allocate(std::size_t maxDelay)
    {
        std::size_t size = 16;
        while (size < maxDelay + 8) size <<= 1;
        buffer_.assign(size, 0.0f);
        mask_ = size - 1;
        write_ = 0;
        maxDelay_ = static_cast<double>(size - 4);
    }
    void Clear() { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }
    std::size_t Capacity() const { return buffer_.size(); }
    // Largest delay a read may ask for.
    double MaxDelay() const { return maxDelay_; }
    // The raw ring, for block readers: the next write goes to Data()[WriteIndex()], and
    // indices wrap with Mask().
    const float* Data() const { return buffer_.data(); }
    std::size_t Mask() const { return mask_; }
    std::size_t WriteIndex() const { return write_; }

    void Write(float x)
    {
        buffer_[write_] = x;
        write_ = (write_ + 1) & mask_;
    }
    // n successive writes.
    void WriteBlock(const float* x, std::size_t n)
    {
        while (n > 0) {
            const std::size_t run = std::min(n, buffer_.size() - write_);
            std::copy(x, x + run, buffer_.data() + write_);
            write_ = (write_ + run) & mask_;
            x += run;
            n -= run;
        }
    }
    // The sample written `delay` writes ago (a delay of 1 is the latest write); clamped to
    // [2, MaxDelay()] so that all four interpolation points are written samples.
    float Read(double delay) const
    {
        delay = std::min(std::max(delay, 2.0), maxDelay_);
        // delay is positive: truncation is the floor, without a library call. The conversions
        // go through a signed integer, which is one instruction each way (unsigned is not).
        const auto whole = static_cast<std::int64_t>(delay);
        const float f = static_cast<float>(delay - static_cast<double>(whole));
        const std::size_t base = (write_ - static_cast<std::size_t>(whole)) & mask_;
        // Samples around the read point, newest (x_1) to oldest (x2).
        const float xm1 = buffer_[(base + 1) & mask_];
        const float x0 = buffer_[base];
        const float x1 = buffer_[(base - 1) & mask_];
        const float x2 = buffer_[(base - 2) & mask_];
        const float c1 = 0.5f * (x1 - xm1);
        const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
        const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
        return ((c3 * f + c2) * f + c1) * f + x0;
    }
    // out[k] = Read(delays[k]) for k < n, in passes over chunks so that the delay arithmetic
    // and the interpolation run in vector lanes; only the line reads are scalar.
    void ReadBlock(const double* delays, float* out, std::size_t n) const
    {
        constexpr std::size_t kChunk = 64;
        for (std::size_t done = 0; done < n; done += kChunk) {
            const int m = static_cast<int>(std::min(kChunk, n - done));
            const double* d = delays + done;
            std::int32_t whole[kChunk];
            float f[kChunk], xm1[kChunk], x0[kChunk], x1[kChunk], x2[kChunk];
            // The clamped delays lie far inside the int32 range (lines of at most 2^31 samples).
            for (int k = 0; k < m; ++k) {
                const double delay = std::min(std::max(d[k], 2.0), maxDelay_);
                whole[k] = static_cast<std::int32_t>(delay);
                f[k] = static_cast<float>(delay - static_cast<double>(whole[k]));
            }
            for (int k = 0; k < m; ++k) {
                const std::size_t base = (write_ - static_cast<std::size_t>(whole[k])) & mask_;
                xm1[k] = buffer_[(base + 1) & mask_];
                x0[k] = buffer_[base];
                x1[k] = buffer_[(base - 1) & mask_];
                x2[k] = buffer_[(base - 2) & mask_];
            }
            float* y = out + done;
            for (int k = 0; k < m; ++k) {
                const float c1 = 0.5f * (x1[k] - xm1[k]);
                const float c2 = xm1[k] - 2.5f * x0[k] + 2.0f * x1[k] - 0.5f * x2[k];
                const float c3 = 0.5f * (x2[k] - xm1[k]) + 1.5f * (x0[k] - x1[k]);
                y[k] = ((c3 * f[k] + c2) * f[k] + c1) * f[k] + x0[k];
            }
        }
    }
    // Linear interpolation, for voices whose slight high-frequency loss does not matter.
    float ReadLinear(double delay) const
    {
        delay = std::min(std::max(delay, 2.0), maxDelay_);
        const auto whole = static_cast<std::int64_t>(delay);
        const float f = static_cast<float>(delay - static_cast<double>(whole));
        const std::size_t base = (write_ - static_cast<std::size_t>(whole)) & mask_;
        const float x0 = buffer_[base];
        return x0 + f * (buffer_[(base - 1) & mask_] - x0);
    }

private:
    zel::Vector<float> buffer_;
    std::size_t mask_ = 0;
    std::size_t write_ = 0;
    double maxDelay_ = 2.0;
};

}  // namespace dsp::modulation
