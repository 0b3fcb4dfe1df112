#pragma once
// Analog Delay: a feedback delay with tape, tape/tube and analog colouring, seven parameters
// in plain units mapped one to one onto its processor, 21 factory programs, chunk presets.
#include <array>
#include <cstdint>
#include <string>

#include "zelaudiodsp/analogdelay/AnalogDelayDSP.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"
#include "zelaudiofilters/framework/Export.h"

namespace zelaudiofilters::analogdelay {

// Members in the order the program record has them: Mode first, although it is the last
// parameter.
struct AnalogDelayProgram {
    std::string nameKey;
    std::uint32_t mode = 0;
    float dryOut = 0.0f, wetOut = 0.0f, delay = 0.0f, feedback = 0.0f, trash = 0.0f, spread = 0.0f;
};

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kAnalogDelayGuid;

class ZELAUDIOFILTERS_EXPORT AnalogDelay : public HXEffect<AnalogDelay, AnalogDelayProgram> {
public:
    enum Parameter : int { kDryOut, kWetOut, kDelay, kFeedback, kTrash, kSpread, kMode, kParameterCount };

    static const Program kFactoryPresets[21];
    static constexpr std::array<ProgramField<Program>, kParameterCount> kProgramFields = {
        Field(kDryOut, &Program::dryOut),  Field(kWetOut, &Program::wetOut), Field(kDelay, &Program::delay),
        Field(kFeedback, &Program::feedback), Field(kTrash, &Program::trash),  Field(kSpread, &Program::spread),
        Field(kMode, &Program::mode)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kAnalogDelay;

    AnalogDelay();
    ~AnalogDelay() override;

    void SetSampleRate(float rate) override;
    void SetBlockSize(int frames) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    const dsp::analogdelay::AnalogDelayDSP& GetProcessor() const { return *dsp_; }

private:
    void SetupParameterInfos();

    dsp::analogdelay::AnalogDelayDSPPtr dsp_;
};

}  // namespace zelaudiofilters::analogdelay
