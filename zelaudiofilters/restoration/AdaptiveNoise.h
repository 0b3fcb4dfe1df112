#pragma once
// Adaptive noise reduction: one SingleChannelAdaptiveNoise per channel, nine parameters mapped
// onto the processor's ids with their ranges taken from the processor, the FFT size passed in
// samples, a read-only processing status and four factory presets.
//
// Threads: parameter changes go straight to the processors from whichever host thread makes
// them (the processors hold their settings in atomics).
#include <array>
#include <cstddef>

#include "zelaudiodsp/restoration/SingleChannelAdaptiveNoise.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/MultithreadedComponentBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kAdaptiveNoiseReductionID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kAdaptiveNoiseGuid;

class ZELAUDIOFILTERS_EXPORT AdaptiveNoise : public MultithreadedComponentBase<dsp::SingleChannelAdaptiveNoise> {
public:
    enum Parameter : int {
        kReduceNoiseBy,
        kNoisiness,
        kFineTuneNoiseFloor,
        kSignalThreshold,
        kSpectralDecayRate,
        kBroadbandPreservation,
        kFFTSize,
        kHighQualityMode,
        kIsProcessing,
        kParameterCount
    };
    // FFT sizes cross the host interface divided by this.
    static constexpr float kFFTSizeScale = 65536.0f;

    AdaptiveNoise();
    ~AdaptiveNoise() override;

    static int GetDSPParameterID(int index);

    int GetParameterCount() override { return kParameterCount; }
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    int GetNumFactoryPresets() override;
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    bool ArePresetsSafeForPlayback() override { return false; }
    void OnNumberOfChannelsChanged(std::size_t n) override;

    const dsp::SingleChannelAdaptiveNoise& GetProcessor(std::size_t channel) { return GetComponent(channel); }

private:
    void SetupParameterInfos();
    static bool IsIndex(int index) { return index >= 0 && index < kParameterCount; }

    zel::Vector<ParameterInfoPtr> infos_;
    std::size_t channelCount_;
};

}  // namespace zelaudiofilters
