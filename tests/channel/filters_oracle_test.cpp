// Compares the simple filters with sox's biquads on the same signal: raw 32-bit float in and
// out through a temporary directory, no file-format code involved.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include "support/TempDir.h"
#include "ChannelTestSupport.h"
#include "zelaudiofilters/channel/AudioBandpass.h"
#include "zelaudiofilters/channel/AudioBass.h"
#include "zelaudiofilters/channel/AudioBandreject.h"
#include "zelaudiofilters/channel/AudioHighpass.h"
#include "zelaudiofilters/channel/AudioLowpass.h"
#include "zelaudiofilters/channel/AudioParametricEQ.h"
#include "zelaudiofilters/channel/AudioTreble.h"

namespace zelaudiofilters {
namespace {
using namespace channeltest;

using zelaudiofilters::testing::TempDir;

// The signal through sox with the given effect chain; empty when sox fails.
std::vector<float> Sox(const std::vector<float>& x, int rate, const std::string& effects)
{
    TempDir dir;
    if (dir.Path().empty()) return {};
    const std::string in = dir.Path() + "/in.raw", out = dir.Path() + "/out.raw";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
    }
    const std::string rateText = std::to_string(rate);
    const std::string command = "sox -D -t f32 -r " + rateText + " -c 1 '" + in + "' -t f32 -r " + rateText + " -c 1 '" +
                                out + "' " + effects + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream f(out, std::ios::binary);
    std::vector<float> y(x.size());
    f.read(reinterpret_cast<char*>(y.data()), static_cast<std::streamsize>(y.size() * sizeof(float)));
    if (static_cast<std::size_t>(f.gcount()) != y.size() * sizeof(float)) return {};
    return y;
}

// Residual of ours against the reference, in dB relative to the reference.
double ResidualDB(const std::vector<float>& ours, const std::vector<float>& reference)
{
    double e = 0, s = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double d = static_cast<double>(ours[i]) - reference[i];
        e += d * d;
        s += static_cast<double>(reference[i]) * reference[i];
    }
    return 10.0 * std::log10(e / s);
}

// The signal: noise with a slow sweep on top, low enough that a +12 dB peak stays clear of
// sox's clipping.
std::vector<float> TestSignal(int rate)
{
    auto x = Noise(static_cast<std::size_t>(rate), zelaudiofilters::testing::OracleSeed(1));
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double t = static_cast<double>(i) / rate;
        x[i] = static_cast<float>(0.05 * x[i] + 0.05 * std::sin(2 * M_PI * (50.0 + 4000.0 * t) * t));
    }
    return x;
}

double Hz(double n, int rate)
{
    return (static_cast<double>(static_cast<float>(n * n) * 0.99f) + 0.000416666) * rate / 2;
}

struct OracleCase {
    const zel::utility::ImmutableString* id;
    std::vector<float> values;
    int rate;
    // The residual against sox's double-precision design that the case must stay below.
    double floorDB = -90.0;
};

std::string SoxEffect(const OracleCase& c)
{
    std::ostringstream s;
    s.precision(12);
    const double f = Hz(c.values[0], c.rate);
    if (c.id == &kAudioHighPassID || c.id == &kAudioLowPassID) {
        const char* name = c.id == &kAudioHighPassID ? "highpass" : "lowpass";
        s << name << " " << f << " 0.70710678118655q " << name << " " << f << " 0.70710678118655q";
    } else if (c.id == &kAudioBandPassID || c.id == &kAudioBandRejectID) {
        const double q = 9.9 * c.values[1] * c.values[1] + 0.1;
        s << (c.id == &kAudioBandPassID ? "bandpass " : "bandreject ") << f << " " << q << "q";
    } else if (c.id == &kAudioBassID || c.id == &kAudioTrebleID) {
        // The cookbook shelf at 200 Hz or 4000 Hz whose slope term beta (standing for 2 sqrt(A)
        // alpha) comes from the corner's angle: sox's shelf with Q = sqrt(A) / beta is the same.
        const bool bass = c.id == &kAudioBassID;
        const double corner = bass ? 200.0 : 4000.0, slope = bass ? 1.5 : 5.0;
        const double gain = (static_cast<double>(c.values[0]) - 0.5) * 48.0;
        const double w = 2 * M_PI * corner / c.rate;
        const double beta = std::sqrt((w * w + 1.0) * slope - (w - 1.0) * (w - 1.0));
        s << (bass ? "bass " : "treble ") << gain << " " << corner << " " << std::pow(10.0, gain / 80.0) / beta << "q";
    } else {
        const double q = 19.9 * c.values[1] * c.values[1] + 0.1;
        s << "equalizer " << f << " " << q << "q " << (48.0 * c.values[2] - 24.0);
    }
    return s.str();
}

