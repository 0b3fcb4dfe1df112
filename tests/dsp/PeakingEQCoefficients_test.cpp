#include "zelaudiodsp/eq/PeakingEQCoefficients.h"

#include <cmath>
#include <complex>
#include <limits>

#include <gtest/gtest.h>

namespace {

struct Section {
    double c[6];
};

Section Design(double fs, double f, double gainDb, double q)
{
    Section s{};
    dsp::PeakingEQCoefficients(s.c, fs, f, gainDb, q);
    return s;
}

double GainDB(const Section& s, double f, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs), z2 = z1 * z1;
    const auto h = (s.c[0] + s.c[1] * z1 + s.c[2] * z2) / (s.c[3] + s.c[4] * z1 + s.c[5] * z2);
    return 20.0 * std::log10(std::abs(h));
}

// The frequency near `from` (searching towards `to`) where the response crosses `level` dB.
double Crossing(const Section& s, double fs, double from, double to, double level)
{
    const bool above = GainDB(s, from, fs) > level;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (from + to);
        if ((GainDB(s, mid, fs) > level) == above)
            from = mid;
        else
            to = mid;
    }
    return 0.5 * (from + to);
}

// The width in Hz of the band around f whose response lies beyond `level` dB.
double WidthAt(const Section& s, double fs, double f, double level)
{
    return Crossing(s, fs, f, 0.5 * fs * 0.9999, level) - Crossing(s, fs, f, 1e-3, level);
}

constexpr double kHalfPowerDB = 3.0102999566398120;

TEST(PeakingEQCoefficients, QIsTheCentreOverTheHalfPowerWidth)
{
    struct Case {
        double fs, f, gain, q;
        double level;  // where the width is measured
    };
    const Case cases[] = {
        // Deep cuts: the width below -3 dB, as for a notch.
        {48000, 60, -60, 60, -kHalfPowerDB},
        {48000, 480, -30, 60, -kHalfPowerDB},
        {44100, 3000, -12, 4, -kHalfPowerDB},
        {8000, 3500, -40, 10, -kHalfPowerDB},
        // High boosts: the width within 3 dB of the peak, as for a band pass.
        {48000, 60, 60, 60, 60 - kHalfPowerDB},
        {96000, 1000, 9, 2, 9 - kHalfPowerDB},
        // Within 6 dB: the width at half the gain in dB.
        {48000, 1000, -4, 1.5, -2},
        {48000, 1000, 5, 0.7, 2.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.f) + " Hz, " + std::to_string(c.gain) + " dB, Q " + std::to_string(c.q));
        const Section s = Design(c.fs, c.f, c.gain, c.q);
        EXPECT_NEAR(GainDB(s, c.f, c.fs), c.gain, 1e-6);
        EXPECT_NEAR(GainDB(s, 1e-3, c.fs), 0.0, 1e-6);
        EXPECT_NEAR(WidthAt(s, c.fs, c.f, c.level) / (c.f / c.q), 1.0, 1e-6);
    }
}

TEST(PeakingEQCoefficients, ContinuousAcrossTheSixDecibelJoinAndFlatAtZero)
{
    const double join = 20.0 * std::log10(2.0);
    for (double sign : {-1.0, 1.0}) {
        const Section a = Design(48000, 1000, sign * (join - 1e-9), 3), b = Design(48000, 1000, sign * (join + 1e-9), 3);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.c[i], b.c[i], 1e-8) << sign << " tap " << i;
    }
    const Section flat = Design(48000, 1000, 0.0, 3);
    for (double f : {20.0, 500.0, 1000.0, 2000.0, 23000.0}) EXPECT_NEAR(GainDB(flat, f, 48000), 0.0, 1e-12) << f;
}

TEST(PeakingEQCoefficients, StableForWideBandsAndIdentityForUnusableInput)
{
    // A band wider than the spectrum is narrowed: the poles stay inside the unit circle.
    for (double q : {1e-3, 0.05, 0.5}) {
        const Section s = Design(48000, 20000, -30, q);
        EXPECT_LT(std::fabs(s.c[5]), 1.0) << q;
        EXPECT_LT(std::fabs(s.c[4]), 1.0 + s.c[5]) << q;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double bad[][4] = {{48000, 24000, -6, 2}, {48000, 0, -6, 2}, {48000, 100, -6, 0}, {0, 100, -6, 2},
                             {48000, 100, nan, 2},  {48000, 100, -6, nan}};
    for (const auto& b : bad) {
        const Section s = Design(b[0], b[1], b[2], b[3]);
        const double identity[6] = {1, 0, 0, 1, 0, 0};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(s.c[i], identity[i]);
    }
}

}  // namespace
