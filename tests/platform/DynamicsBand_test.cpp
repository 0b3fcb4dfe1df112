/*
 * Feeds sines, ramps and constant blocks through a dynamics band and compares the result with
 * levels worked out by hand. The sine helper runs one second through the band it is given and
 * returns the settled peak, so a test can change a setting between calls and measure again. The
 * band keeps its state from call to call, and the gain reduction check relies on that.
 */
#include "zelaudiodsp/dynamics/DynamicsBand.h"

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cmath>
#include <vector>

namespace {

using dsp::dynamics::DynamicsBand;
using Flags = zel::utility::Flags<std::uint64_t>;

// Steady-state output level (dBFS peak) of a 1 kHz sine at the given level.
double SteadyOutputDB(DynamicsBand& band, double inputDB)
{
    const double amplitude = std::pow(10.0, inputDB / 20.0);
    std::vector<float> x(44100);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * 1000.0 * double(i) / 44100.0));
    float* p[] = {x.data()};
    band.ProcessInPlace(static_cast<unsigned>(x.size()), p, Flags());
    float peak = 0.0f;
    // Skips the first half second, so the start of the envelope does not count towards the peak.
    // The 50 ms release used below is over long before that.
    for (std::size_t i = x.size() / 2; i < x.size(); ++i) peak = std::max(peak, std::fabs(x[i]));
    return 20.0 * std::log10(peak);
}

TEST(DynamicsBand, DefaultsPassTheInputUnchanged)
{
    boost::intrusive_ptr<DynamicsBand> band(new DynamicsBand(44100.0f, zelmediatypes::CreateStereoChannelLayout(), 8192));
    EXPECT_EQ(band->GetSystemDelay(), 0u);
    std::vector<float> l(1000), r(1000);
    for (std::size_t i = 0; i < l.size(); ++i) l[i] = std::sin(0.01f * float(i)), r[i] = 0.001f * float(i % 7);
    const auto l0 = l, r0 = r;
    float* p[] = {l.data(), r.data()};
    band->ProcessInPlace(1000, p, Flags());
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
}

TEST(DynamicsBand, StaticCurveOfCompressorLimiterAndGate)
{
    boost::intrusive_ptr<DynamicsBand> band(new DynamicsBand(44100.0f, zelmediatypes::CreateMonoChannelLayout(), 8192));
    band->SetRMSDetection(false);
    band->SetAutoSmoothing(false);
    band->SetCompThreshold(-20.0f);
    band->SetCompRatio(4.0f);
    band->SetCompAttack(0.0f);
    band->SetCompRelease(50.0f);
    // Peak detection follows the waveform; the peak of the output settles on the curve.
    EXPECT_NEAR(SteadyOutputDB(*band, -30.0), -30.0, 0.05);
    // The input is 12 dB over the threshold, and ratio 4 leaves 3 dB of that: -20 + 3 = -17 dBFS.
    EXPECT_NEAR(SteadyOutputDB(*band, -8.0), -20.0 + 12.0 / 4.0, 0.3);
    // The static gain is the change, not the output level: -17 - (-8) = -9 dB.
    EXPECT_FLOAT_EQ(band->StaticGain(-8.0f), -9.0f);

    band->SetOutputGain(6.0f);
    EXPECT_NEAR(SteadyOutputDB(*band, -30.0), -24.0, 0.05);
    band->SetOutputGain(0.0f);

    band->SetGateThreshold(-40.0f);
    band->SetGateRatio(2.0f);
    // -50 lies 10 dB under the gate threshold; ratio 2 doubles that distance to 20, so the gain is
    // -10 dB.
    EXPECT_FLOAT_EQ(band->StaticGain(-50.0f), -10.0f);
    // The last sine, at -30 dBFS, was under the compressor threshold, so this minimum has to
    // survive from the -8 dBFS run before it.
    EXPECT_LT(band->GetGainReduction(), -5.0f);
    EXPECT_EQ(band->GetGainReduction(), 0.0f) << "reading clears the minimum";
}

TEST(DynamicsBand, SilentChannelIsLeftAloneAndLevelsAreReported)
{
    boost::intrusive_ptr<DynamicsBand> band(new DynamicsBand(44100.0f, zelmediatypes::CreateStereoChannelLayout(), 8192));
    band->SetCompThreshold(-40.0f);
    band->SetCompRatio(10.0f);
    std::vector<float> a(512, 0.5f), b(512, 0.25f), oa(512), ob(512, 9.0f);
    const float* in[] = {a.data(), b.data()};
    float* out[] = {oa.data(), ob.data()};
    // The flags are a bit mask: the value 2 marks channel 1.
    band->Process(512, in, out, Flags(2));
    EXPECT_LT(oa[511], 0.1f);
    EXPECT_EQ(ob, b) << "silent channel copied";
    std::vector<float> levels(3, -1.0f);
    band->GetLevels(levels);
    // The flagged channel reports 0 although its samples are 0.25, and the entry beyond the two
    // channels keeps its -1.
    EXPECT_FLOAT_EQ(levels[0], 0.5f);
    EXPECT_FLOAT_EQ(levels[1], 0.0f);
    EXPECT_FLOAT_EQ(levels[2], -1.0f);
}

}  // namespace
