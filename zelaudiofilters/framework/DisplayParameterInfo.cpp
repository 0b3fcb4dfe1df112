#include "zelaudiofilters/framework/DisplayParameterInfo.h"

#include <algorithm>
#include <cmath>

#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

DisplayParameterInfo::DisplayParameterInfo(const WString& name, const WString& unitsLabel, int index, float lo,
                                           float hi, float displayStep, int unit)
    : GenericParameterInfo(name, unitsLabel, unit, index, lo, hi, true, false, 1, 6), displayStep_(displayStep)
{
}
DisplayParameterInfo::~DisplayParameterInfo() = default;

std::size_t DisplayParameterInfo::DecimalsFor(float a)
{
    if (a > 100.0f) return 0;
    if (a > 10.0f) return 1;
    if (a > 1.0f) return 2;
    if (a > 0.1f) return 3;
    return 4;
}

WString DisplayParameterInfo::GetParameterString(float normalized) const
{
    switch (GetUnit()) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 5: {
        const float x = FromNormalized(normalized);
        return zel::string::NumberToString(static_cast<double>(x), GetMinWholeDigits(), DecimalsFor(std::fabs(x)), {}, 31);
    }
    case 3:
        return normalized >= 0.5f ? Localize("$$$/zelaudiofilterhost/ParameterInfo/On=On")
                                  : Localize("$$$/zelaudiofilterhost/ParameterInfo/Off=Off");
    case 6: {
        const float x = FromNormalized(normalized);
        if (!std::isfinite(x)) return {};
        // Truncation toward zero, held inside the int range.
        const float clamped = std::clamp(x, -2147483520.0f, 2147483520.0f);
        return zel::string::IntToString(static_cast<int>(clamped));
    }
    default:
        return {};
    }
}

LinearParameterInfo::LinearParameterInfo(const WString& name, const WString& unitsLabel, float slope, float offset,
                                         int index, float lo, float hi, float displayStep, int unit)
    : DisplayParameterInfo(name, unitsLabel, index, lo, hi, displayStep, unit), slope_(slope), offset_(offset)
{
}

float LinearParameterInfo::FromNormalized(float n) const
{
    return n * slope_ + offset_;
}

float LinearParameterInfo::ToNormalized(float x) const
{
    if (slope_ == 0.0f) return 0.0f;
    return (x - offset_) / slope_;
}

ExponentialParameterInfo::ExponentialParameterInfo(const WString& name, const WString& unitsLabel, float base,
                                                   float scale, float multiplier, int index, float lo, float hi,
                                                   float displayStep, int unit)
    : DisplayParameterInfo(name, unitsLabel, index, lo, hi, displayStep, unit),
      scale_(scale),
      multiplier_(multiplier),
      base_(base)
{
}

float ExponentialParameterInfo::FromNormalized(float n) const
{
    if (n == 0.0f) return GetLoBound();
    const float logBase = std::log10(base_);
    if (logBase == 0.0f || !std::isfinite(logBase)) return GetLoBound();
    return multiplier_ * std::log10(n * scale_) / logBase;
}

float ExponentialParameterInfo::ToNormalized(float x) const
{
    if (x == GetLoBound()) return 0.0f;
    if (multiplier_ == 0.0f || scale_ == 0.0f) return 0.0f;
    return std::pow(base_, x / multiplier_) / scale_;
}

FrequencyParameterInfo::FrequencyParameterInfo(const WString& name, const WString& unitsLabel, double sampleRate,
                                               int index, float lo, float hi, float displayStep)
    : DisplayParameterInfo(name, unitsLabel, index, lo, hi, displayStep, 1), sampleRate_(sampleRate)
{
}

float FrequencyParameterInfo::FromNormalized(float n) const
{
    const double shaped = static_cast<double>(n * n * 0.99f) + 0.000416666;
    return static_cast<float>(shaped * 0.5 * sampleRate_);
}

float FrequencyParameterInfo::ToNormalized(float x) const
{
    if (!(sampleRate_ > 0.0)) return 0.0f;
    float t = static_cast<float>(2.0 / sampleRate_ * static_cast<double>(x));
    t = (t - 0.000416666f) / 0.99f;
    if (!(t >= 0.0f)) t = 0.0f;  // NaN as well
    if (t > 1.0f) t = 1.0f;
    return std::sqrt(t);
}

QuadraticParameterInfo::QuadraticParameterInfo(const WString& name, const WString& unitsLabel, float a, float b,
                                               int index, float lo, float hi, float displayStep)
    : DisplayParameterInfo(name, unitsLabel, index, lo, hi, displayStep, 1), a_(a), b_(b)
{
}

float QuadraticParameterInfo::FromNormalized(float n) const
{
    return n * n * a_ + b_;
}

float QuadraticParameterInfo::ToNormalized(float x) const
{
    if (a_ == 0.0f) return 0.0f;
    const float q = (x - b_) / a_;
    return q > 0.0f ? std::sqrt(q) : 0.0f;
}

}  // namespace zelaudiofilters
