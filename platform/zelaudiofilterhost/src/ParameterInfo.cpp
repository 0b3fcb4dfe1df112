/*
 * Describes filter parameters and converts between plain values and the normalized values that
 * hosts work with. The base class treats the two as identical over 0 to 1, while
 * GenericParameterInfo maps a range from lo_ to hi_ linearly.
 */
#include "zelaudiofilterhost/ParameterInfo.h"

#include "zelcore/strings.h"

namespace zelaudiofilterhost {

AudioFilterParameterInfo::AudioFilterParameterInfo(const zel::WString& name, const zel::WString& unitsLabel, int unit)
    : name_(name), unitsLabel_(unitsLabel), unit_(unit)
{
}

AudioFilterParameterInfo::~AudioFilterParameterInfo() = default;

float AudioFilterParameterInfo::ToNormalized(float plain) const
{
    return plain;
}
float AudioFilterParameterInfo::FromNormalized(float normalized) const
{
    return normalized;
}
bool AudioFilterParameterInfo::CanRamp() const
{
    return false;
}
bool AudioFilterParameterInfo::CanBeAutomated() const
{
    return true;
}
bool AudioFilterParameterInfo::SupportsStringForArbitraryValues() const
{
    return true;
}
// Takes a normalized value and converts it first, so the text shows the plain one.
zel::WString AudioFilterParameterInfo::GetParameterString(float normalized) const
{
    return zel::string::NumberToString(FromNormalized(normalized), 1, 2, {}, 31);
}
int AudioFilterParameterInfo::GetStepCount() const
{
    return 0;
}
float AudioFilterParameterInfo::GetLoBound() const
{
    return 0.0f;
}
float AudioFilterParameterInfo::GetHiBound() const
{
    return 1.0f;
}
float AudioFilterParameterInfo::GetDisplayStep() const
{
    return 0.0f;
}
bool AudioFilterParameterInfo::SupportsDisplayValueToParameter() const
{
    return false;
}

GenericParameterInfo::GenericParameterInfo(const zel::WString& name, const zel::WString& unitsLabel, int unit, int index,
                                           float lo, float hi, bool canBeAutomated, bool canRamp,
                                           std::size_t minWholeDigits, std::size_t maxDecimals)
    : AudioFilterParameterInfo(name, unitsLabel, unit),
      index_(index),
      lo_(lo),
      hi_(hi),
      canBeAutomated_(canBeAutomated),
      canRamp_(canRamp),
      minWholeDigits_(minWholeDigits),
      maxDecimals_(maxDecimals)
{
}

// With lo_ -60 and hi_ 0, plain -15 gives 45 / 60 = 0.75. Nothing is clamped, so plain 6 gives
// 1.1.
float GenericParameterInfo::ToNormalized(float plain) const
{
    const float range = hi_ - lo_;
    // An empty range would divide by zero; 0 is returned, which FromNormalized turns back into
    // lo_.
    if (range == 0.0f) return 0.0f;
    return (plain - lo_) / range;
}

// The inverse of ToNormalized: over -60 to 0, 0.75 gives -60 + 0.75 * 60 = -15. Values outside 0
// to 1 land outside the range.
float GenericParameterInfo::FromNormalized(float normalized) const
{
    return lo_ + normalized * (hi_ - lo_);
}

zel::WString GenericParameterInfo::GetParameterString(float normalized) const
{
    return zel::string::NumberToString(FromNormalized(normalized), minWholeDigits_, 2, {}, 31);
}

}  // namespace zelaudiofilterhost
