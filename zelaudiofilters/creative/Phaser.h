#pragma once
// Phaser: nine parameters on one phaser processor; Mix drives its dry and wet parts, Intensity
// its pole radius. 18 factory programs, chunk presets, and a legacy reader that moves the
// stage count of older presets up by one.
#include <array>
#include <cstdint>
#include <string>

#include "zelaudiodsp/complexphaser/ComplexPhaser.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"
#include "zelaudiofilters/framework/Export.h"

namespace zelaudiofilters::phaser {

struct PhaserProgram {
    std::string nameKey;
    std::uint32_t stages = 0;
    float intensity = 0.0f, depth = 0.0f, modRate = 0.0f, phaseDifference = 0.0f, upperFreq = 0.0f,
          feedback = 0.0f, mix = 0.0f, gain = 0.0f;
};

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kPhaserGuid;

class ZELAUDIOFILTERS_EXPORT Phaser : public HXEffect<Phaser, PhaserProgram> {
public:
    enum Parameter : int {
        kGain,
        kMix,
        kFeedback,
        kPhaseDifference,
        kUpperFreq,
        kIntensity,
        kDepth,
        kModRate,
        kStages,
        kParameterCount
    };

    static const Program kFactoryPresets[18];
    static constexpr std::array<ProgramField<Program>, kParameterCount> kProgramFields = {
        Field(kGain, &Program::gain),
        Field(kMix, &Program::mix),
        Field(kFeedback, &Program::feedback),
        Field(kPhaseDifference, &Program::phaseDifference),
        Field(kUpperFreq, &Program::upperFreq),
        Field(kIntensity, &Program::intensity),
        Field(kDepth, &Program::depth),
        Field(kModRate, &Program::modRate),
        Field(kStages, &Program::stages)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kPhaser;

    Phaser();
    ~Phaser() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    const dsp::complexphaser::ComplexPhaser& GetProcessor() const { return *dsp_; }

protected:
    // Older presets counted stages from 0: a stored value below 6 is one less than today's.
    bool DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset) override;

private:
    void SetupParameterInfos();

    dsp::complexphaser::ComplexPhaserPtr dsp_;
};

}  // namespace zelaudiofilters::phaser
