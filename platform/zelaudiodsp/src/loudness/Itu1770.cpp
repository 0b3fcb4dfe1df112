/*
 * Computes the two K-weighting filters of loudness metering, a high shelf and a high pass, for a
 * given sample rate. Analogue prototypes go through the bilinear transform with a prewarped
 * frequency. A rate that cannot carry a filter's frequency gives default-constructed coefficients.
 */
#include "zelaudiodsp/loudness/Itu1770.h"

#include <cmath>
#include <numbers>

namespace dsp {
namespace {

// Analogue prototypes fitted to the 48 kHz coefficients of the recommendation.
constexpr double kShelfFrequency = 1681.974450955533;
constexpr double kShelfGainDb = 3.999843853973347;
constexpr double kShelfQ = 0.7071752369554196;
constexpr double kHighPassFrequency = 38.13547087602444;
constexpr double kHighPassQ = 0.5003270373238773;

// tan(pi f / rate), or a negative value when the rate cannot carry the frequency.
double Prewarp(double frequency, double rate)
{
    // The shelf needs a rate above about 3364 Hz, so 3000 gives -1 and the caller's k > 0 test
    // fails.
    if (!std::isfinite(rate) || !(rate > 2.0 * frequency)) return -1.0;
    return std::tan(std::numbers::pi * frequency / rate);
}

}  // namespace

SecondOrderIIRCoefficients Itu1770::CalculatePrefilterCoefficients(double rate)
{
    const double k = Prewarp(kShelfFrequency, rate);
    if (!(k > 0.0) || !std::isfinite(k)) return {};
    const double vh = std::pow(10.0, kShelfGainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    const double a0 = 1.0 + k / kShelfQ + k * k;
    SecondOrderIIRCoefficients c;
    // At DC numerator and denominator both sum to 4 k^2 / a0, a gain of 1; at Nyquist the ratio is
    // vh, about +4 dB.
    c.b0 = (vh + vb * k / kShelfQ + k * k) / a0;
    c.b1 = 2.0 * (k * k - vh) / a0;
    c.b2 = (vh - vb * k / kShelfQ + k * k) / a0;
    c.a1 = 2.0 * (k * k - 1.0) / a0;
    c.a2 = (1.0 - k / kShelfQ + k * k) / a0;
    return c;
}

SecondOrderIIRCoefficients Itu1770::CalculateRLBfilterCoefficients(double rate)
{
    const double k = Prewarp(kHighPassFrequency, rate);
    if (!(k > 0.0) || !std::isfinite(k)) return {};
    const double a0 = 1.0 + k / kHighPassQ + k * k;
    SecondOrderIIRCoefficients c;
    // These sum to zero, which blocks DC. They are not divided by a0, so the gain at Nyquist is
    // a0, about 1.005 at 48 kHz.
    c.b0 = 1.0;
    c.b1 = -2.0;
    c.b2 = 1.0;
    c.a1 = 2.0 * (k * k - 1.0) / a0;
    c.a2 = (1.0 - k / kHighPassQ + k * k) / a0;
    return c;
}

}  // namespace dsp
