#pragma once
// The high pass and low pass filters: two identical Butterworth sections in series (fourth
// order, 24 dB per octave) with a cutoff frequency only.
#include <atomic>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

class ZELAUDIOFILTERS_EXPORT OrvanePassFilter : public OrvaneAudioFilterBase {
public:
    enum class Kind { kHighPass, kLowPass };

    OrvanePassFilter(const WString& id, const WString& title, Kind kind, const OrvaneAudioFilterPresets& presets);
    ~OrvanePassFilter() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    // Stores index 0 and passes it on to the host; other indices are ignored.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool LoadParams(const PresetData& data) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    // k3 = b0/a0, k2 = -a1/a0, k1 = a2/a0 of each section.
    struct Coefficients {
        float k1, k2, k3;
    };
    static Coefficients Design(float n, Kind kind);

protected:
    void Reset();
    void Update();

private:
    virtual void SetupParameterInfos();

    Kind kind_;
    dsp::AudioBuffer state_;  // per channel: x[n-1], x[n-2], y[n-1], y[n-2], z[n-1], z[n-2]
    float cachedFrequency_ = -1.0f;
    std::atomic<float> frequency_{0.25f};
    Coefficients c_{0.0f, 0.0f, 0.0f};
    std::size_t channelCount_;
    zel::Vector<ParameterInfoPtr> infos_;
};

}  // namespace zelaudiofilters
