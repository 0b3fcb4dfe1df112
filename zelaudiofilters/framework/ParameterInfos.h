#pragma once
// Parameter infos for switches and choices.
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters {

// A switch: identity mapping, the on text above 0.5 (not at 0.5, nor for NaN).
class ZELAUDIOFILTERS_EXPORT BoolParameterInfo : public AudioFilterParameterInfo {
public:
    BoolParameterInfo(const WString& name, const WString& unitsLabel, const WString& onText, const WString& offText,
                      bool automatable);
    ~BoolParameterInfo() override;
    float ToNormalized(float plain) const override;
    float FromNormalized(float normalized) const override;
    bool CanBeAutomated() const override;
    WString GetParameterString(float normalized) const override;

private:
    bool automatable_;
    WString onText_, offText_;
};

// A choice among numbered entries, mapped linearly between the smallest and largest key.
class ZELAUDIOFILTERS_EXPORT EnumParameterInfo : public AudioFilterParameterInfo {
public:
    using Entries = zel::Map<int, WString>;
    EnumParameterInfo(const WString& name, const WString& unitsLabel, const Entries& entries, bool automatable);
    ~EnumParameterInfo() override;
    float ToNormalized(float plain) const override;
    float FromNormalized(float normalized) const override;
    bool CanBeAutomated() const override;
    // The entry at trunc(plain + 0.5); empty when there is none or the value is not finite.
    WString GetParameterString(float normalized) const override;
    int GetStepCount() const override;

private:
    bool automatable_;
    Entries entries_;
};

// The host's linear info for a localized name: automatable, not rampable, one whole digit.
ParameterInfoPtr MakeGenericParameterInfo(const char* nameKey, const wchar_t* unitsLabel, int unit, int index, float lo,
                                          float hi);

}  // namespace zelaudiofilters
