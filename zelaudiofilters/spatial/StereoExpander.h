#pragma once
// Stereo-only effect that pans the centre of the image and widens or narrows it, over
// dsp::StereoExpanderDSP. Its buses are fixed: one stereo input, one stereo output.
#include "zelaudiodsp/spatial/StereoExpanderDSP.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kStereoExpanderID;

class ZELAUDIOFILTERS_EXPORT StereoExpander : public MultiChannelAudioFilterBase {
public:
    static constexpr int kParameterCount = 2;
    struct Preset {
        const char* nameKey;
        float values[kParameterCount];  // normalized
    };
    static const Preset kFactoryPresets[7];

    StereoExpander();
    ~StereoExpander() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override { return kParameterCount; }
    void SetParameter(int index, float normalized) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    int GetNumFactoryPresets() override { return 7; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    // The buses stay one stereo input and one stereo output.
    void RequestBusConfiguration(const BusList&, const BusList&) override {}
    void RequestIOConfiguration(const LayoutList&, const LayoutList&) override {}
    bool LoadParams(const PresetData& preset) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    const dsp::StereoExpanderDSP& GetDSP() const { return dsp_; }

private:
    std::vector<std::shared_ptr<GenericParameterInfo>> infos_;
    int channels_ = 2;
    dsp::StereoExpanderDSP dsp_;
};

}  // namespace zelaudiofilters
