#pragma once
// The law between a fader position (0 to 1) and a gain in dB. From the unity position up to 1
// the gain rises linearly in dB from 0 to the top; below it the amplitude follows the cube of
// the position (60 dB per decade of position), reaching silence (-inf dB) at 0, so the lower
// part of the travel spreads the usual working range and still reaches very deep cuts.
#include <algorithm>
#include <cmath>
#include <limits>

namespace zel::utility {

template <class T>
class FaderTranslator {
public:
    // The unity position is held in [0.05, 0.9] (a NaN gives 0.75); the top in [0.1, 96] dB.
    FaderTranslator(T unityPosition, T topDecibels)
        : unity_(std::isnan(unityPosition) ? T(0.75) : std::clamp(std::min(T(0.9), unityPosition), T(0.05), T(0.9))),
          top_(std::isnan(topDecibels) ? T(12) : std::clamp(topDecibels, T(0.1), T(96)))
    {
    }

    T GetUnityPosition() const { return unity_; }
    T GetTopDecibels() const { return top_; }

    // Positions at or below 0 (and NaN) are silence, -inf dB; positions above 1 give the top.
    T GetDecibelValue(T position) const
    {
        if (!(position > T(0))) return -std::numeric_limits<T>::infinity();
        if (position >= unity_) return top_ * (std::min(position, T(1)) - unity_) / (T(1) - unity_);
        return T(60) * std::log10(position / unity_);
    }

    // The inverse, held in [0, 1]: -inf dB (and NaN) gives 0, the top and above give 1.
    T GetNormalizedValue(T decibels) const
    {
        if (std::isnan(decibels)) return T(0);
        if (decibels >= T(0)) return std::min(T(1), unity_ + decibels / top_ * (T(1) - unity_));
        return unity_ * std::pow(T(10), decibels / T(60));
    }

private:
    T unity_;
    T top_;
};

}  // namespace zel::utility
