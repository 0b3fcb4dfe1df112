#include "zelaudiodsp/eq/PeakingEQCoefficients.h"

#include <algorithm>
#include <cmath>

namespace dsp {
namespace {

void Identity(double* out)
{
    out[0] = 1.0;
    out[1] = out[2] = 0.0;
    out[3] = 1.0;
    out[4] = out[5] = 0.0;
}

// Square of the linear gain at which the band's width is measured, for a centre gain whose
// square is g2 (see the header).
double BandEdgeGainSquared(double g2)
{
    if (g2 <= 0.25) return 0.5;       // cut deeper than 6 dB: -3 dB
    if (g2 >= 4.0) return 0.5 * g2;   // boost higher than 6 dB: 3 dB below the peak
    return std::sqrt(g2);             // half the gain in dB
}

}  // namespace

void PeakingEQCoefficients(double* out, double sampleRate, double frequency, double gainDb, double q)
{
    const bool valid = std::isfinite(sampleRate) && std::isfinite(frequency) && std::isfinite(gainDb) &&
                       std::isfinite(q) && sampleRate > 0.0 && frequency > 0.0 && frequency < 0.5 * sampleRate &&
                       q > 0.0;
    if (!valid) {
        Identity(out);
        return;
    }
    const double g = std::pow(10.0, gainDb / 20.0);
    const double g2 = g * g;
    const double w0 = 2.0 * M_PI * frequency / sampleRate;
    // Width in radians per sample, kept below pi so that tan stays finite and positive.
    const double width = std::min(w0 / q, 0.999 * M_PI);
    // beta = sqrt((gB^2 - 1) / (g^2 - gB^2)) tan(width / 2). At half the gain in dB the square
    // root is 1 / sqrt(g), which stays defined at 0 dB, where the section is the identity.
    const double gB2 = BandEdgeGainSquared(g2);
    const double ratio = (g2 > 0.25 && g2 < 4.0) ? 1.0 / std::sqrt(g) : std::sqrt((gB2 - 1.0) / (g2 - gB2));
    const double beta = ratio * std::tan(0.5 * width);
    const double norm = 1.0 / (1.0 + beta);
    const double cw = std::cos(w0);
    out[0] = (1.0 + g * beta) * norm;
    out[1] = -2.0 * cw * norm;
    out[2] = (1.0 - g * beta) * norm;
    out[3] = 1.0;
    out[4] = -2.0 * cw * norm;
    out[5] = (1.0 - beta) * norm;
}

}  // namespace dsp
