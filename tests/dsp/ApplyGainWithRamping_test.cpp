/*
 * Checks a gain ramp applied in place to several planes: frame i of n is scaled by start + (end -
 * start) * (i + 1) / n, so the last frame gets exactly the end gain.
 */
#include "zelaudiodsp/ApplyGainWithRamping.h"

#include <vector>

#include <gtest/gtest.h>

namespace dsp {
namespace {

TEST(ApplyGainWithRamping, RampsLinearlyAndEndsOnTheEndGain)
{
    std::vector<float> a(4, 1.0f), b(4, 2.0f);
    // The null plane must be skipped without disturbing its neighbours.
    float* planes[] = {a.data(), nullptr, b.data()};
    ApplyGainWithRamping(planes, 3, 4, 0.0f, 1.0f);
    EXPECT_EQ(a, (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_EQ(b, (std::vector<float>{0.5f, 1.0f, 1.5f, 2.0f}));

    // A ramp cut in two pieces is the same ramp.
    std::vector<float> whole(441, 1.0f), split(441, 1.0f);
    float* w[] = {whole.data()};
    ApplyGainWithRamping(w, 1, 441, 1.0f, 0.0f);
    float* s1[] = {split.data()};
    float* s2[] = {split.data() + 200};
    // The gain reached at frame 200, about 0.546; the second piece continues one step beyond it.
    const float mid = 1.0f - 200.0f / 441.0f;
    ApplyGainWithRamping(s1, 1, 200, 1.0f, mid);
    ApplyGainWithRamping(s2, 1, 241, mid, 0.0f);
    for (std::size_t i = 0; i < 441; ++i) EXPECT_NEAR(whole[i], split[i], 1e-6) << i;
    EXPECT_EQ(whole[440], 0.0f);

    std::vector<float> c{3.0f, -1.0f};
    float* cp[] = {c.data()};
    ApplyGainWithRamping(cp, 1, 2, 0.5f, 0.5f);
    EXPECT_EQ(c, (std::vector<float>{1.5f, -0.5f}));
    // Zero gains would wipe c if either call touched it.
    ApplyGainWithRamping(cp, 1, 0, 0.0f, 0.0f);
    ApplyGainWithRamping(nullptr, 1, 2, 0.0f, 0.0f);
    EXPECT_EQ(c, (std::vector<float>{1.5f, -0.5f}));
}

}  // namespace
}  // namespace dsp
