#pragma once
// Parameter metadata: conversion between the normalised value (0..1) the host stores, the
// plain value the effect works in, and the display text.
#include <cstddef>

#include "zelcore/allocator.h"

namespace zelaudiofilterhost {

class AudioFilterParameterInfo {
public:
    // unit codes: 3 shows "On"/"Off", 6 whole numbers, the others decimals.
    AudioFilterParameterInfo(const zel::WString& name, const zel::WString& unitsLabel, int unit);
    virtual ~AudioFilterParameterInfo();

    virtual float ToNormalized(float plain) const;
    virtual float FromNormalized(float normalized) const;
    virtual bool CanRamp() const;
    virtual bool CanBeAutomated() const;
    virtual bool SupportsStringForArbitraryValues() const;
    virtual zel::WString GetParameterString(float normalized) const;
    virtual int GetStepCount() const;  // 0 for a continuous parameter
    virtual float GetLoBound() const;
    virtual float GetHiBound() const;
    virtual float GetDisplayStep() const;
    virtual bool SupportsDisplayValueToParameter() const;

    const zel::WString& GetName() const { return name_; }
    const zel::WString& GetUnitsLabel() const { return unitsLabel_; }
    int GetUnit() const { return unit_; }
    void SetExposed(bool exposed) { exposed_ = exposed; }
    bool IsExposed() const { return exposed_; }
    void SetIsPersisted(bool persisted) { persisted_ = persisted; }
    bool IsPersisted() const { return persisted_; }

private:
    zel::WString name_;
    zel::WString unitsLabel_;
    int unit_;
    bool exposed_ = true;
    bool persisted_ = true;
};

// Linear mapping between 0..1 and lo..hi.
class GenericParameterInfo : public AudioFilterParameterInfo {
public:
    GenericParameterInfo(const zel::WString& name, const zel::WString& unitsLabel, int unit, int index, float lo,
                         float hi, bool canBeAutomated, bool canRamp, std::size_t minWholeDigits,
                         std::size_t maxDecimals);

    float ToNormalized(float plain) const override;  // 0 when lo == hi
    float FromNormalized(float normalized) const override;
    bool CanRamp() const override { return canRamp_; }
    bool CanBeAutomated() const override { return canBeAutomated_; }
    zel::WString GetParameterString(float normalized) const override;
    float GetLoBound() const override { return lo_; }
    float GetHiBound() const override { return hi_; }
    // Main thread, while the effect is configured (a rate-dependent range).
    void SetLoBound(float lo) { lo_ = lo; }
    void SetHiBound(float hi) { hi_ = hi; }

    int GetIndex() const { return index_; }
    std::size_t GetMinWholeDigits() const { return minWholeDigits_; }
    std::size_t GetMaxDecimals() const { return maxDecimals_; }

private:
    int index_;
    float lo_, hi_;
    bool canBeAutomated_, canRamp_;
    std::size_t minWholeDigits_, maxDecimals_;
};

}  // namespace zelaudiofilterhost
