#pragma once
// Turns a first-order ambisonic B-format sound field by yaw ("Pan"), pitch ("Tilt") and roll,
// over dsp::ambi::AmbisonicsPanner. Presets are a 28-byte chunk of its own: signature, count 3,
// version 1 and the three angles in degrees.
#include <atomic>
#include <memory>
#include <string>

#include "zelaudiodsp/ambi/AmbisonicsPanner.h"
#include "zelaudiofilters/framework/HXAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kAmbisonicsPannerID;

namespace ambisonics::panner {

inline constexpr std::uint64_t kAmbiChunkSignature = 0x5F610D460B5724FFull;

class ZELAUDIOFILTERS_EXPORT AmbiPanner : public HXAudioFilterBase {
public:
    struct Program {
        std::string name;
        float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;  // degrees, -180 .. 180
    };
    static const Program kFactoryPresets[1];

    AmbiPanner();
    ~AmbiPanner() override;

    void SetSampleRate(float rate) override;
    void SetBlockSize(int frames) override;
    int GetMaxProcessingBlockSize() override { return 8192; }
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    float GetCurrentPresetVersion() override { return 1.0f; }
    bool ValidatePresetVersion(float version) override { return 1.0f >= version; }
    int GetNumFactoryPresets() override { return 1; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    bool LoadChunkData(const PresetData& data) override;
    bool SaveChunkData(PresetData& data) const override;
    int GetInitialDelay() override { return dsp_ ? dsp_->GetSystemDelay() : 0; }
    // Always one B-format input and one B-format output bus.
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;

    void SetDSPParameter(int index, float degrees) override;
    float GetDSPParameter(int index) override;

    void SetProgram(const Program& program);
    void SetDSPProgram(const Program& program);
    dsp::ambi::EulerAngle GetHeadOrientation() const;

private:
    void SetupParameterInfos();
    void ResetPanner();

    std::unique_ptr<dsp::ambi::AmbisonicsPanner> dsp_;
    // The processing side's orientation, normalised: (degrees + 180) / 360.
    std::atomic<float> yaw_{0.5f}, pitch_{0.5f}, roll_{0.5f};
};

}  // namespace ambisonics::panner
}  // namespace zelaudiofilters
