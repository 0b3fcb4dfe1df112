/*
 * Checks the transforms, windows and kernel design that the FFT convolution rests on, then the
 * engine itself, and finally a fader scale. The engine tests turn a gain curve into a spectrum,
 * pass that spectrum with each Process call, and expect the filtered signal delayed by the
 * engine's latency. The reference is a slow direct sum, built from taps recovered with the inverse
 * transform that the first test verifies. Input comes from seeded noise or single impulses, so a
 * failing case can be run again with the same data.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "zelaccelerate/FFTImpl.h"
#include "zelaudiodsp/fft/FFTConvolutionEngine.h"
#include "zelaudiodsp/fft/FFTWindow.h"
#include "zelcore/FaderTranslator.h"

namespace {

using FFT = accelerate::transform::FFTImpl<accelerate::transform::FFTState_Complex_Double_Deinterleaved,
                                           std::complex<double>>;
using dsp::FFTConvolutionEngine;

std::vector<double> Noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<double> v(n);
    for (auto& x : v) x = d(rng);
    return v;
}

TEST(FFTImpl, MatchesTheDirectTransformAtAnySizeInAndOutOfPlace)
{
    // Covers the trivial size, a prime, a power of two and a mixed product (3000 = 8 * 3 * 125),
    // so a transform that handles only powers of two fails.
    for (unsigned n : {1u, 7u, 32u, 3000u}) {
        const auto re = Noise(n, n), im = Noise(n, n + 1);
        FFT fft(0, n);
        // One element past an aligned start, so the unaligned path runs as well.
        std::vector<double> outRe(n + 1), outIm(n + 1);
        fft.ProcessFwd(re.data(), im.data(), outRe.data() + 1, outIm.data() + 1);
        double worst = 0.0;
        for (unsigned k = 0; k < n; ++k) {
            std::complex<double> sum;
            for (unsigned j = 0; j < n; ++j)
                sum += std::complex<double>(re[j], im[j]) * std::polar(1.0, -2.0 * M_PI * double(k) * double(j) / n);
            worst = std::max(worst, std::abs(sum - std::complex<double>(outRe[k + 1], outIm[k + 1])));
        }
        // The tolerance grows with the size because the direct sum adds n rounded terms: 3e-6 for
        // n = 3000.
        EXPECT_LT(worst, 1e-9 * n) << n;

        std::vector<double> r = re, i = im;
        fft.ProcessFwd(r.data(), i.data(), r.data(), i.data());
        // The in-place run starts at the vector's own address and the earlier one wrote one
        // element further on, so this also ties the two alignments together, to within 4 units in
        // the last place.
        for (unsigned k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(r[k], outRe[k + 1]) << n << " " << k;
        // This inverse includes the division by n: the round trip returns the input itself, unlike
        // InverseUnscaled in the next test.
        fft.ProcessInv(r.data(), i.data(), r.data(), i.data());
        for (unsigned k = 0; k < n; ++k) {
            EXPECT_NEAR(r[k], re[k], 1e-12) << n;
            EXPECT_NEAR(i[k], im[k], 1e-12) << n;
        }
    }
}

TEST(RealFFTDouble, ForwardOnlyGivesTheSameBinsAndZerosForTheInverse)
{
    using accelerate::transform::RealFFTDouble;
    const unsigned n = 64;
    const auto x = Noise(n, 3);
    RealFFTDouble both(n), forward(n, RealFFTDouble::Directions::kForwardOnly);
    std::vector<std::complex<double>> a(n / 2 + 1), b(n / 2 + 1);
    both.Forward(x.data(), a.data());
    forward.Forward(x.data(), b.data());
    for (unsigned k = 0; k <= n / 2; ++k) EXPECT_EQ(a[k], b[k]) << k;
    std::vector<double> back(n, 1.0);
    both.InverseUnscaled(a.data(), back.data());
    // Without scaling, the round trip multiplies by n, here 64.
    for (unsigned j = 0; j < n; ++j) EXPECT_NEAR(back[j], n * x[j], 1e-12) << j;
    // The buffer still holds 64 * x from the call above, so zeros here show that the forward-only
    // object writes them rather than leaving the output alone.
    forward.InverseUnscaled(b.data(), back.data());
    for (unsigned j = 0; j < n; ++j) EXPECT_EQ(back[j], 0.0) << j;
}

TEST(FFTImpl, ADefaultTransformDoesNothingAndZeroSizeIsRefused)
{
    FFT fft;
    double a = 1.0, b = 2.0;
    fft.ProcessFwd(&a, &b, &a, &b);
    EXPECT_EQ(a, 1.0);
    EXPECT_THROW(fft.SetFFTSize(0), std::invalid_argument);
}

TEST(FFTWindow, ShapesPeaksAndHalves)
{
    std::vector<double> w(5);
    ASSERT_TRUE(dsp::GetFFTWindow(w.data(), 5, 1.0, dsp::kFFTWindowHann, 0.0));
    // The symmetric form, 0.5 - 0.5 * cos(2 * pi * i / 4), reaches zero at both ends; a periodic
    // window would divide by 5 and miss these values.
    const double hann[] = {0.0, 0.5, 1.0, 0.5, 0.0};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(w[i], hann[i], 1e-15);

    // The half of a 2n + 1 point window from its centre: peak first, falling.
    for (int type = 0; type <= 8; ++type) {
        std::vector<double> half(64);
        ASSERT_TRUE(dsp::GetFFTWindow(half.data(), 64, 2.0, type | dsp::kFFTWindowHalf, 140.0)) << type;
        EXPECT_NEAR(half[0], 2.0, 1e-8) << type;
        // The flat top's side lobes dip below zero and come back.
        for (int i = 1; i < 64 && type != dsp::kFFTWindowFlatTop; ++i) {
            EXPECT_LE(half[i], half[i - 1] + 1e-12) << type << " " << i;
        }
        if (type > 0) {
            EXPECT_LT(half[63], 0.5) << type;
        }
    }
    std::vector<double> full(129), half(64);
    dsp::GetFFTWindow(full.data(), 129, 1.0, dsp::kFFTWindowBlackman, 0.0);
    dsp::GetFFTWindow(half.data(), 64, 1.0, dsp::kFFTWindowBlackman | dsp::kFFTWindowHalf, 0.0);
    // A half of 64 belongs to a full window of 2 * 64 + 1 = 129 points whose centre is index 64.
    // The half ends at full[127], so the outermost point, full[128], is not part of it.
    for (int i = 0; i < 64; ++i) EXPECT_NEAR(half[i], full[64 + i], 1e-15);

    double untouched = 7.0;
    // Type 9 is one past the last type looped over above. Both refusals must leave the output
    // buffer unwritten.
    EXPECT_FALSE(dsp::GetFFTWindow(&untouched, 1, 1.0, 9, 0.0));
    EXPECT_FALSE(dsp::GetFFTWindow(&untouched, 0, 1.0, 0, 0.0));
    EXPECT_EQ(untouched, 7.0);
}

TEST(FFTConvolutionEngine, SizesHopAndLatency)
{
    struct Row {
        int m, n, latency;
    };
    // The size is the power of two at or above 4 * m: 3000 needs 12000 and gets 16384. A kernel of
    // m - 1 taps leaves n - m + 2 valid outputs per transform, which is the hop. The latency adds
    // the m / 2 - 1 taps before the kernel's centre: for m = 32, 98 + 15 = 113.
    for (const Row& r : {Row{32, 128, 113}, Row{2048, 8192, 7169}, Row{3000, 16384, 14885}, Row{32768, 131072, 114689}}) {
        EXPECT_EQ(FFTConvolutionEngine::FFTSizeFor(r.m), r.n) << r.m;
        EXPECT_EQ(FFTConvolutionEngine::LatencyFor(r.m), r.latency) << r.m;
        EXPECT_EQ(FFTConvolutionEngine::HopSizeFor(r.m), r.n - r.m + 2) << r.m;
    }
}

std::vector<float> Impulse(std::size_t frames, std::size_t at, float value)
{
    std::vector<float> v(frames, 0.0f);
    if (at < frames) v[at] = value;
    return v;
}

std::vector<double> Flat(int m, double gain)
{
    // A design takes one gain per bin from DC up to and including Nyquist, hence the extra
    // element: 17 gains for m = 32.
    return std::vector<double>(static_cast<std::size_t>(m / 2 + 1), gain);
}

TEST(FFTConvolutionEngine, AFlatDesignIsTheUnitImpulseAndComesOutCentredAtTheLatency)
{
    for (int m : {32, 2048, 3000, 32768}) {
        std::vector<double> spectrum;
        dsp::DesignLinearPhaseSpectrum(Flat(m, 1.0).data(), m, 3, spectrum);
        const int n = FFTConvolutionEngine::FFTSizeFor(m);
        ASSERT_EQ(spectrum.size(), static_cast<std::size_t>(n));
        // Looks at about 64 evenly spaced bins, since the largest spectrum has 131072.
        for (int k = 0; k < n; k += std::max(1, n / 64)) EXPECT_NEAR(spectrum[k], 1.0, 1e-12) << m << " " << k;

        FFTConvolutionEngine engine(m, 2);
        const int latency = FFTConvolutionEngine::LatencyFor(m);
        // The 64 frames beyond the latency leave room for both delayed impulses and some silence
        // after them.
        const auto frames = static_cast<std::size_t>(latency) + 64;
        // Different positions, signs and sizes per channel expose swapped planes or state shared
        // between channels.
        const auto left = Impulse(frames, 0, 1.0f), right = Impulse(frames, 5, -0.5f);
        const float* in[] = {left.data(), right.data()};
        std::vector<float> outL(frames), outR(frames);
        float* out[] = {outL.data(), outR.data()};
        engine.Process(in, out, 2, static_cast<int>(frames), spectrum.data());
        for (int t = 0; t < static_cast<int>(frames); ++t) {
            EXPECT_NEAR(outL[t], t == latency ? 1.0f : 0.0f, 1e-6) << m << " " << t;
            EXPECT_NEAR(outR[t], t == latency + 5 ? -0.5f : 0.0f, 1e-6) << m << " " << t;
        }
    }
}

// The FIR taps of a designed spectrum, by the inverse transform (index 0 the centre tap).
std::vector<double> Taps(const std::vector<double>& spectrum)
{
    const auto n = static_cast<unsigned>(spectrum.size());
    // The designed spectrum is purely real, so the imaginary part starts at zero. The taps come
    // out centred on index 0 with the negative ones wrapped to the end: tap -1 sits at n - 1.
    std::vector<double> re = spectrum, im(n, 0.0);
    FFT(0, n).ProcessInv(re.data(), im.data(), re.data(), im.data());
    return re;
}

std::vector<double> Curve(int m)
{
    std::vector<double> g(static_cast<std::size_t>(m / 2 + 1));
    // Stays between 0.2 and 1.2, so no bin is muted. For m = 3000 the curve ripples many times;
    // for m = 32 it only climbs from 0.2 to about 0.41.
    for (std::size_t k = 0; k < g.size(); ++k) g[k] = 0.2 + std::pow(std::sin(0.03 * double(k)), 2.0);
    return g;
}

TEST(FFTConvolutionEngine, EqualsTheDirectConvolutionWithItsKernelHoweverBlocksAreCut)
{
    for (int m : {32, 3000}) {
        std::vector<double> spectrum;
        dsp::DesignLinearPhaseSpectrum(Curve(m).data(), m, 4, spectrum);
        const int n = static_cast<int>(spectrum.size());
        const auto taps = Taps(spectrum);
        const int h = m / 2;
        // Only taps -(h - 1) to h - 1 may be non-zero, or the circular convolution would wrap into
        // the hop's output. For m = 32 and n = 128, indices 16 to 112 must be zero.
        for (int j = h; j <= n - h; ++j) ASSERT_NEAR(taps[j], 0.0, 1e-12) << "the kernel spans " << 2 * h - 1 << " taps";
        // Equal taps either side of the centre are what make the phase linear.
        for (int j = 1; j < h; ++j) ASSERT_NEAR(taps[j], taps[n - j], 1e-14);

        const int latency = FFTConvolutionEngine::LatencyFor(m);
        const int frames = latency + 3 * n;
        const int channels = 3;
        std::vector<std::vector<float>> input(channels);
        for (int c = 0; c < channels; ++c) {
            const auto noise = Noise(frames, 10 + c);
            input[c].assign(noise.begin(), noise.end());
            // Noise ends at index 3 * n - 1, whose centre tap comes out in the very last frame.
            std::fill(input[c].end() - latency, input[c].end(), 0.0f);
        }

        // Expected: the direct convolution, delayed by the latency.
        std::vector<std::vector<double>> expected(channels, std::vector<double>(frames, 0.0));
        for (int c = 0; c < channels; ++c)
            for (int t = 0; t < frames; ++t) {
                // Output t is centred on input t - latency. The kernel also reaches h - 1 samples
                // ahead, so for m = 32 sound can already appear at t = 113 - 15 = 98.
                const int centre = t - latency;
                double sum = 0.0;
                for (int j = -(h - 1); j <= h - 1; ++j) {
                    const int s = centre - j;
                    // Adding n before the modulo maps negative taps to the wrapped end, as -1 to n
                    // - 1. Samples outside the input count as silence.
                    if (s >= 0 && s < frames) sum += taps[(j + n) % n] * input[c][s];
                }
                expected[c][t] = sum;
            }

        // One long block, then random cuts processed in place.
        auto runs = [&](bool random) {
            FFTConvolutionEngine engine(m, channels);
            std::vector<std::vector<float>> buffers = input;
            std::mt19937 rng(5);
            std::uniform_int_distribution<int> size(0, 2 * n);
            for (int pos = 0; pos < frames;) {
                // A random size may be 0, so empty calls are exercised too; the minimum trims the
                // last run to what is left.
                const int run = random ? std::min(frames - pos, size(rng)) : frames;
                float* planes[channels];
                for (int c = 0; c < channels; ++c) planes[c] = buffers[c].data() + pos;
                // One engine serves all the runs of a pass, so its history has to carry across the
                // cuts.
                engine.Process(planes, planes, channels, run, spectrum.data());
                pos += run;
            }
            return buffers;
        };
        const auto whole = runs(false), cut = runs(true);
        for (int c = 0; c < channels; ++c) {
            double peak = 0.0, worst = 0.0;
            for (int t = 0; t < frames; ++t) {
                // Exact equality: how the caller cuts the stream must not alter a single bit of
                // the arithmetic.
                ASSERT_EQ(whole[c][t], cut[c][t]) << m << " " << c << " " << t;
                peak = std::max(peak, std::fabs(expected[c][t]));
                worst = std::max(worst, std::fabs(expected[c][t] - whole[c][t]));
            }
            // The error is taken relative to the loudest expected sample, as the engine's output
            // is only float.
            EXPECT_LT(worst / peak, 1e-6) << m << " channel " << c;
        }
    }
}

TEST(FFTConvolutionEngine, ChannelsWithoutAPlaneAreFedSilenceAndResetForgets)
{
    std::vector<double> spectrum;
    dsp::DesignLinearPhaseSpectrum(Flat(32, 1.0).data(), 32, 0, spectrum);
    FFTConvolutionEngine engine(32, 4);
    std::vector<float> a(300, 1.0f);
    float* planes[] = {a.data()};
    // The engine was built for four channels but gets a plane for one.
    engine.Process(planes, planes, 1, 300, spectrum.data());
    // The input is a step of ones, so the output is still zero at 112 and turns to one at the
    // latency for m = 32, 113.
    EXPECT_NEAR(a[112], 0.0f, 1e-6);
    EXPECT_NEAR(a[113], 1.0f, 1e-6);
    // The latest ones are still held inside the engine. Without the reset they would come out in
    // the next 200 frames, which outlast the latency of 113.
    engine.Reset();
    std::vector<float> b(200, 0.0f);
    float* more[] = {b.data()};
    engine.Process(more, more, 1, 200, spectrum.data());
    for (float x : b) EXPECT_EQ(x, 0.0f);
}

TEST(FaderTranslator, UnityTopAndDeepCutsRoundTrip)
{
    // Unity gain sits at position 0.75 and the top of the travel is +15 dB.
    const zel::utility::FaderTranslator<double> fader(0.75, 15.0);
    EXPECT_EQ(fader.GetDecibelValue(0.75), 0.0);
    EXPECT_EQ(fader.GetDecibelValue(1.0), 15.0);
    EXPECT_EQ(fader.GetDecibelValue(0.0), -INFINITY);
    EXPECT_EQ(fader.GetNormalizedValue(0.0), 0.75);
    EXPECT_EQ(fader.GetNormalizedValue(-INFINITY), 0.0);
    // Levels above the top are held at the end of the travel.
    EXPECT_EQ(fader.GetNormalizedValue(40.0), 1.0);
    // Even -300 dB must survive the round trip, so the scale may not cut off at some lowest level
    // above silence.
    for (double dB : {-300.0, -60.0, -7.5, -2.7, 3.0, 15.0})
        EXPECT_NEAR(fader.GetDecibelValue(fader.GetNormalizedValue(dB)), dB, 1e-9) << dB;
    // A requested unity position of 0.95 is lowered to 0.9.
    EXPECT_EQ(zel::utility::FaderTranslator<double>(0.95, 15.0).GetUnityPosition(), 0.9);
}

}  // namespace
