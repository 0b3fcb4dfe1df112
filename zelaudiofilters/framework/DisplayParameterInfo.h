#pragma once
// Continuous parameters with a plain range, a display step and a text chosen by unit code,
// and the four mappings between normalised and plain values.
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters {

class ZELAUDIOFILTERS_EXPORT DisplayParameterInfo : public GenericParameterInfo {
public:
    DisplayParameterInfo(const WString& name, const WString& unitsLabel, int index, float lo, float hi,
                         float displayStep, int unit);
    ~DisplayParameterInfo() override;
    // Codes 0, 1, 2, 4, 5: the plain value with 0 to 4 decimals by magnitude; 3: "On" at 0.5
    // and above, else "Off"; 6: the plain value truncated to a whole number; others: empty.
    WString GetParameterString(float normalized) const override;
    float GetDisplayStep() const override { return displayStep_; }
    bool SupportsDisplayValueToParameter() const override { return true; }

    // The decimals used for a plain value of magnitude a.
    static std::size_t DecimalsFor(float a);

private:
    float displayStep_;
};

// plain = n * slope + offset
class ZELAUDIOFILTERS_EXPORT LinearParameterInfo : public DisplayParameterInfo {
public:
    LinearParameterInfo(const WString& name, const WString& unitsLabel, float slope, float offset, int index, float lo,
                        float hi, float displayStep, int unit);
    float ToNormalized(float plain) const override;  // 0 for a zero slope
    float FromNormalized(float normalized) const override;

private:
    float slope_, offset_;
};

// plain = multiplier * log10(n * scale) / log10(base); n = 0 gives the lo bound.
class ZELAUDIOFILTERS_EXPORT ExponentialParameterInfo : public DisplayParameterInfo {
public:
    ExponentialParameterInfo(const WString& name, const WString& unitsLabel, float base, float scale, float multiplier,
                             int index, float lo, float hi, float displayStep, int unit);
    float ToNormalized(float plain) const override;
    float FromNormalized(float normalized) const override;

private:
    float scale_, multiplier_, base_;
};

// A frequency between about 10 Hz and 0.495 of the sample rate on a square-law scale.
class ZELAUDIOFILTERS_EXPORT FrequencyParameterInfo : public DisplayParameterInfo {
public:
    FrequencyParameterInfo(const WString& name, const WString& unitsLabel, double sampleRate, int index, float lo,
                           float hi, float displayStep);
    float ToNormalized(float plain) const override;
    float FromNormalized(float normalized) const override;

private:
    double sampleRate_;
};

// plain = n * n * a + b
class ZELAUDIOFILTERS_EXPORT QuadraticParameterInfo : public DisplayParameterInfo {
public:
    QuadraticParameterInfo(const WString& name, const WString& unitsLabel, float a, float b, int index, float lo,
                           float hi, float displayStep);
    // Values below b map to 0; a zero factor maps everything to 0.
    float ToNormalized(float plain) const override;
    float FromNormalized(float normalized) const override;

private:
    float a_, b_;
};

}  // namespace zelaudiofilters
