#pragma once
// Automatic click removal: one SingleChannelAutoClickRemover per channel, four parameters
// passed by index to every channel's processor (threshold, complexity, status and a reset
// button) with their ranges taken from the processor, and four factory presets.
//
// Threads: parameter changes go straight to the processors from whichever host thread makes
// them (the processors hold their settings in atomics).
#include <cstddef>

#include "zelaudiodsp/restoration/SingleChannelAutoClickRemover.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/MultithreadedComponentBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kAutoClickRemoverID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kAutoClickRemoverGuid;

class ZELAUDIOFILTERS_EXPORT AutoClickRemover : public MultithreadedComponentBase<dsp::SingleChannelAutoClickRemover> {
public:
    enum Parameter : int { kThreshold, kComplexity, kIsProcessing, kReset, kParameterCount };

    AutoClickRemover();
    ~AutoClickRemover() override;

    int GetParameterCount() override { return kParameterCount; }
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    int GetNumFactoryPresets() override;
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    void OnNumberOfChannelsChanged(std::size_t n) override;

    const dsp::SingleChannelAutoClickRemover& GetProcessor(std::size_t channel) { return GetComponent(channel); }

private:
    void SetupParameterInfos();
    static bool IsIndex(int index) { return index >= 0 && index < kParameterCount; }

    zel::Vector<ParameterInfoPtr> infos_;
    std::size_t channelCount_;
};

}  // namespace zelaudiofilters
