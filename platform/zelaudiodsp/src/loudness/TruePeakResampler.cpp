#include "zelaudiodsp/loudness/TruePeakResampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp {
namespace {

constexpr std::size_t kTaps = TruePeakResampler::kTapsPerPhase;
constexpr double kKaiserBeta = 7.0;

double BesselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-17 * sum) break;
    }
    return sum;
}

// The interpolation kernel at t input samples from the centre: a sinc cut at the input's
// Nyquist under a Kaiser window that spans the kernel's kTaps samples.
double Kernel(double t)
{
    const double half = static_cast<double>(kTaps) / 2.0;
    const double r = t / half;
    if (std::fabs(r) >= 1.0) return 0.0;
    const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    return sinc * BesselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / BesselI0(kKaiserBeta);
}

}  // namespace

unsigned GetTruePeakOversampleFactor(int rate)
{
    if (rate < 96000) return 4;
    if (rate < 192000) return 2;
    return 1;
}

void TruePeakResampler::Init(std::size_t maxFrames, int rate)
{
    factor_ = GetTruePeakOversampleFactor(rate);
    maxFrames_ = std::max<std::size_t>(maxFrames, 1);
    kernels_.assign(factor_ * kTaps, 0.0f);
    // Output phase p of input step n lies at n - (kTaps / 2 - 1) + p / factor; buffer sample
    // j of the window (j = kTaps - 1 is the newest) sits kTaps / 2 - j + p / factor from it.
    for (unsigned p = 0; p < factor_; ++p) {
        double sum = 0.0;
        double taps[kTaps];
        for (std::size_t j = 0; j < kTaps; ++j) {
            taps[j] = Kernel(static_cast<double>(kTaps / 2) - static_cast<double>(j) + static_cast<double>(p) / factor_);
            sum += taps[j];
        }
        // Each phase passes DC with gain 1.
        for (std::size_t j = 0; j < kTaps; ++j) kernels_[p * kTaps + j] = static_cast<float>(taps[j] / sum);
    }
    buffer_.assign(kTaps - 1 + maxFrames_, 0.0f);
}

void TruePeakResampler::Reset() { std::fill(buffer_.begin(), buffer_.end(), 0.0f); }

void TruePeakResampler::Process(const float* in, float* out, std::size_t frames)
{
    if (buffer_.empty()) {  // never initialised: factor 1, no history
        std::copy_n(in, frames, out);
        return;
    }
    constexpr std::size_t kHistory = kTaps - 1;
    const unsigned factor = factor_;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, maxFrames_);
        float* buffer = buffer_.data();
        std::copy_n(in + done, n, buffer + kHistory);
        float* o = out + done * factor;
        if (factor == 1) {
            std::copy_n(in + done, n, o);
        } else {
            for (unsigned p = 0; p < factor; ++p) {
                const float* kernel = kernels_.data() + p * kTaps;
                // Blocks of 8 outputs of one phase: the sums stay in registers across the taps.
                std::size_t i = 0;
                for (; i + 8 <= n; i += 8) {
                    float acc[8] = {};
                    for (std::size_t j = 0; j < kTaps; ++j) {
                        const float c = kernel[j];
                        for (std::size_t k = 0; k < 8; ++k) acc[k] += c * buffer[i + k + j];
                    }
                    for (std::size_t k = 0; k < 8; ++k) o[(i + k) * factor + p] = acc[k];
                }
                for (; i < n; ++i) {
                    float acc = 0.0f;
                    for (std::size_t j = 0; j < kTaps; ++j) acc += kernel[j] * buffer[i + j];
                    o[i * factor + p] = acc;
                }
            }
        }
        // The newest kHistory samples become the history of the next block.
        std::copy(buffer + n, buffer + n + kHistory, buffer);
        done += n;
    }
}

}  // namespace dsp
