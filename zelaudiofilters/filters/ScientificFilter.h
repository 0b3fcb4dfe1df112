#pragma once
// The scientific filter: a shell over the classic filter designer (Butterworth, Chebyshev I
// and II, elliptic; low, high, band pass and band stop). Its thirteen parameters are the
// designer's, with its ranges; writes go straight to the designer from the calling thread.
// While the host loads settings the values are only recorded, and all of them reach the
// designer when loading finishes (the original sample rate last). Analysis queries answer the
// current design's response for the user interface's display; a spectrum analyser watches the
// output while the meter is active. Presets are parameter lists.
#include <array>
#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <vector>

#include "zelaudiodsp/scientificfilter/ScientificFilterDSP.h"
#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kScientificFilterID;

namespace scientificfilter {

class ZELAUDIOFILTERS_EXPORT ScientificFilter : public MultiChannelAudioFilterBase {
public:
    static constexpr int kParameterCount = 13;
    static constexpr int kPresetCount = 8;
    struct Preset {
        const char* nameKey;
        float values[kParameterCount];  // normalized
    };
    static const Preset kFactoryPresets[kPresetCount];

    ScientificFilter();
    ~ScientificFilter() override;

    void SetSampleRate(float rate) override;
    // Processing thread.
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override { return kParameterCount; }
    // Indices of 13 and above only redesign; negative ones are ignored.
    void SetParameter(int index, float normalized) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    int GetNumFactoryPresets() override { return kPresetCount; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    int GetInitialDelay() override { return 0; }
    // Loads inside the loading bracket, so that all stored values reach the designer together.
    bool LoadSettings(const PresetData& data) override;
    void StartLoadingSettings() override;
    void FinishLoadingSettings(bool success) override;
    bool LoadParams(const PresetData& preset) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    // Main thread: the response at a frequency (Hz): magnitude (linear), phase (radians),
    // group delay (samples).
    void GetAnalysisData(float frequency, double& magnitude, double& phase, double& groupDelay);
    // points values from lo up to (not including) hi on a logarithmic axis: magnitude in dB
    // (-48 for a magnitude of 0), phase and group delay. With lo below 1e-15 the sweep starts
    // at hi / 1024 and spans ten decades.
    void GetFrequencyCurveData(int points, float lo, float hi, std::vector<float>& magnitudeDb,
                               std::vector<float>& phase, std::vector<float>& groupDelay);
    double QueryActualRipple() { return filter_.QueryActualRipple(); }
    double QueryOrderValues() { return filter_.QueryOrderValues(); }
    bool PresetIsUpdating() const { return presetIsUpdating_; }

    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> GetSpectrumMeter() const { return meter_; }
    bool GetMeterActive() const { return meterActive_.load(std::memory_order_relaxed); }
    void SetMeterActive(bool active) { meterActive_.store(active, std::memory_order_relaxed); }

    const dsp::scientificfilter::ScientificFilterDSP& GetFilter() const { return filter_; }

private:
    static bool IsValidIndex(int index) { return index >= 0 && index < kParameterCount; }
    std::atomic<float>& Loaded(int index) { return loadedValues_[static_cast<std::size_t>(index)]; }

    std::vector<std::shared_ptr<GenericParameterInfo>> parameterInfos_;
    dsp::scientificfilter::ScientificFilterDSP filter_;
    bool presetIsUpdating_ = false;
    // Written by loads on the main thread and by automation on the processing thread.
    std::array<std::atomic<float>, kParameterCount> loadedValues_{};
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> meter_;
    std::atomic<bool> meterActive_{false};
};

}  // namespace scientificfilter
}  // namespace zelaudiofilters
