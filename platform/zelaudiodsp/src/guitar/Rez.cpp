#include "zelaudiodsp/guitar/Rez.h"

#include <cmath>

namespace dsp::guitarsuite::rez {
namespace {

// Smooth saturator, close to tanh for |x| < 3 and limited to +-1 beyond.
inline double Saturate(double x)
{
    if (x > 3.0) return 1.0;
    if (x < -3.0) return -1.0;
    const double x2 = x * x;
    return x * (27.0 + x2) / (27.0 + 9.0 * x2);
}

}  // namespace

Rez::Rez(float sampleRate, const ChannelLayout& layout) : FilterModel(sampleRate, layout) { Initialise(); }

void Rez::SetMode(std::uint32_t mode) { mode_ = std::min<std::uint32_t>(mode, kBandPass); }

void Rez::Configure()
{
    const double g = std::tan(M_PI * EffectiveCutoff() / sampleRate_);
    G_ = g / (1.0 + g);
    feedback_ = 3.8 * static_cast<double>(resonance_);
    // The low pass loses 1 / (1 + k) at DC to the feedback; give half of it back (in dB).
    makeup_ = std::sqrt(1.0 + feedback_);
}

void Rez::ResizeState(std::size_t channels) { state_.assign(channels, State{}); }

void Rez::ResetState()
{
    for (auto& s : state_) s = State{};
}

void Rez::ProcessChannel(std::size_t channel, float* plane, std::uint32_t frames)
{
    double* s = state_[channel].s;
    const double G = G_, k = feedback_, oneMinusG = 1.0 - G;
    const double G2 = G * G, G3 = G2 * G, G4 = G3 * G;
    const double level = 0.5;  // loop headroom for the saturator
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double x = static_cast<double>(plane[i]) * level;
        // Solve the loop: y4 = G^4 u + sum, u = x - k y4.
        const double sum = G3 * oneMinusG * s[0] + G2 * oneMinusG * s[1] + G * oneMinusG * s[2] + oneMinusG * s[3];
        const double u = Saturate((x - k * sum) / (1.0 + k * G4));
        double y[4];
        double stageIn = u;
        for (int p = 0; p < 4; ++p) {
            const double v = (stageIn - s[p]) * G;
            y[p] = v + s[p];
            s[p] = y[p] + v;
            stageIn = y[p];
        }
        double out;
        switch (mode_) {
        case kLowPass: out = y[3] * makeup_; break;
        case kHighPass: out = u - 4.0 * y[0] + 6.0 * y[1] - 4.0 * y[2] + y[3]; break;
        default: out = 4.0 * (y[1] - 2.0 * y[2] + y[3]) * makeup_; break;
        }
        plane[i] = static_cast<float>(out / level);
    }
    for (int p = 0; p < 4; ++p)
        if (std::fabs(s[p]) < 1e-30) s[p] = 0.0;
}

}  // namespace dsp::guitarsuite::rez
