/*
 * Checks accelerate::Max against a plain scalar maximum for lengths 0 to 37, with NaN and both
 * infinities placed at the front, middle and back. ReferenceMax supplies the expected value, and
 * Same lets two NaNs count as equal.
 */
#include "zelaccelerate/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The plain running maximum that passes over NaN unless every value is NaN.
float ReferenceMax(const std::vector<float>& x)
{
    if (x.empty()) return 0.0f;
    float m = x[0];
    // m != m holds only while m is NaN, so a leading NaN gives way to the next value, while a
    // later one fails the comparison and is passed over: {NaN, -3, NaN} gives -3.
    for (std::size_t i = 1; i < x.size(); ++i) m = x[i] > m || m != m ? x[i] : m;
    return m;
}

bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(AccelerateMax, AgreesWithTheRunningMaximumOverLengthsAndNaNs)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (std::size_t n = 0; n <= 37; ++n) {
        std::vector<float> x(n);
        // All values are negative, so a maximum wrongly started from 0 would show.
        for (std::size_t i = 0; i < n; ++i) x[i] = -10.0f + std::sin(0.7f * static_cast<float>(i)) - 0.01f * float(i);
        EXPECT_TRUE(Same(accelerate::Max(n, x.data()), ReferenceMax(x))) << n;
        // For an empty vector n - 1 would wrap around and index out of bounds.
        if (n == 0) continue;
        for (std::size_t at : {std::size_t{0}, n / 2, n - 1}) {
            std::vector<float> y = x;
            y[at] = nan;
            EXPECT_TRUE(Same(accelerate::Max(n, y.data()), ReferenceMax(y))) << n << " NaN at " << at;
            y[at] = -inf;
            EXPECT_TRUE(Same(accelerate::Max(n, y.data()), ReferenceMax(y))) << n << " -inf at " << at;
            y[at] = inf;
            EXPECT_EQ(accelerate::Max(n, y.data()), inf) << n;
        }
        const std::vector<float> allNaN(n, nan);
        EXPECT_TRUE(std::isnan(accelerate::Max(n, allNaN.data()))) << n;
        const std::vector<float> lowest(n, -inf);
        EXPECT_EQ(accelerate::Max(n, lowest.data()), -inf) << n;
    }
}

}  // namespace
