#pragma once
// The simple one-band parametric equaliser: one peaking section with a centre frequency, a Q
// and a boost or cut, the same coefficients on every channel.
#include <atomic>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

// The ID keeps the spelling older projects stored it under.
extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioParametricEQID;

namespace audioparametriceq {

class ZELAUDIOFILTERS_EXPORT AudioParametricEQ : public OrvaneAudioFilterBase {
public:
    AudioParametricEQ();
    ~AudioParametricEQ() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    // Stores centre, Q or boost; nothing goes on to the host.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool LoadParams(const PresetData& data) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    // Already divided by a0; b1 serves as the feedback coefficient of y[n-1] too, and a2 is
    // negated so that the recursion adds it.
    struct Coefficients {
        float b0, b1, b2, a2;
    };
    // Overflowing coefficients (an extreme boost) give the identity section.
    static Coefficients Design(float centre, float q, float boost);

protected:
    void Reset();
    void Update();

private:
    virtual void SetupParameterInfos();

    dsp::AudioBuffer state_;  // per channel: x[n-1], x[n-2], y[n-1], y[n-2]
    float cachedCentre_ = -1.0f;
    std::atomic<float> centre_{0.25f};
    float cachedQ_ = -1.0f;
    std::atomic<float> q_{0.5f};
    float cachedBoost_ = 0.0f;
    std::atomic<float> boost_{0.5f};
    Coefficients c_{1.0f, 0.0f, 0.0f, 0.0f};
    std::size_t channelCount_;
    zel::Vector<ParameterInfoPtr> infos_;
};

}  // namespace audioparametriceq
}  // namespace zelaudiofilters
