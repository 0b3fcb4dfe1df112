/*
 * Checks that the coefficients reported for a band describe the filter that Process applies. For
 * each shape a sine is run through a single enabled band, and its measured gain is compared with
 * the gain computed from the coefficients. A last check covers a shape number that does not exist.
 */
#include "zelaudiodsp/mastering/MasteringEQ.h"

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cmath>
#include <complex>
#include <vector>

namespace {

using dsp::MasteringEQ::MasteringEQ;

// Evaluates the second-order transfer function on the unit circle at hz. The order in c is three
// feed-forward terms, then two feedback terms; the leading feedback term is taken as 1 and is not
// stored.
double CurveDB(const double* c, double hz, double rate)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / rate), z2 = z1 * z1;
    return 20.0 * std::log10(std::abs((c[0] + c[1] * z1 + c[2] * z2) / (1.0 + c[3] * z1 + c[4] * z2)));
}

// The curve the display draws is the filter that runs: a steady sine through the band has
// the gain the reported coefficients give.
TEST(MasteringEQ, ReportedCurveIsTheRunningFilter)
{
    const float rate = 48000.0f;
    const struct {
        unsigned shape;
        float frequency, gain, q;
    } bands[] = {{0, 780.0f, -6.0f, 1.0f}, {1, 120.0f, 4.0f, 6.0f}, {2, 9000.0f, -3.0f, 12.0f}, {3, 200.0f, 0.0f, 0.7f},
                 {4, 5000.0f, 0.0f, 2.0f}};
    for (const auto& b : bands) {
        double c[MasteringEQ::kCoefficientCount];
        MasteringEQ::CalculateIIRCoefficients(c, rate, b.shape, b.frequency, b.gain, b.q);
        for (double hz : {60.0, 700.0, 3000.0, 12000.0}) {
            MasteringEQ::MasteringEQDefaultSet set;
            boost::intrusive_ptr<MasteringEQ> eq(new MasteringEQ(rate, 1, 8192, set));
            for (unsigned k = 1; k < 6; ++k) eq->SetBandEnable(k, false);
            eq->SetBandShape(0, b.shape);
            eq->SetFrequency(0, b.frequency);
            eq->SetGain(0, b.gain);
            eq->SetQ(0, b.q);
            std::vector<float> x(48000), y(48000);
            for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * double(i) / rate));
            const float* in[] = {x.data()};
            float* out[] = {y.data()};
            eq->Process(static_cast<int>(x.size()), in, out);
            double ex = 0.0, ey = 0.0;
            // Skips the first 24000 samples, half a second, so that the start-up transient has
            // died away. The remaining half second holds whole cycles of every test tone, 30 of
            // them at 60 Hz, so the energies are not skewed by a cut cycle.
            for (std::size_t i = 24000; i < x.size(); ++i) ex += double(x[i]) * x[i], ey += double(y[i]) * y[i];
            EXPECT_NEAR(10.0 * std::log10(ey / ex), CurveDB(c, hz, rate), 0.05) << "shape " << b.shape << " at " << hz;
        }
    }
    // Filled with 9 so that values left unwritten would be noticed; shape 7 must still set the
    // first two, to 1 and 0.
    double unknown[5] = {9, 9, 9, 9, 9};
    MasteringEQ::CalculateIIRCoefficients(unknown, rate, 7, 1000.0f, 3.0f, 1.0f);
    EXPECT_EQ(unknown[0], 1.0);
    EXPECT_EQ(unknown[1], 0.0);
}

}  // namespace
