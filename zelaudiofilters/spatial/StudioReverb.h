#pragma once
// Algorithmic studio reverb for up to 32 channels: the shell around the DSP library's
// feedback-delay-network reverb, which holds the parameter values. Twelve processor
// parameters (ranges from the processor), a read-only status and the channel count; fifteen
// factory presets as parameter lists.
//
// Threads: parameter changes go straight to the processor from whichever host thread makes
// them (the processor holds them in atomics and applies them at the start of a block).
#include <cstddef>

#include "zelaudiodsp/reverb/StudioVerb.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kStudioReverbID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kStudioReverbGuid;

class ZELAUDIOFILTERS_EXPORT StudioReverb : public MultiChannelAudioFilterBase {
public:
    enum Parameter : int {
        kLowCut,
        kHighCut,
        kRoom,
        kWidth,
        kDiffusion,
        kDamping,
        kDecay,
        kEarlyReflections,
        kEarlyReflectionsDelay,
        kDry,
        kWet,
        kIsProcessing,
        kChannels,
        kParameterCount
    };
    static constexpr int kFactoryPresetCount = 15;

    StudioReverb();
    ~StudioReverb() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override { return kParameterCount; }
    void SetParameter(int index, float normalized) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    int GetNumFactoryPresets() override { return kFactoryPresetCount; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    bool ArePresetsSafeForPlayback() override { return false; }
    int GetInitialDelay() override { return reverb_.GetLatency(); }
    void OnNumberOfChannelsChanged(std::size_t count) override;

    const dsp::StudioVerb& GetProcessor() const { return reverb_; }

private:
    void SetupParameterInfos();
    static bool IsIndex(int index) { return index >= 0 && index < kParameterCount; }

    zel::Vector<ParameterInfoPtr> infos_;
    std::size_t channelCount_;
    dsp::StudioVerb reverb_;
    ProcessorPlanes planes_;
};

}  // namespace zelaudiofilters
