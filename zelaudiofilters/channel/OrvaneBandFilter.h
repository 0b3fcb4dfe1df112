#pragma once
// The band pass and band reject filters: one second-order section with a centre frequency and
// a Q, the same coefficients on every channel.
#include <atomic>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

class ZELAUDIOFILTERS_EXPORT OrvaneBandFilter : public OrvaneAudioFilterBase {
public:
    enum class Kind { kPass, kReject };

    OrvaneBandFilter(const WString& id, const WString& title, Kind kind, const OrvaneAudioFilterPresets& presets);
    ~OrvaneBandFilter() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    // Stores index 0 (frequency) or 1 (Q); every call then goes on to the host's SetParameter.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    // Empty until the first SetSampleRate with a new rate has built the infos.
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool LoadParams(const PresetData& data) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    struct Coefficients {
        float b0, a1, a2;
    };
    // The section for normalised frequency n and Q q.
    static Coefficients Design(float n, float q, Kind kind);

protected:
    void Reset();
    void Update();

private:
    virtual void SetupParameterInfos();

    Kind kind_;
    dsp::AudioBuffer state_;  // per channel: x[n-1], x[n-2], y[n-1], y[n-2]
    float cachedFrequency_ = -1.0f;
    std::atomic<float> frequency_{0.25f};
    float cachedQ_ = -1.0f;
    std::atomic<float> q_{0.5f};
    Coefficients c_{0.0f, 0.0f, 0.0f};
    std::size_t channelCount_;
    zel::Vector<ParameterInfoPtr> infos_;
};

}  // namespace zelaudiofilters
