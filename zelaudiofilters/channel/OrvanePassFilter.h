#pragma once
// The high pass and low pass filters: two identical Butterworth sections in series (fourth
// order, 24 dB per octave) with a cutoff frequency only.
#include <atomic>

#include "zelaudiofilters/channel/OrvaneSectionFilter.h"

namespace zelaudiofilters {

class ZELAUDIOFILTERS_EXPORT OrvanePassFilter : public OrvaneSectionFilter {
public:
    enum class Kind { kHighPass, kLowPass };

    OrvanePassFilter(const WString& id, const WString& title, Kind kind, const OrvaneAudioFilterPresets& presets);
    ~OrvanePassFilter() override;

    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    int GetParameterCount() override;
    // Stores index 0 and passes it on to the host; other indices are ignored.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;

    // k3 = b0/a0, k2 = -a1/a0, k1 = a2/a0 of each section.
    struct Coefficients {
        float k1, k2, k3;
    };
    static Coefficients Design(float n, Kind kind);

protected:
    void Update();

private:
    void ResetCache() override;
    void SetupParameterInfos() override;

    Kind kind_;
    float cachedFrequency_ = -1.0f;
    std::atomic<float> frequency_{0.25f};
    Coefficients c_{0.0f, 0.0f, 0.0f};
};

}  // namespace zelaudiofilters
