#pragma once
// Per-channel gain in decibels for up to 32 channels. Every change glides linearly from the
// current gain to the new one over 10 ms; linked sliders make every channel follow the gain
// changed last.
//
// Threads: SetParameter may run on the main thread while Process runs on the processing
// thread; the values it writes are atomics that Process reads when a block starts.
#include <array>
#include <atomic>

#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kAmplifyID;

class ZELAUDIOFILTERS_EXPORT Amplify : public MultiChannelAudioFilterBase {
public:
    static constexpr std::size_t kMaxChannels = 32;
    static constexpr int kParameterCount = 35;
    static constexpr int kLinkSlidersIndex = 1;
    static constexpr int kFirstGainIndex = 2;
    static constexpr int kLinkKeyframesIndex = 34;

    Amplify();
    ~Amplify() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    // Gains jump to their targets: no ramp after a resume.
    void Resume() override;
    int GetParameterCount() override;
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    void SetParameterIsAutomated(int index, bool automated) override;
    int GetNumFactoryPresets() override;
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    bool LoadSettings(const PresetData& data) override;
    void BeginEditing(int index) override;
    void EndEditing(int index) override;
    void StartLoadingSettings() override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    // The normalised gain the slider of a channel shows (the edited channel's when linked).
    float GetUIAmpParameter(int channel);
    float GetAmpParameter(int index);

    // Samples per ramp at a rate: max(1, trunc(0.01 * rate + 0.5)).
    static int RampLengthFor(float rate);

private:
    void SetupParameterInfos();
    float TargetGain(std::size_t channel) const;
    void SetUpRamps();

    zel::Vector<ParameterInfoPtr> infos_;
    std::array<std::atomic<float>, kMaxChannels> gains_;  // dB
    struct Ramp {
        float current = 1.0f;
        float increment = 0.0f;
    };
    std::array<Ramp, kMaxChannels> ramps_{};
    std::array<float, kMaxChannels> targets_{};
    float rampTime_ = 0.01f;
    std::atomic<int> rampLength_{1};
    int rampRemaining_ = 0;
    std::atomic<bool> dirty_{true};
    std::atomic<bool> linkSliders_{true};
    std::atomic<bool> linkKeyframes_{false};
    std::atomic<std::size_t> channelCount_;
    std::atomic<int> editedChannel_{-1};
};

}  // namespace zelaudiofilters
