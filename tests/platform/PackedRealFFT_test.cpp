#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "zelaccelerate/fft.h"

namespace {

std::vector<float> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// The real transform through the half-length complex one: bins against a direct DFT in double
// precision, the unscaled inverse gives n x back and ignores the imaginary parts of bins 0 and
// n / 2, and inputs and outputs off the transform's alignment give the same values.
TEST(PackedRealFFT, MatchesTheDirectTransformAndInvertsUnscaled)
{
    for (std::size_t n : {std::size_t(4), std::size_t(12), std::size_t(256), std::size_t(2048)}) {
        SCOPED_TRACE(n);
        accelerate::PackedRealFFT fft(n);
        EXPECT_EQ(fft.GetBinCount(), n / 2 + 1);
        const auto x = Noise(n + 1, static_cast<unsigned>(n));
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1);
        fft.ForwardSplit(x.data(), re.data(), im.data());
        const double tolerance = 2e-6 * std::sqrt(double(n)) * std::log2(double(n));
        for (std::size_t k = 0; k <= n / 2; ++k) {
            double sr = 0.0, si = 0.0;
            for (std::size_t j = 0; j < n; ++j) {
                const double a = -2.0 * std::numbers::pi * double(k) * double(j) / double(n);
                sr += double(x[j]) * std::cos(a);
                si += double(x[j]) * std::sin(a);
            }
            ASSERT_NEAR(re[k], sr, tolerance) << "bin " << k;
            ASSERT_NEAR(im[k], si, tolerance) << "bin " << k;
        }
        EXPECT_EQ(im[0], 0.0f);

        // Off the alignment (one float on): the same bins.
        std::vector<float> re1(n / 2 + 1), im1(n / 2 + 1);
        fft.ForwardSplit(x.data() + 1, re1.data(), im1.data());
        std::vector<float> shifted(x.begin() + 1, x.end());
        fft.ForwardSplit(shifted.data(), re.data(), im.data());
        EXPECT_EQ(re1, re);
        EXPECT_EQ(im1, im);

        im[0] = 5.0f;
        im[n / 2] = -3.0f;
        std::vector<float> back(n + 1);
        fft.InverseSplitUnscaled(re.data(), im.data(), back.data() + 1);
        for (std::size_t j = 0; j < n; ++j)
            ASSERT_NEAR(back[j + 1], double(n) * shifted[j], 4e-6 * double(n) * std::log2(double(n))) << "sample " << j;
        std::vector<float> aligned(n);
        fft.InverseSplitUnscaled(re.data(), im.data(), aligned.data());
        EXPECT_EQ(std::vector<float>(back.begin() + 1, back.end()), aligned);
    }
    EXPECT_THROW(accelerate::PackedRealFFT(6), std::invalid_argument);
}

// Long transforms (16384 points on run their complex half as two): the bins agree with FFTW's
// real transform (also from the input in two arrays), the inverse gives n x back, and its last
// half alone is the same. 16392 points make halves of 4098 bins, not a whole number of vector
// steps.
TEST(PackedRealFFT, LongTransformsAgreeWithTheRealTransform)
{
    for (std::size_t n : {std::size_t(8192), std::size_t(16384), std::size_t(16392), std::size_t(65536)}) {
        SCOPED_TRACE(n);
        accelerate::PackedRealFFT packed(n);
        accelerate::RealFFT real(n);
        const auto x = Noise(n, static_cast<unsigned>(n) + 1);
        std::vector<float> re(n / 2 + 1), im(n / 2 + 1), re2(n / 2 + 1), im2(n / 2 + 1);
        packed.ForwardSplit(x.data(), re.data(), im.data());
        real.ForwardSplit(x.data(), re2.data(), im2.data());
        const double tolerance = 2e-6 * std::sqrt(double(n)) * std::log2(double(n));
        for (std::size_t k = 0; k <= n / 2; ++k) {
            ASSERT_NEAR(re[k], re2[k], tolerance) << "bin " << k;
            ASSERT_NEAR(im[k], im2[k], tolerance) << "bin " << k;
        }
        // The input in two arrays: the same bins.
        const auto middle = x.begin() + std::ptrdiff_t(n / 2);
        const std::vector<float> first(x.begin(), middle), second(middle, x.end());
        std::vector<float> re3(n / 2 + 1), im3(n / 2 + 1);
        packed.ForwardSplit(first.data(), second.data(), re3.data(), im3.data());
        ASSERT_EQ(re3, re);
        ASSERT_EQ(im3, im);
        std::vector<float> back(n), last(n / 2 + 1);
        packed.InverseSplitUnscaled(re.data(), im.data(), back.data());
        for (std::size_t j = 0; j < n; ++j)
            ASSERT_NEAR(back[j], double(n) * x[j], 4e-6 * double(n) * std::log2(double(n))) << "sample " << j;
        // The last half alone, to an unaligned destination: the same values.
        packed.InverseSplitUnscaledLastHalf(re.data(), im.data(), last.data() + 1);
        for (std::size_t j = 0; j < n / 2; ++j) ASSERT_EQ(last[j + 1], back[n / 2 + j]) << "sample " << j;
    }
}

}  // namespace
