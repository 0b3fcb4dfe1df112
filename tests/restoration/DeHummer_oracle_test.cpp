// The hum remover against a chain of ffmpeg equalizer sections at the same harmonics, gains
// and Q, filtered in double precision.
#include <cstdio>

#include <gtest/gtest.h>
#include "support/OracleSeed.h"

#include "RestorationOracle.h"
#include "RestorationTestSupport.h"
#include "zelaudiofilters/restoration/DeHummer.h"

namespace zelaudiofilters {
namespace {

using namespace restorationtest;

std::string EqualizerChain(float rate, float base, float q, float gain, float slope, std::uint32_t count)
{
    std::string graph;
    for (std::uint32_t k = 1; k <= std::min(count, 8u); ++k) {
        const float f = static_cast<float>(k) * base;
        if (!(f < 0.49f * rate)) continue;  // passed unchanged by ours
        char section[160];
        std::snprintf(section, sizeof section, "%sequalizer=f=%.9g:t=q:w=%.9g:g=%.9g:r=f64", graph.empty() ? "" : ",",
                      static_cast<double>(f), static_cast<double>(q),
                      static_cast<double>(GetHarmonicGain(k - 1, slope, gain, count)));
        graph += section;
    }
    return graph;
}

TEST(DeHummerOracle, MatchesAChainOfFfmpegEqualizers)
{
    struct Case {
        int rate;
        float base, q, gain, slope;
        std::uint32_t count;
    };
    const Case cases[] = {
        {48000, 60, 60, -60, 50, 8},
        {44100, 50, 30, -80, 20, 8},
        {48000, 120, 300, -40, 100, 3},
        {44100, 3000, 60, -60, 50, 8},  // harmonics 8 and up pass unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, base " + std::to_string(c.base));
        const std::size_t n = static_cast<std::size_t>(c.rate);
        Signal x = WhiteNoise(n, 0.1, zelaudiofilters::testing::OracleSeed(21));
        for (int k = 1; k <= 8; ++k) x = Sum(x, Sine(n, c.rate, k * double(c.base), 0.05, k));
        const Signal reference = Ffmpeg(x, c.rate, EqualizerChain(static_cast<float>(c.rate), c.base, c.q, c.gain, c.slope, c.count));
        ASSERT_EQ(reference.size(), x.size()) << "ffmpeg failed";

        auto effect = std::make_shared<DeHummer>();
        HostedEffect hosted(effect);
        hosted.Prepare(static_cast<float>(c.rate), 1024, 1);
        effect->SetProgram({"", c.base, c.q, c.gain, c.slope, false, c.count});
        const Signal y = hosted.RunMono(x, 1024);
        double e = 0, s = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = double(y[i]) - reference[i];
            e += d * d;
            s += double(reference[i]) * reference[i];
        }
        std::printf("  %d Hz, base %g Hz: residual against ffmpeg %.1f dB\n", c.rate, double(c.base), DB(e / s));
        EXPECT_LT(DB(e / s), -80.0);
        // Zero latency: the best alignment is no shift at all.
        EXPECT_EQ(BestLag(reference, y, 64), 0u);
    }
}

}  // namespace
}  // namespace zelaudiofilters