TEST(FilterOracleTest, MatchesSoxBiquads)
{
    const OracleCase cases[] = {
        {&kAudioHighPassID, {0.25f}, 48000},       {&kAudioHighPassID, {0.1f}, 44100},
        {&kAudioLowPassID, {0.25f}, 48000},        {&kAudioLowPassID, {0.6f}, 96000},
        {&kAudioBandPassID, {0.25f, 0.5f}, 44100}, {&kAudioBandPassID, {0.4f, 0.2f}, 48000},
        {&kAudioBandRejectID, {0.25f, 0.5f}, 48000}, {&kAudioBandRejectID, {0.15f, 0.8f}, 44100},
        {&kAudioParametricEQID, {0.25f, 0.5f, 0.75f}, 48000}, {&kAudioParametricEQID, {0.5f, 0.3f, 0.2f}, 44100},
        // Near Nyquist, at the lowest and the highest rate.
        {&kAudioLowPassID, {1.0f}, 192000},        {&kAudioLowPassID, {0.97f}, 8000},
        {&kAudioBandPassID, {0.98f, 0.5f}, 192000}, {&kAudioBandRejectID, {1.0f, 0.3f}, 8000},
        {&kAudioParametricEQID, {0.99f, 0.2f, 0.0f}, 192000},
        // Near DC (and the high pass at the top of its range at 8 kHz). The coefficients are
        // single precision by design, and below some 0.002 of the rate their rounding (of
        // 1 - cos w and the like, about 6e-8 / w^2 relative) moves the response measurably
        // from the double-precision biquad: each floor is that error's size for the case over
        // several signals, with 6 dB to spare (the 40 Hz low pass at 192 kHz is off by about
        // 0.35 dB, -28 dB as a residual).
        {&kAudioHighPassID, {0.0f}, 8000, -48.0},  {&kAudioHighPassID, {0.02f}, 192000, -50.0},
        {&kAudioHighPassID, {1.0f}, 8000, -70.0},  {&kAudioLowPassID, {0.0f}, 192000, -24.0},
        {&kAudioBandPassID, {0.03f, 0.5f}, 8000, -38.0}, {&kAudioBandRejectID, {0.0f, 0.8f}, 192000, -42.0},
        {&kAudioParametricEQID, {0.02f, 0.5f, 0.75f}, 8000, -45.0},
        // The shelves: cut and boost, at rates from 8 to 192 kHz (200 Hz is near DC at 192 kHz).
        {&kAudioBassID, {0.0f}, 48000},            {&kAudioBassID, {0.75f}, 8000},
        {&kAudioBassID, {0.7f}, 192000, -60.0},    {&kAudioTrebleID, {0.75f}, 44100},
        {&kAudioTrebleID, {0.2f}, 16000},          {&kAudioTrebleID, {0.6f}, 192000},
    };
    for (const auto& c : cases) {
        const std::string effect = SoxEffect(c);
        SCOPED_TRACE(effect + " at " + std::to_string(c.rate));
        Prepared p(c.id->ToString(), static_cast<float>(c.rate), 1);
        for (std::size_t k = 0; k < c.values.size(); ++k) p->SetParameter(static_cast<int>(k), c.values[k]);
        const auto x = TestSignal(c.rate);
        const auto reference = Sox(x, c.rate, effect);
        ASSERT_EQ(reference.size(), x.size()) << "sox did not run";
        const auto ours = RunFilter(*p, x)[0];
        EXPECT_LT(ResidualDB(ours, reference), c.floorDB);
    }
}

}  // namespace
}  // namespace zelaudiofilters
