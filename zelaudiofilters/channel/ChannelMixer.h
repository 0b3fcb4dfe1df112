#pragma once
// Routes up to eight input channels to up to eight output channels through an 8 x 8 matrix of
// gains from -100 % to +100 %. Parameter 0 shows the channel count (read only); parameter
// 8 (o - 1) + i is the gain from input i to output o (1-based). The gains live in the DSP
// mixer only.
#include "zelaudiodsp/ChannelMixer.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kChannelMixerID;

class ZELAUDIOFILTERS_EXPORT ChannelMixer : public MultiChannelAudioFilterBase {
public:
    static constexpr int kParameterCount = 65;
    static constexpr int kPresetCount = 25;

    ChannelMixer();
    ~ChannelMixer() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    int GetNumFactoryPresets() override;
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    // One layout each side, each cut to its first eight channels, then the base's rules.
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    // The 65 normalised values of a factory preset row (empty outside 0..24).
    static zel::Vector<float> GetFactoryPresetValues(int index);

private:
    void SetupParameterInfos();

    dsp::ChannelMixer mixer_;
};

}  // namespace zelaudiofilters
