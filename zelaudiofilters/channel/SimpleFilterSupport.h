#pragma once
// Pieces the simple channel filters share: constants of their formulas, guarded parameter
// stores and the parameter infos they build alike.
#include <algorithm>
#include <atomic>
#include <cmath>

#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters::simplefilter {

// pi as a float (3.14159274).
inline constexpr float kPiF = static_cast<float>(3.14159265358979323846);
// The anti-denormal offset the recursive loops add.
inline constexpr float kDenormalOffset = 1e-25f;

// Stores a value set by the host. Values that are not finite are refused (the previous value
// stays): they would turn the filter state into NaN for good.
inline bool StoreParameter(std::atomic<float>& slot, float value)
{
    if (!std::isfinite(value)) return false;
    slot.store(value, std::memory_order_relaxed);
    return true;
}

inline float Load(const std::atomic<float>& slot)
{
    return slot.load(std::memory_order_relaxed);
}

// The normalised frequency as the coefficient formulas take it: its magnitude held at 1, the
// top of the range, since a larger value would put the angle past Nyquist and make the
// recursion unstable. Values inside -1..1 pass unchanged (the formulas square them).
inline float FrequencyTerm(float n)
{
    return std::fmin(std::fabs(n), 1.0f);
}

// Index 0 of the pass, band and EQ filters: the square-law frequency info for rate fs.
ParameterInfoPtr MakeFrequencyInfo(const char* nameKey, double sampleRate);

}  // namespace zelaudiofilters::simplefilter
