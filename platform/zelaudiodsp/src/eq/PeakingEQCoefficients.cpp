#include "zelaudiodsp/eq/PeakingEQCoefficients.h"

#include <cmath>

namespace dsp {

void PeakingEQCoefficients(double* out, double sampleRate, double frequency, double gainDb, double q)
{
    const bool valid = std::isfinite(sampleRate) && std::isfinite(frequency) && std::isfinite(gainDb) &&
                       std::isfinite(q) && sampleRate > 0.0 && frequency > 0.0 && frequency < 0.5 * sampleRate &&
                       q > 0.0;
    if (!valid) {
        out[0] = 1.0;
        out[1] = out[2] = 0.0;
        out[3] = 1.0;
        out[4] = out[5] = 0.0;
        return;
    }
    const double w0 = 2.0 * M_PI * frequency / sampleRate;
    const double alpha = std::sin(w0) / (2.0 * q);
    const double A = std::pow(10.0, gainDb / 40.0);
    const double cw = std::cos(w0);
    const double a0 = 1.0 + alpha / A;
    out[0] = (1.0 + alpha * A) / a0;
    out[1] = -2.0 * cw / a0;
    out[2] = (1.0 - alpha * A) / a0;
    out[3] = 1.0;
    out[4] = -2.0 * cw / a0;
    out[5] = (1.0 - alpha / A) / a0;
}

}  // namespace dsp
