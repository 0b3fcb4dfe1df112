#pragma once
// The bass and treble filters: one shelving section around a fixed corner (200 Hz low shelf,
// 4000 Hz high shelf) with one parameter, the boost from -24 to +24 dB.
#include <atomic>

#include "zelaudiofilters/channel/OrvaneSectionFilter.h"

namespace zelaudiofilters {

class ZELAUDIOFILTERS_EXPORT OrvaneShelfFilter : public OrvaneSectionFilter {
public:
    enum class Kind { kBass, kTreble };

    OrvaneShelfFilter(const WString& id, const WString& title, Kind kind, const OrvaneAudioFilterPresets& presets);
    ~OrvaneShelfFilter() override;

    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    int GetParameterCount() override;
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;

    // c1 and c2 are the feedback coefficients with their sign folded in (the recursion adds
    // them).
    struct Coefficients {
        float b0, b1, b2, c1, c2;
    };
    // The section for boost n at rate fs. A rate that is not positive, or a boost so large that
    // the coefficients overflow, gives the identity section.
    static Coefficients Design(float n, float sampleRate, Kind kind);

protected:
    void Update();

private:
    void ResetCache() override;
    void SetupParameterInfos() override;

    Kind kind_;
    float cachedBoost_ = -1.0f;
    std::atomic<float> boost_{0.5f};
    Coefficients c_{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
};

}  // namespace zelaudiofilters
