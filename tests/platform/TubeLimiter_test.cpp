#include "zelaudiodsp/mastering/TubeLimiter.h"

#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <cmath>
#include <random>
#include <vector>

namespace {

using dsp::TubeLimiter::TubeLimiter;
using Flags = zel::utility::Flags<std::uint64_t>;

TEST(TubeLimiter, OutputNeverExceedsTheCeilingOnLoudNoise)
{
    struct {
        float threshold, margin;
        bool intersample;
    } cases[] = {{0.0f, 0.0f, false}, {-20.0f, -1.5f, false}, {-9.0f, -0.675f, true}, {-3.0f, -0.1f, false}};
    for (const auto& c : cases) {
        boost::intrusive_ptr<TubeLimiter> lim(new TubeLimiter(8192, 44100.0f, 2));
        lim->SetThreshold(c.threshold);
        lim->SetMargin(c.margin);
        lim->SetCharacter(4.0f);
        lim->SetPreventIntersampleClips(c.intersample);
        std::mt19937 rng(5);
        std::normal_distribution<float> noise(0.0f, 1.0f);  // peaks far above full scale
        std::vector<float> l(30000), r(30000);
        for (std::size_t i = 0; i < l.size(); ++i) l[i] = noise(rng) * (i % 5000 < 2500 ? 3.0f : 0.2f), r[i] = noise(rng);
        float* p[] = {l.data(), r.data()};
        for (std::size_t done = 0; done < l.size(); done += 700) {
            float* q[] = {p[0] + done, p[1] + done};
            lim->Process(static_cast<int>(std::min<std::size_t>(700, l.size() - done)), q, q, Flags());
        }
        const float ceiling = std::pow(10.0f, c.margin / 20.0f);
        for (std::size_t i = 0; i < l.size(); ++i) {
            ASSERT_LE(std::fabs(l[i]), ceiling) << i;
            ASSERT_LE(std::fabs(r[i]), ceiling) << i;
        }
        EXPECT_LT(lim->GetGainReduction(), -6.0f);
    }
}

TEST(TubeLimiter, DefaultsPassSignalsBelowFullScaleDelayedByTheLookAhead)
{
    boost::intrusive_ptr<TubeLimiter> lim(new TubeLimiter(8192, 44100.0f, 1));
    const unsigned delay = lim->GetSystemDelay();
    EXPECT_EQ(delay, 66u);  // 1.5 ms
    std::vector<float> x(5000), y(5000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.99f * std::sin(0.05f * float(i));
    const float* in[] = {x.data()};
    float* out[] = {y.data()};
    lim->Process(5000, in, out, Flags());
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], i >= delay ? x[i - delay] : 0.0f);
}

TEST(TubeLimiter, GainHasArrivedWhenAnIsolatedPeakLeaves)
{
    boost::intrusive_ptr<TubeLimiter> lim(new TubeLimiter(8192, 44100.0f, 1));
    lim->SetMargin(-6.0f);
    std::vector<float> x(1000, 0.1f);
    x[500] = 4.0f;
    float* p[] = {x.data()};
    lim->Process(1000, p, p, Flags());
    const float ceiling = std::pow(10.0f, -6.0f / 20.0f);
    EXPECT_NEAR(x[500 + lim->GetSystemDelay()], ceiling, 1e-4f);
    EXPECT_NEAR(x[100], 0.1f, 1e-7f);
}

}  // namespace
