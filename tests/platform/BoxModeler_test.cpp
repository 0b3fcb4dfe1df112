/*
 * Tests the speaker box and microphone model by comparing its computed response, GetMagnitude,
 * with the gain measured on processed audio, and by checking how its controls shape that response.
 * Make builds a stereo modeler with no microphone spread; MagnitudeDB and MeasuredDB both look at
 * the left channel and return decibels, so their results compare directly.
 */
#include "zelaudiodsp/guitar/BoxModeler.h"

#include <cmath>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <gtest/gtest.h>

namespace dsp::guitarsuite::boxmodeler {
namespace {

constexpr double kRate = 44100.0;

boost::intrusive_ptr<BoxModeler> Make(std::uint32_t model)
{
    boost::intrusive_ptr<BoxModeler> b(new BoxModeler(static_cast<float>(kRate), zelmediatypes::CreateStereoChannelLayout(), 8192));
    b->SetMicSpread(0.0f);
    b->SetBoxModel(model);
    return b;
}

double MagnitudeDB(BoxModeler& b, double hz) { return 20.0 * std::log10(b.GetMagnitude(0, hz)); }

// Measured gain of a sine on the left channel.
double MeasuredDB(BoxModeler& b, double hz)
{
    // Clears what earlier audio left behind, so the measurement depends only on the current
    // settings.
    b.Reset();
    const std::size_t frames = 32768;
    std::vector<float> x(frames), y;
    for (std::size_t i = 0; i < frames; ++i)
        x[i] = static_cast<float>(0.1 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / kRate));
    y = x;
    std::vector<float> right(frames, 0.0f);
    float* planes[] = {y.data(), right.data()};
    b.ProcessInPlace(static_cast<std::uint32_t>(frames), planes, {});
    double in = 0, out = 0;
    // Only the second half is summed, which leaves 16384 frames for the filters to settle. These
    // are energies, hence 10 log10 below against 20 log10 for the magnitudes.
    for (std::size_t i = frames / 2; i < frames; ++i) {
        in += static_cast<double>(x[i]) * x[i];
        out += static_cast<double>(y[i]) * y[i];
    }
    return 10.0 * std::log10(out / in);
}

TEST(BoxModeler, EveryModelIsLevelledAndProcessesAsItsResponse)
{
    for (std::uint32_t model = 0; model < BoxModeler::kModelCount; ++model) {
        SCOPED_TRACE(model);
        auto b = Make(model);
        b->SetMicSeparation(0.5f);
        // The average power over the guitar band sits near 0 dB.
        double power = 0.0;
        // Takes 24 points evenly spaced in pitch, from about 108 Hz to 4608 Hz, so low and high
        // octaves weigh the same.
        for (int p = 0; p < 24; ++p) power += std::pow(b->GetMagnitude(0, 100.0 * std::pow(50.0, (p + 0.5) / 24)), 2.0);
        EXPECT_NEAR(10.0 * std::log10(power / 24), 0.0, 3.0);
        // Model 14 is the sweep run in the last test; its measured gain is not compared with a
        // single response.
        if (model != 14) {
            EXPECT_NEAR(MeasuredDB(*b, 1000.0), MagnitudeDB(*b, 1000.0), 0.1);
        }
        // Every cabinet rolls off the deep lows and the top.
        EXPECT_LT(MagnitudeDB(*b, 20.0), MagnitudeDB(*b, 1000.0) - 6.0);
        EXPECT_LT(MagnitudeDB(*b, 20000.0), MagnitudeDB(*b, 2000.0) - 6.0);
    }
    // A few characters: the clock radio has no bass, the bass cabinet plenty.
    auto radio = Make(9), bass = Make(4);
    EXPECT_LT(MagnitudeDB(*radio, 100.0), MagnitudeDB(*radio, 1500.0) - 20.0);
    EXPECT_GT(MagnitudeDB(*bass, 80.0), MagnitudeDB(*bass, 400.0) + 6.0);
}

TEST(BoxModeler, MicrophoneControls)
{
    auto b = Make(0);
    b->SetMicSeparation(0.0f);
    // The pairs below change one control at a time and compare against the value read just before.
    // Moving the microphone away must cost more than 3 dB at 150 Hz.
    const double close = MagnitudeDB(*b, 150.0);
    b->SetMicSeparation(1.0f);
    EXPECT_LT(MagnitudeDB(*b, 150.0), close - 3.0);
    b->SetMicSpread(1.0f);
    EXPECT_GT(20.0 * std::log10(b->GetMagnitude(0, 8000.0)), 20.0 * std::log10(b->GetMagnitude(1, 8000.0)) + 3.0);
    const double dynamic = MagnitudeDB(*b, 4500.0);
    b->SetMicType(2);
    EXPECT_LT(MagnitudeDB(*b, 4500.0), dynamic - 3.0);
    b->SetMicType(9);
    EXPECT_EQ(b->GetMicType(), 2u);
    // A model number past the end becomes the last one, 14, rather than leaving model 0 in place.
    b->SetBoxModel(40);
    EXPECT_EQ(b->GetBoxModel(), 14u);
}

TEST(BoxModeler, MixZeroPassesAndTheSweepStaysFinite)
{
    auto b = Make(14);
    b->SetMixPercent(0.0f);
    std::vector<float> x(1000, 0.3f), y = x, r = x;
    float* planes[] = {y.data(), r.data()};
    b->ProcessInPlace(1000, planes, {});
    // Exact equality from the first sample on also rules out a delay in the dry path.
    EXPECT_EQ(y, x);
    b->SetMixPercent(100.0f);
    std::vector<float> noise(200000);
    std::uint32_t seed = 1;
    for (float& v : noise) {
        seed = seed * 1664525u + 1013904223u;
        // The upper 24 bits of the seed fit a float exactly and give noise from -0.5 up to just
        // below 0.5.
        v = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    std::vector<float> right = noise;
    float* sweep[] = {noise.data(), right.data()};
    b->ProcessInPlace(200000, sweep, {});
    for (float v : noise) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace dsp::guitarsuite::boxmodeler
