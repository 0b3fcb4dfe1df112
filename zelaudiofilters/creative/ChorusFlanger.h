#pragma once
// Chorus/Flanger: two processors, a chorus and a flanger, both receiving every change; Mode
// only picks the one that processes. The effect keeps the values as set, before they are
// scaled for the processors, and answers those.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "zelaudiodsp/chorusflanger/ChorusFlangerDevice.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"
#include "zelaudiofilters/framework/Export.h"

namespace zelaudiofilters::chorusflanger {

struct ChorusFlangerProgram {
    std::string nameKey;
    std::uint32_t mode = 0;
    float speed = 0.0f, width = 0.0f, intensity = 0.0f, transience = 0.0f;
};

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kChorusFlangerGuid;

class ZELAUDIOFILTERS_EXPORT ChorusFlanger : public HXEffect<ChorusFlanger, ChorusFlangerProgram> {
public:
    enum Parameter : int { kSpeed, kWidth, kIntensity, kTransience, kMode, kParameterCount };

    static const Program kFactoryPresets[12];
    static constexpr std::array<ProgramField<Program>, kParameterCount> kProgramFields = {
        Field(kSpeed, &Program::speed), Field(kWidth, &Program::width), Field(kIntensity, &Program::intensity),
        Field(kTransience, &Program::transience), Field(kMode, &Program::mode)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kChorusFlanger;

    ChorusFlanger();
    ~ChorusFlanger() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    // For callers outside the library: each does what SetDSPParameter does for its value, at
    // once, without a message and without touching the UI values.
    void SetSpeed(float hz);
    void SetWidth(float percent);
    void SetIntensity(float percent);
    void SetTransientEnhancement(float percent);
    void SetMode(unsigned mode);

    const dsp::chorusflanger::ChorusFlangerDevice& GetDevice(int index) const { return index == 0 ? *chorus_ : *flanger_; }

private:
    void SetupParameterInfos();

    dsp::chorusflanger::ChorusFlangerDevicePtr chorus_, flanger_;
    std::atomic<float> speed_{0.0f}, width_{0.0f}, intensity_{0.0f}, transience_{0.0f};
    std::atomic<unsigned> mode_{0};
};

}  // namespace zelaudiofilters::chorusflanger
