/*
 * Computes coefficients for second-order and first-order filter sections, scaled so that a0 is 1.
 * DesignShelf only converts a slope to a Q and hands over to DesignBiquad; the other designs stand
 * alone. Non-finite input or a sample rate that is not positive yields a default-constructed
 * BiquadCoefficients instead of an error.
 */
#include "zelaudiodsp/filters/Biquad.h"

#include <algorithm>

namespace dsp::filters {
namespace {

bool Finite(double a, double b, double c, double d)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

// Keeps f strictly between 0 and Nyquist, so that sin(w0) stays positive and the tangent in
// DesignFirstOrder stays finite. At 48000 Hz the range is 0.048 to 23999.952 Hz.
double ClampFrequency(double f, double fs)
{
    return std::clamp(f, 1e-6 * fs, 0.499999 * fs);
}

// Needs a nonzero a0. Dividing numerator and denominator alike leaves the response unchanged and
// spares the filter a division per sample.
BiquadCoefficients Normalise(double b0, double b1, double b2, double a0, double a1, double a2)
{
    BiquadCoefficients c;
    c.b0 = b0 / a0;
    c.b1 = b1 / a0;
    c.b2 = b2 / a0;
    c.a1 = a1 / a0;
    c.a2 = a2 / a0;
    return c;
}

}  // namespace

BiquadCoefficients DesignBiquad(BiquadType type, double f, double fs, double q, double gainDB)
{
    if (!Finite(f, fs, q, gainDB) || fs <= 0.0) return {};
    f = ClampFrequency(f, fs);
    // The floor also catches zero and negative q, which would otherwise make alpha infinite or
    // negative and the recursion unstable.
    q = std::max(q, 1e-4);
    const double w0 = 2.0 * M_PI * f / fs;
    const double cw = std::cos(w0), sw = std::sin(w0);
    const double alpha = sw / (2.0 * q);
    // A is the square root of the linear gain, since the peaking form uses it once above and once
    // below the fraction: 12 dB gives A of about 1.995, and the gain at the centre is A² or about
    // 3.98.
    const double A = std::pow(10.0, gainDB / 40.0);
    switch (type) {
    case BiquadType::kLowPass:
        return Normalise((1 - cw) / 2, 1 - cw, (1 - cw) / 2, 1 + alpha, -2 * cw, 1 - alpha);
    case BiquadType::kHighPass:
        return Normalise((1 + cw) / 2, -(1 + cw), (1 + cw) / 2, 1 + alpha, -2 * cw, 1 - alpha);
    case BiquadType::kBandPass:
        return Normalise(alpha, 0, -alpha, 1 + alpha, -2 * cw, 1 - alpha);
    // sw / 2 equals q x alpha, so the gain at the centre is q, where kBandPass has 1 there.
    case BiquadType::kBandPassSkirt:
        return Normalise(sw / 2, 0, -sw / 2, 1 + alpha, -2 * cw, 1 - alpha);
    case BiquadType::kNotch:
        return Normalise(1, -2 * cw, 1, 1 + alpha, -2 * cw, 1 - alpha);
    case BiquadType::kAllPass:
        return Normalise(1 - alpha, -2 * cw, 1 + alpha, 1 + alpha, -2 * cw, 1 - alpha);
    case BiquadType::kPeaking:
        return Normalise(1 + alpha * A, -2 * cw, 1 - alpha * A, 1 + alpha / A, -2 * cw, 1 - alpha / A);
    case BiquadType::kLowShelf: {
        const double s = 2 * std::sqrt(A) * alpha;
        return Normalise(A * ((A + 1) - (A - 1) * cw + s), 2 * A * ((A - 1) - (A + 1) * cw),
                         A * ((A + 1) - (A - 1) * cw - s), (A + 1) + (A - 1) * cw + s, -2 * ((A - 1) + (A + 1) * cw),
                         (A + 1) + (A - 1) * cw - s);
    }
    case BiquadType::kHighShelf: {
        const double s = 2 * std::sqrt(A) * alpha;
        return Normalise(A * ((A + 1) + (A - 1) * cw + s), -2 * A * ((A - 1) + (A + 1) * cw),
                         A * ((A + 1) + (A - 1) * cw - s), (A + 1) - (A - 1) * cw + s, 2 * ((A - 1) - (A + 1) * cw),
                         (A + 1) - (A - 1) * cw - s);
    }
    }
    return {};
}

BiquadCoefficients DesignShelf(bool high, double f, double fs, double gainDB, double slope)
{
    if (!Finite(f, fs, gainDB, slope) || fs <= 0.0 || slope <= 0.0) return {};
    const double A = std::pow(10.0, gainDB / 40.0);
    // Q from shelf slope: 1/Q = sqrt((A + 1/A)(1/S - 1) + 2).
    const double inv = std::sqrt(std::max(1e-12, (A + 1.0 / A) * (1.0 / slope - 1.0) + 2.0));
    // A slope of 1 gives 1/Q = sqrt(2), so Q is about 0.707. Steeper slopes can push the radicand
    // below zero, hence its small positive floor.
    return DesignBiquad(high ? BiquadType::kHighShelf : BiquadType::kLowShelf, f, fs, 1.0 / inv, gainDB);
}

// Bilinear transform with the tangent prewarping the frequency, so the -3 dB point falls exactly
// on f. At f = fs / 4, k is 1, which gives a1 = 0 and b0 = b1 = 0.5 for the low-pass. b2 and a2
// keep their defaults.
BiquadCoefficients DesignFirstOrder(bool highPass, double f, double fs)
{
    if (!Finite(f, fs, 1.0, 1.0) || fs <= 0.0) return {};
    f = ClampFrequency(f, fs);
    const double k = std::tan(M_PI * f / fs);
    BiquadCoefficients c;
    const double norm = 1.0 / (1.0 + k);
    if (highPass) {
        c.b0 = norm;
        c.b1 = -norm;
    } else {
        c.b0 = k * norm;
        c.b1 = k * norm;
    }
    c.a1 = (k - 1.0) * norm;
    return c;
}

// The numerator is the denominator in reverse order, which makes the magnitude 1 at all
// frequencies and leaves only a phase shift. The factor 1 + r² in a1 puts the half-turn of the
// phase at theta, in radians per sample.
BiquadCoefficients DesignPoleAllPass(double r, double theta)
{
    if (!Finite(r, theta, 1.0, 1.0)) return {};
    // r² becomes a2, which has to stay below 1 for the recursion to be stable.
    r = std::clamp(r, 0.0, 0.9999);
    BiquadCoefficients c;
    c.a2 = r * r;
    c.a1 = -(1.0 + c.a2) * std::cos(theta);
    c.b0 = c.a2;
    c.b1 = c.a1;
    c.b2 = 1.0;
    return c;
}

}  // namespace dsp::filters
