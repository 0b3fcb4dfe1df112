#pragma once
// The bass and treble filters: one shelving section around a fixed corner (200 Hz low shelf,
// 4000 Hz high shelf) with one parameter, the boost from -24 to +24 dB.
#include <atomic>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

class ZELAUDIOFILTERS_EXPORT OrvaneShelfFilter : public OrvaneAudioFilterBase {
public:
    enum class Kind { kBass, kTreble };

    OrvaneShelfFilter(const WString& id, const WString& title, Kind kind, const OrvaneAudioFilterPresets& presets);
    ~OrvaneShelfFilter() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool LoadParams(const PresetData& data) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    // c1 and c2 are the feedback coefficients with their sign folded in (the recursion adds
    // them).
    struct Coefficients {
        float b0, b1, b2, c1, c2;
    };
    // The section for boost n at rate fs. A rate that is not positive, or a boost so large that
    // the coefficients overflow, gives the identity section.
    static Coefficients Design(float n, float sampleRate, Kind kind);

protected:
    void Reset();
    void Update();

private:
    virtual void SetupParameterInfos();

    Kind kind_;
    dsp::AudioBuffer state_;  // per channel: x[n-1], x[n-2], y[n-1], y[n-2]
    float cachedBoost_ = -1.0f;
    std::atomic<float> boost_{0.5f};
    Coefficients c_{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::size_t channelCount_;
    zel::Vector<ParameterInfoPtr> infos_;
};

}  // namespace zelaudiofilters
