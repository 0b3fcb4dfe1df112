#pragma once
// The band pass and band reject filters: one second-order section with a centre frequency and
// a Q, the same coefficients on every channel.
#include <atomic>

#include "zelaudiofilters/channel/OrvaneSectionFilter.h"

namespace zelaudiofilters {

class ZELAUDIOFILTERS_EXPORT OrvaneBandFilter : public OrvaneSectionFilter {
public:
    enum class Kind { kPass, kReject };

    OrvaneBandFilter(const WString& id, const WString& title, Kind kind, const OrvaneAudioFilterPresets& presets);
    ~OrvaneBandFilter() override;

    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    int GetParameterCount() override;
    // Stores index 0 (frequency) or 1 (Q); every call then goes on to the host's SetParameter.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;

    struct Coefficients {
        float b0, a1, a2;
    };
    // The section for normalised frequency n and Q q.
    static Coefficients Design(float n, float q, Kind kind);

protected:
    void Update();

private:
    void ResetCache() override;
    void SetupParameterInfos() override;

    Kind kind_;
    float cachedFrequency_ = -1.0f;
    std::atomic<float> frequency_{0.25f};
    float cachedQ_ = -1.0f;
    std::atomic<float> q_{0.5f};
    Coefficients c_{0.0f, 0.0f, 0.0f};
};

}  // namespace zelaudiofilters
