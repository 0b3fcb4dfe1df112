#pragma once
// Spectrum meter: passes its input through unchanged and analyses the output with one spectrum
// analyser, which the user interface reads through SpectrumMeterMessage (GetSpectrumMeter).
// Six parameters set the analyser; four more describe the display and are only stored.
// Presets are 36-byte chunks without the shared signature.
#include <array>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"
#include "zelaudiofilters/framework/HXAudioFilterBase.h"

namespace zelaudiofilters::spectrummeter {

extern ZELAUDIOFILTERS_EXPORT const WString kSpectrumMeterID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kSpectrumMeterGuid;

class ZELAUDIOFILTERS_EXPORT SpectrumMeter : public HXAudioFilterBase {
public:
    struct Program {
        std::string name;
        std::uint32_t fftSize = 0, spectrumType = 0, fftWindow = 0, fftOverlap = 0, averageWindow = 0;
        bool flipChannelPhase = false;
        float peakHoldTime = 0.0f;
        bool showPeakHold = false, fill = false, logScale = false;
    };

    enum Parameter : int {
        kFFTSize, kSpectrumType, kWindowType, kOverlap, kWindowSize, kFlipChannelPhase,
        kPeakHoldTime, kShowPeakHold, kFill, kLogScale, kParameterCount
    };
    static constexpr std::uint32_t kChunkSize = 36;
    static constexpr std::uint32_t kPresetMagic = 0x448093;
    static const Program kFactoryPreset;

    SpectrumMeter();
    ~SpectrumMeter() override;

    void SetSampleRate(float rate) override;
    int GetMaxProcessingBlockSize() override { return 8192; }
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    float GetCurrentPresetVersion() override { return 1.0f; }
    int GetNumFactoryPresets() override { return 1; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    // Refuses a count other than 10, a version above 1 and a chunk shorter than 36 bytes,
    // applying nothing.
    bool LoadChunkData(const PresetData& data) override;
    bool SaveChunkData(PresetData& data) const override;
    bool ValidatePresetVersion(float version) override { return version <= 1.0f; }
    void OnNumberOfChannelsChanged(std::size_t count) override;
    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;
    virtual std::uint32_t GetPresetMagic() const { return kPresetMagic; }

    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> GetSpectrumMeter() const { return meter_; }
    bool GetMeterActive() const { return meterActive_; }
    void SetMeterActive(bool active) { meterActive_ = active; }
    void SetProgram(const Program& program);
    void SetDSPProgram(const Program& program);

private:
    void SetupParameterInfos();

    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> meter_;
    bool meterActive_ = false;
    std::atomic<float> peakHoldTime_{1000.0f};
    std::atomic<bool> showPeakHold_{false}, fill_{true}, logScale_{true};
    std::array<float, 8192> silence_{};  // read for planes the host does not give
};

}  // namespace zelaudiofilters::spectrummeter
