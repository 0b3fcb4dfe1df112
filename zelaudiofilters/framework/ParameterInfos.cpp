/*
 * Converts parameter values between normalized and plain form for switches and choices, and turns
 * a normalized value into display text. A switch passes values through unchanged. A choice spans
 * its smallest to its largest key, so finding its text means going back to a plain key first. The
 * two conversions of a choice are inverses and must be changed together.
 */
#include "zelaudiofilters/framework/ParameterInfos.h"

#include <cmath>
#include <limits>

#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {

BoolParameterInfo::BoolParameterInfo(const WString& name, const WString& unitsLabel, const WString& onText,
                                     const WString& offText, bool automatable)
    : AudioFilterParameterInfo(name, unitsLabel, 3), automatable_(automatable), onText_(onText), offText_(offText)
{
}
BoolParameterInfo::~BoolParameterInfo() = default;

float BoolParameterInfo::ToNormalized(float plain) const
{
    return plain;
}
float BoolParameterInfo::FromNormalized(float normalized) const
{
    return normalized;
}
bool BoolParameterInfo::CanBeAutomated() const
{
    return automatable_;
}
WString BoolParameterInfo::GetParameterString(float normalized) const
{
    return normalized > 0.5f ? onText_ : offText_;
}

EnumParameterInfo::EnumParameterInfo(const WString& name, const WString& unitsLabel, const Entries& entries,
                                     bool automatable)
    : AudioFilterParameterInfo(name, unitsLabel, 0), automatable_(automatable), entries_(entries)
{
}
EnumParameterInfo::~EnumParameterInfo() = default;

float EnumParameterInfo::FromNormalized(float normalized) const
{
    if (entries_.size() < 2) return normalized;
    const auto lo = static_cast<float>(entries_.begin()->first);
    const auto hi = static_cast<float>(entries_.rbegin()->first);
    // Only the outermost keys shape the mapping. With keys 0, 1 and 4, normalized 0.5 gives 4 *
    // 0.5 + 0 = 2, a plain value that no entry carries.
    return (hi - lo) * normalized + lo;
}

float EnumParameterInfo::ToNormalized(float plain) const
{
    // A single key would make hi - lo zero and the division below infinite or NaN.
    if (entries_.size() < 2) return plain;
    const auto lo = static_cast<float>(entries_.begin()->first);
    const auto hi = static_cast<float>(entries_.rbegin()->first);
    return (plain - lo) / (hi - lo);
}

bool EnumParameterInfo::CanBeAutomated() const
{
    return automatable_;
}

WString EnumParameterInfo::GetParameterString(float normalized) const
{
    // Adding 0.5 ahead of the truncating cast rounds non-negative values to the nearest key: 1.6
    // becomes 2.1 and looks up key 2.
    const float k = FromNormalized(normalized) + 0.5f;
    // Only a finite value inside the int range can name an entry.
    if (!std::isfinite(k) || k >= 2147483648.0f || k <= -2147483649.0f) return {};
    const auto it = entries_.find(static_cast<int>(k));
    return it == entries_.end() ? WString() : it->second;
}

int EnumParameterInfo::GetStepCount() const
{
    return static_cast<int>(entries_.size());
}

ParameterInfoPtr MakeGenericParameterInfo(const char* nameKey, const wchar_t* unitsLabel, int unit, int index, float lo,
                                          float hi)
{
    return std::make_shared<GenericParameterInfo>(Localize(nameKey), unitsLabel, unit, index, lo, hi, true, false, 1, 6);
}

}  // namespace zelaudiofilters
