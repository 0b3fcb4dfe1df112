/*
 * Turns a time constant into a one-pole smoothing coefficient and applies a Kaiser window in
 * place. A window can be applied in pieces, because the weights depend on the absolute position
 * first + k and not on the piece.
 */
#include "zelaudiodsp/AudioProcessor.h"

#include <algorithm>
#include <cmath>

namespace dsp {

// Computes 1 - exp(-1 / samples): 0.01 s at 48000 Hz is 480 samples, giving about 0.00208. expm1
// keeps the digits that the subtraction would lose for long times. Unusable input gives 1, which
// means no smoothing.
float AudioProcessor::TimeToIirA(float seconds, float sampleRate)
{
    const double samples = static_cast<double>(seconds) * static_cast<double>(sampleRate);
    if (!(seconds > 0.0f) || !(sampleRate > 0.0f) || !std::isfinite(samples)) return 1.0f;
    return static_cast<float>(-std::expm1(-1.0 / samples));
}

namespace {
// Modified Bessel function of the first kind, order 0, by its power series.
double BesselI0(double x)
{
    const double q = x * x / 4.0;
    double term = 1.0, sum = 1.0;
    // Each term follows from the last by the factor q / k², and the sum ends once a term is too
    // small to alter a double.
    for (int k = 1; k < 500 && term > sum * 1e-17; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
    }
    return sum;
}
}  // namespace

void AudioProcessor::ApplyKaiserWindow(float* data, std::size_t n, float beta, int form)
{
    ApplyKaiserWindowPart(data, n, beta, form, 0, n);
}

void AudioProcessor::ApplyKaiserWindowPart(float* data, std::size_t n, float beta, int form, std::size_t first,
                                           std::size_t count)
{
    if (!data || n <= 1 || !(beta > 0.0f) || !std::isfinite(beta) || first >= n) return;
    count = std::min(count, n - first);
    const double b = beta;
    const double norm = 1.0 / BesselI0(b);
    // Form 2 is symmetric and the others periodic: with n = 5 the last sample has r = 1 in form 2,
    // otherwise 0.6.
    const double span = form == 2 ? double(n - 1) : double(n);
    for (std::size_t k = 0; k < count; ++k) {
        const double r = 2.0 * double(first + k) / span - 1.0;
        const double w = BesselI0(b * std::sqrt(std::max(0.0, 1.0 - r * r))) * norm;
        data[k] = static_cast<float>(double(data[k]) * w);
    }
}

}  // namespace dsp
