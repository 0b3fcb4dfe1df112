#pragma once
// Brick-wall limiter effect for up to 32 channels: the shell around the DSP library's
// look-ahead limiter, which holds the seven parameter values. Presets are parameter lists
// (version 2.0); a stored preset of five values, from before Decay to Ceiling and Limit True
// Peak existed, loads with both switched off.
#include "zelaudiodsp/HardLimit.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kHardLimiterGuid;
extern ZELAUDIOFILTERS_EXPORT const WString kHardLimiterID;
extern ZELAUDIOFILTERS_EXPORT const WString kHardLimiterIDLegacy;

class ZELAUDIOFILTERS_EXPORT HardLimiter : public MultiChannelAudioFilterBase {
public:
    static constexpr int kParameterCount = 7;
    static constexpr int kFactoryPresetCount = 10;

    HardLimiter();
    ~HardLimiter() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override { return kParameterCount; }
    // Any thread: the plain value goes straight to the limiter.
    void SetParameter(int index, float normalized) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    float GetCurrentPresetVersion() override { return 2.0f; }
    int GetNumFactoryPresets() override { return kFactoryPresetCount; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    int GetInitialDelay() override { return limiter_.GetLatency(); }
    void StartLoadingSettings() override;
    bool ValidatePresetVersion(float version) override;
    bool ValidateParamCount(std::size_t count) override { return count == 5 || count == 7; }
    void OnNumberOfChannelsChanged(std::size_t count) override;

    bool IsLimiting() const { return limiter_.IsLimiting(); }

private:
    void SetupParameterInfos();

    zel::Vector<ParameterInfoPtr> infos_;
    std::size_t channelCount_;
    dsp::HardLimit limiter_;
    ProcessorPlanes planes_;
};

}  // namespace zelaudiofilters
