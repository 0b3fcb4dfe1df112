#include "zelaudiodsp/convolution/PartitionConvolutionNoLock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace dsp::convolution {
namespace {

std::vector<float> Noise(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

// y[n] = sum_k h[k] x[n - k], in double precision.
std::vector<double> Direct(const std::vector<float>& x, const std::vector<float>& h)
{
    std::vector<double> y(x.size(), 0.0);
    for (std::size_t n = 0; n < x.size(); ++n)
        for (std::size_t k = 0; k < h.size() && k <= n; ++k) y[n] += double(h[k]) * double(x[n - k]);
    return y;
}

// Runs x through the convolver in host blocks of random sizes in 1..maxBlock.
std::vector<float> Convolve(PartitionConvolutionNoLock& conv, const std::vector<float>& x, std::size_t maxBlock,
                            std::uint32_t seed)
{
    std::vector<float> y(x);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> size(1, maxBlock);
    for (std::size_t done = 0; done < y.size();) {
        const std::size_t n = std::min(size(rng), y.size() - done);
        conv.ProcessInPlace(n, y.data() + done);
        done += n;
    }
    return y;
}

// Largest error relative to the impulse's scale: sqrt(sum h^2) bounds one output sample's size
// for unit-sized input, and float rounding of FFT blocks stays far below 1e-5 of it.
double MaxRelativeError(const std::vector<float>& y, const std::vector<double>& ref, const std::vector<float>& h)
{
    double energy = 0.0;
    for (float v : h) energy += double(v) * double(v);
    double worst = 0.0;
    for (std::size_t n = 0; n < y.size(); ++n) worst = std::max(worst, std::abs(double(y[n]) - ref[n]));
    return worst / std::sqrt(std::max(energy, 1e-30));
}

TEST(PartitionConvolution, EqualsDirectConvolutionForImpulseLengthsAndBlockSizes)
{
    // Lengths on both sides of the head and stage boundaries (128, 1024, 8192).
    const std::size_t lengths[] = {1, 2, 5, 127, 128, 129, 500, 1023, 1024, 1025, 3000, 8191, 8192, 8193, 20000};
    std::uint32_t seed = 1;
    for (std::size_t length : lengths) {
        for (std::size_t maxBlock : {std::size_t(1), std::size_t(64), std::size_t(1024)}) {
            const auto h = Noise(length, seed++);
            const std::size_t frames = maxBlock == 1 ? std::min<std::size_t>(length + 3000, 12000) : length + 10000;
            const auto x = Noise(frames, seed++);
            PartitionConvolutionNoLock conv(length, 1, 1, 13, 13);
            conv.SetTaps(length, h.data(), false, false);
            EXPECT_EQ(conv.GetLatency(), 0u);
            const auto y = Convolve(conv, x, maxBlock, seed++);
            EXPECT_LT(MaxRelativeError(y, Direct(x, h), h), 2e-6) << "length " << length << " blocks " << maxBlock;
        }
    }
}

// Cut into runs that hold whole aligned blocks, a stage computes them with every tap from 0
// while the head and smaller stages sit out; cut finely, all of them run. Both give the same
// output to float rounding, the same for the same cuts bit for bit.
TEST(PartitionConvolution, OutputDoesNotDependOnHowTheInputIsCut)
{
    const auto h = Noise(10000, 7);
    const auto x = Noise(40000, 8);
    PartitionConvolutionNoLock a(h.size(), 1, 1, 13, 13), b(h.size(), 1, 1, 13, 13), c(h.size(), 1, 1, 13, 13);
    a.SetTaps(h.size(), h.data(), false, false);
    b.SetTaps(h.size(), h.data(), false, false);
    c.SetTaps(h.size(), h.data(), false, false);
    std::vector<float> whole(x.size());
    a.Process(x.size(), x.data(), whole.data());
    const auto cut = Convolve(b, x, 777, 9);
    EXPECT_EQ(cut, Convolve(c, x, 777, 9));
    double energy = 0.0;
    for (float v : h) energy += double(v) * double(v);
    for (std::size_t n = 0; n < x.size(); ++n)
        ASSERT_NEAR(whole[n], cut[n], 2e-6 * std::sqrt(energy)) << n;
}

// A NaN or an infinity in the input is taken as silence, whether the run goes through the
// stages piece by piece or is one whole block of the largest stage (8192 frames on its boundary).
TEST(PartitionConvolution, NonFiniteInputIsSilenceInWholeAndPartialRuns)
{
    const auto h = Noise(20000, 11);
    auto x = Noise(4 * 8192, 12);
    auto clean = x;
    for (std::size_t at : {std::size_t(100), std::size_t(8192 + 5000), std::size_t(3 * 8192 + 1)}) {
        x[at] = at % 2 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
        clean[at] = 0.0f;
    }
    PartitionConvolutionNoLock reference(h.size(), 1, 1, 13, 13);
    reference.SetTaps(h.size(), h.data(), false, false);
    const auto expected = Convolve(reference, clean, 8192, 3);
    for (std::size_t block : {std::size_t(8192), std::size_t(1000)}) {
        PartitionConvolutionNoLock conv(h.size(), 1, 1, 13, 13);
        conv.SetTaps(h.size(), h.data(), false, false);
        std::vector<float> y(x.size());
        for (std::size_t done = 0; done < x.size(); done += block)
            conv.Process(std::min(block, x.size() - done), x.data() + done, y.data() + done);
        for (std::size_t n = 0; n < y.size(); ++n) {
            ASSERT_TRUE(std::isfinite(y[n])) << block << " " << n;
            ASSERT_NEAR(y[n], expected[n], 1e-3f) << block << " " << n;
        }
    }
}

// Host blocks that start whole blocks of each stage (128, 1024, 8192) and leave them again at
// odd places, so that stages sit out and take up their state again at every boundary: the
// output stays the direct convolution, for one plane and for a matrix of them.
TEST(PartitionConvolution, WholeBlocksOfEveryStageMixWithPartialOnes)
{
    const std::vector<std::size_t> pattern = {8192, 1024, 128, 3, 125, 1024, 1024, 8193, 1023, 1,
                                              128,  128,  5000, 3192, 16384, 7, 8185, 1024, 640, 384};
    std::size_t frames = 0;
    for (std::size_t n : pattern) frames += n;
    for (std::size_t length : {std::size_t(129), std::size_t(1500), std::size_t(9000), std::size_t(17000)}) {
        const auto h = Noise(length, 40 + static_cast<std::uint32_t>(length));
        const auto x = Noise(frames, 41);
        const auto ref = Direct(x, h);
        for (int log2MaxBlock : {10, 13, 16}) {
            PartitionConvolutionNoLock conv(length, 1, 1, 13, log2MaxBlock);
            conv.SetTaps(length, h.data(), false, false);
            std::vector<float> y(x);
            std::size_t done = 0;
            for (std::size_t n : pattern) {
                conv.ProcessInPlace(n, y.data() + done);
                done += n;
            }
            EXPECT_LT(MaxRelativeError(y, ref, h), 2e-6) << "length " << length << " runs " << log2MaxBlock;
        }
        if (length > 10000) continue;
        // The same through a matrix: two inputs summed into one output, written in place.
        const auto h2 = Noise(length, 42);
        const auto x2 = Noise(frames, 43);
        const float* taps[2] = {h.data(), h2.data()};
        PartitionConvolutionMatrixNoLock matrix(length, 2, 1, 13, 16);
        matrix.SetTaps(length, taps, false, false);
        std::vector<float> y(x), y2(x2);
        std::size_t done = 0;
        for (std::size_t n : pattern) {
            const float* in[2] = {y.data() + done, y2.data() + done};
            float* out[1] = {y.data() + done};
            matrix.Process(n, in, out);
            done += n;
        }
        auto both = ref;
        const auto ref2 = Direct(x2, h2);
        for (std::size_t n = 0; n < frames; ++n) both[n] += ref2[n];
        auto h12 = h;
        h12.insert(h12.end(), h2.begin(), h2.end());
        EXPECT_LT(MaxRelativeError(y, both, h12), 4e-6) << "matrix, length " << length;
    }
}

TEST(PartitionConvolution, UnitImpulseAtKDelaysByExactlyK)
{
    for (std::size_t k : {0u, 1u, 127u, 128u, 1500u, 9000u}) {
        std::vector<float> h(k + 1, 0.0f);
        h[k] = 1.0f;
        PartitionConvolutionNoLock conv(h.size(), 1, 1, 13, 13);
        conv.SetTaps(h.size(), h.data(), false, false);
        const auto x = Noise(k + 5000, 3);
        const auto y = Convolve(conv, x, 512, 4);
        for (std::size_t n = 0; n < y.size(); ++n)
            ASSERT_NEAR(y[n], n >= k ? x[n - k] : 0.0f, 1e-5f) << "k " << k << " n " << n;
    }
}

TEST(PartitionConvolution, ResetClearsTheHistoryAndReversedTapsReadLastFirst)
{
    const auto h = Noise(3000, 11);
    std::vector<float> reversed(h.rbegin(), h.rend());
    const auto x = Noise(6000, 12);
    PartitionConvolutionNoLock fresh(h.size(), 1, 1, 10, 10), used(h.size(), 1, 1, 10, 10);
    fresh.SetTaps(h.size(), h.data(), false, false);
    used.SetTaps(reversed.size(), reversed.data(), true, false);
    std::vector<float> scratch = Noise(2500, 13);
    used.ProcessInPlace(scratch.size(), scratch.data());
    used.Reset();
    EXPECT_EQ(Convolve(used, x, 300, 5), Convolve(fresh, x, 300, 5));
}

TEST(PartitionConvolution, KeepStateAppliesNewTapsToPastInput)
{
    // Scaling the taps by 2 with the state kept doubles the output, echoes of earlier input
    // included, once every stage has computed a block with the new taps (8192 samples on).
    const auto h = Noise(5000, 21);
    std::vector<float> h2(h);
    for (auto& v : h2) v *= 2.0f;
    const auto x = Noise(20000, 22);
    PartitionConvolutionNoLock a(h.size(), 1, 1, 13, 13), b(h.size(), 1, 1, 13, 13);
    a.SetTaps(h.size(), h.data(), false, false);
    b.SetTaps(h.size(), h.data(), false, false);
    std::vector<float> ya(x), yb(x);
    a.ProcessInPlace(8192, ya.data());
    b.ProcessInPlace(8192, yb.data());
    b.SetTaps(h2.size(), h2.data(), false, true);
    a.ProcessInPlace(x.size() - 8192, ya.data() + 8192);
    b.ProcessInPlace(x.size() - 8192, yb.data() + 8192);
    for (std::size_t n = 2 * 8192; n < x.size(); ++n) ASSERT_NEAR(yb[n], 2.0f * ya[n], 1e-3f) << n;
}

TEST(PartitionConvolution, EmptyImpulseGivesSilenceAndOtherPlaneCountsAreRefused)
{
    PartitionConvolutionNoLock conv(0, 1, 1, 13, 13);
    conv.SetTaps(0, nullptr, false, false);
    std::vector<float> x = Noise(100, 1);
    conv.ProcessInPlace(x.size(), x.data());
    EXPECT_TRUE(std::all_of(x.begin(), x.end(), [](float v) { return v == 0.0f; }));
    conv.ProcessInPlace(0, x.data());
    EXPECT_THROW(PartitionConvolutionNoLock(10, 2, 1, 13, 13), std::invalid_argument);
}

// The matrix form: each output is the sum of its inputs' direct convolutions, for lengths on
// both sides of the head and stage boundaries, cut into uneven blocks and with the outputs
// written over the inputs; a null impulse is a silent pair, and plane counts outside 1..64 are
// refused.
TEST(PartitionConvolutionMatrix, EachOutputSumsItsInputsConvolutions)
{
    std::uint32_t seed = 100;
    for (std::size_t length : {std::size_t(1), std::size_t(127), std::size_t(129), std::size_t(558), std::size_t(3000)}) {
        const std::size_t inputs = 3, outputs = 2, frames = length + 4000;
        std::vector<std::vector<float>> h(inputs * outputs), x(inputs);
        for (auto& v : h) v = Noise(length, seed++);
        for (auto& v : x) v = Noise(frames, seed++);
        std::vector<const float*> taps;
        for (auto& v : h) taps.push_back(v.data());
        taps[1 * inputs + 2] = nullptr;  // input 2 does not reach output 1
        PartitionConvolutionMatrixNoLock conv(length, 3, 2, 13, 10);
        conv.SetTaps(length, taps.data(), false, false);
        // Planes 0 and 1 are written in place over inputs 0 and 1.
        auto planes = x;
        std::mt19937 rng(seed++);
        std::uniform_int_distribution<std::size_t> size(1, 700);
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min(size(rng), frames - done);
            const float* in[3] = {planes[0].data() + done, planes[1].data() + done, planes[2].data() + done};
            float* out[2] = {planes[0].data() + done, planes[1].data() + done};
            conv.Process(n, in, out);
            done += n;
        }
        for (std::size_t o = 0; o < outputs; ++o) {
            std::vector<double> expected(frames, 0.0);
            double energy = 0.0;
            for (std::size_t i = 0; i < inputs; ++i) {
                if (!taps[o * inputs + i]) continue;
                const auto part = Direct(x[i], h[o * inputs + i]);
                for (std::size_t n = 0; n < frames; ++n) expected[n] += part[n];
                for (float v : h[o * inputs + i]) energy += double(v) * double(v);
            }
            double worst = 0.0;
            for (std::size_t n = 0; n < frames; ++n) worst = std::max(worst, std::abs(double(planes[o][n]) - expected[n]));
            EXPECT_LT(worst / std::sqrt(energy), 4e-6) << "length " << length << " output " << o;
        }
    }
    EXPECT_THROW(PartitionConvolutionMatrixNoLock(10, 0, 1, 13, 13), std::invalid_argument);
    EXPECT_THROW(PartitionConvolutionMatrixNoLock(10, 1, 65, 13, 13), std::invalid_argument);
}

}  // namespace
}  // namespace dsp::convolution
