#include "zelaudiodsp/AudioProcessor.h"

#include <cmath>

namespace dsp {

float AudioProcessor::TimeToIirA(float seconds, float sampleRate)
{
    const double samples = static_cast<double>(seconds) * static_cast<double>(sampleRate);
    if (!(seconds > 0.0f) || !(sampleRate > 0.0f) || !std::isfinite(samples)) return 1.0f;
    return static_cast<float>(-std::expm1(-1.0 / samples));
}

}  // namespace dsp
