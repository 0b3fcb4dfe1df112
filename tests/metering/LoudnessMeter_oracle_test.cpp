// The loudness meter against libebur128 on the same audio: momentary and short-term loudness
// after every 100 ms hop once valid, integrated loudness and loudness range at the end.
#include <ebur128.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include "tests/metering/LoudnessSignals.h"

namespace zelaudiofilters {
namespace {

using testing::MeterRig;
using testing::Planes;

// Stereo noise, different per channel, in 8 s plateaus of changing level with short ramps
// between them, low-pass shaped so that the K-weighting's shelf matters. The plateaus are long
// enough that both meters' short-term distributions have their 10 % and 95 % points on flat
// stretches (libebur128 takes a short-term value for the range every second, this meter every
// 100 ms).
Planes ProgrammeLikeNoise(double rate, double seconds)
{
    const double levels[] = {-30, -22, -30, -18, -26, -16};
    const auto n = static_cast<std::size_t>(seconds * rate);
    Planes planes(2, std::vector<float>(n));
    std::mt19937 random(zelaudiofilters::testing::OracleSeed(7));
    std::normal_distribution<double> noise(0.0, 1.0);
    double state[2] = {0.0, 0.0};
    const auto plateau = static_cast<std::size_t>(8.0 * rate);
    const auto ramp = static_cast<std::size_t>(0.05 * rate);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = i / plateau;
        const double target = levels[k % 6], previous = levels[(k + 5) % 6];
        const std::size_t into = i % plateau;
        const double level = k > 0 && into < ramp ? previous + (target - previous) * static_cast<double>(into) / static_cast<double>(ramp) : target;
        const double gain = std::pow(10.0, level / 20.0) * 1.6;
        for (int c = 0; c < 2; ++c) {
            state[c] = 0.7 * state[c] + 0.3 * noise(random);
            planes[static_cast<std::size_t>(c)][i] = static_cast<float>(gain * state[c]);
        }
    }
    return planes;
}

class LoudnessOracle : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { zelaudiofilterhost::SetMainThreadID(std::this_thread::get_id()); }
};

TEST_P(LoudnessOracle, AgreesWithLibebur128)
{
    const int rate = GetParam();
    const Planes planes = ProgrammeLikeNoise(rate, 48.0);
    const auto hop = static_cast<std::size_t>(rate / 10);
    MeterRig rig(static_cast<float>(rate), static_cast<int>(hop), zelmediatypes::CreateStereoChannelLayout());
    ebur128_state* reference = ebur128_init(2, static_cast<unsigned long>(rate),
                                            EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
    ASSERT_NE(reference, nullptr);
    std::vector<float> interleaved(2 * hop);
    double worstMomentary = 0.0, worstShortTerm = 0.0;
    std::size_t hops = 0;
    rig.Run(planes, hop, [&](std::size_t done) {
        const std::size_t start = done - hop;
        for (std::size_t i = 0; i < hop; ++i)
            interleaved[2 * i] = planes[0][start + i], interleaved[2 * i + 1] = planes[1][start + i];
        ASSERT_EQ(ebur128_add_frames_float(reference, interleaved.data(), hop), EBUR128_SUCCESS);
        ++hops;
        double m = 0.0, s = 0.0;
        ebur128_loudness_momentary(reference, &m);
        ebur128_loudness_shortterm(reference, &s);
        if (hops >= 4) worstMomentary = std::max(worstMomentary, std::fabs(rig.meter->GetMomentaryLoudness() - m));
        if (rig.meter->IsShortTermLoudnessValid()) {
            worstShortTerm = std::max(worstShortTerm, std::fabs(rig.meter->GetShortTermLoudness() - s));
        }
    });
    EXPECT_LT(worstMomentary, 0.02) << rate;
    EXPECT_LT(worstShortTerm, 0.02) << rate;
    double integrated = 0.0, range = 0.0;
    ebur128_loudness_global(reference, &integrated);
    ebur128_loudness_range(reference, &range);
    EXPECT_NEAR(rig.meter->GetIntegratedLoudness(), integrated, 0.02) << rate;
    EXPECT_TRUE(rig.meter->IsLoudnessRangeValid());
    EXPECT_NEAR(rig.meter->GetLoudnessRange(), range, 0.2) << rate;
    ebur128_destroy(&reference);
}

INSTANTIATE_TEST_SUITE_P(Rates, LoudnessOracle, ::testing::Values(44100, 48000, 96000));

}  // namespace
}  // namespace zelaudiofilters
