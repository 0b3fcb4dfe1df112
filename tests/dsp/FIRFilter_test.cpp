/*
 * Tests FIRFilter from two sides: GainDB computes the gain from the designed coefficients, while
 * Impulse and the noise test look at what Process really outputs. A design comes first, through
 * GenerateFIRCoeffs, and Process then works in place, keeping its history between calls. Without a
 * valid design the input must come through untouched.
 */
#include "zelaudiodsp/FIRFilter.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace dsp {
namespace {

// Frequency is a fraction of the sample rate, so 0.5 is Nyquist. The loop includes GetOrder itself
// because a filter of order N has N + 1 taps. The tiny addend keeps the logarithm finite when the
// sum is zero.
double GainDB(const FIRFilter& f, double frequency)
{
    std::complex<double> sum;
    for (int n = 0; n <= f.GetOrder(); ++n)
        sum += static_cast<double>(f.GetCoefficients()[n]) * std::polar(1.0, -2.0 * std::numbers::pi * frequency * n);
    return 20.0 * std::log10(std::abs(sum) + 1e-300);
}

std::vector<float> Impulse(FIRFilter& f, int length)
{
    std::vector<float> x(static_cast<std::size_t>(length), 0.0f);
    x[0] = 1.0f;
    f.Process(x.data(), length);
    return x;
}

TEST(FIRFilter, BandPassIsLinearPhaseWithItsGainInTheBand)
{
    FIRFilter f;
    ASSERT_TRUE(f.GenerateFIRCoeffs(0.1, 0.2, 128));
    EXPECT_EQ(f.GetDelay(), 64);
    const auto h = Impulse(f, 200);
    for (int n = 0; n <= 64; ++n) EXPECT_FLOAT_EQ(h[64 - n], h[64 + n]) << n;  // symmetric about the delay
    // Order 128 means taps 0 to 128, so the response must be exactly zero from sample 129 on.
    for (int n = 129; n < 200; ++n) EXPECT_EQ(h[n], 0.0f);
    EXPECT_NEAR(GainDB(f, 0.15), 0.0, 0.05);
    EXPECT_NEAR(GainDB(f, 0.13), 0.0, 0.2);
    EXPECT_LT(GainDB(f, 0.02), -40.0);
    EXPECT_LT(GainDB(f, 0.3), -40.0);
}

TEST(FIRFilter, LowPassAndHighPassEdges)
{
    FIRFilter low, high;
    // A band starting at 0 makes a low-pass, and one ending at 0.5 makes a high-pass.
    low.GenerateFIRCoeffs(0.0, 0.1, 100);
    high.GenerateFIRCoeffs(0.2, 0.5, 100);
    EXPECT_NEAR(GainDB(low, 0.0), 0.0, 1e-3);
    EXPECT_NEAR(GainDB(low, 0.05), 0.0, 0.1);
    EXPECT_LT(GainDB(low, 0.2), -40.0);
    EXPECT_NEAR(GainDB(high, 0.5), 0.0, 1e-3);
    EXPECT_LT(GainDB(high, 0.05), -40.0);
    // The low-pass's impulse peaks at its delay.
    const auto h = Impulse(low, 101);
    EXPECT_EQ(std::max_element(h.begin(), h.end()) - h.begin(), 50);
}

TEST(FIRFilter, OutputDoesNotDependOnHowTheInputIsCut)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(3000);
    for (float& v : x) v = u(rng);
    FIRFilter whole, pieces;
    whole.GenerateFIRCoeffs(0.05, 0.3, 66);
    pieces.GenerateFIRCoeffs(0.05, 0.3, 66);
    std::vector<float> a = x, b = x;
    whole.Process(a.data(), static_cast<int>(a.size()));
    // Piece lengths from 1 to 150 fall on both sides of the 67 taps, so history is exercised with
    // pieces shorter and longer than the filter.
    std::uniform_int_distribution<int> len(1, 150);
    for (std::size_t done = 0; done < b.size();) {
        const int n = std::min<int>(len(rng), static_cast<int>(b.size() - done));
        pieces.Process(b.data() + done, n);
        done += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(a, b);

    // Against the plain convolution.
    const float* h = whole.GetCoefficients();
    for (std::size_t n = 0; n < x.size(); n += 97) {
        double sum = 0.0;
        // Input before the first sample counts as zero, so k stops at n. The sum is kept in
        // double, hence the tolerance for the float output.
        for (int k = 0; k <= 66 && k <= static_cast<int>(n); ++k) sum += static_cast<double>(h[k]) * x[n - static_cast<std::size_t>(k)];
        EXPECT_NEAR(a[n], sum, 1e-5) << n;
    }
}

TEST(FIRFilter, DisabledAndRefusedDesignsPassTheInput)
{
    FIRFilter f;
    std::vector<float> x{0.5f, -0.25f, 1.0f, 0.0f};
    const auto original = x;
    f.Process(x.data(), 4);  // never designed
    EXPECT_EQ(x, original);
    f.GenerateFIRCoeffs(0.1, 0.2, 10);
    f.Disable();
    f.Process(x.data(), 4);
    EXPECT_EQ(x, original);
    // Refused designs follow Disable, so the filter must still pass its input; x has stayed equal
    // to the original throughout.
    EXPECT_FALSE(f.GenerateFIRCoeffs(NAN, 0.2, 10));
    EXPECT_FALSE(f.GenerateFIRCoeffs(0.1, 0.2, -2));
    f.Process(x.data(), 4);
    EXPECT_EQ(x, original);
    f.Process(nullptr, 4);
    // An odd order is lowered to an even one; order 0 is a single tap.
    EXPECT_TRUE(f.GenerateFIRCoeffs(0.0, 0.5, 7));
    EXPECT_EQ(f.GetOrder(), 6);
    // The full band with one tap must give a coefficient of exactly 1, since the output is
    // compared without tolerance.
    EXPECT_TRUE(f.GenerateFIRCoeffs(0.0, 0.5, 0));
    f.Process(x.data(), 4);
    EXPECT_EQ(x, original);
}

}  // namespace
}  // namespace dsp
