#pragma once
// Convolution Reverb: the stereo impulse reverb. Eight parameters (mix, room size, low and
// high damping, pre-delay, width, gain, impulse), fifteen factory programs, and chunk presets
// that carry the path of a custom impulse file.
#include <array>
#include <cstdint>
#include <string>

#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/spatial/ConvolutionEffect.h"

namespace zelaudiofilters::convolutionreverb {

struct ConvolutionReverbProgram {
    std::string nameKey;
    float mix = 0.0f, roomSize = 0.0f, dampingLF = 0.0f, dampingHF = 0.0f, preDelay = 0.0f, width = 0.0f,
          gain = 0.0f;
    std::uint32_t impulse = 0;
    WString customPath;
};

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kConvolutionReverbGuid;

class ZELAUDIOFILTERS_EXPORT ConvolutionReverb : public ConvolutionEffect<ConvolutionReverb, ConvolutionReverbProgram> {
public:
    enum Parameter : int { kMix, kRoomSize, kDampingLF, kDampingHF, kPreDelay, kWidth, kGain, kImpulse, kParameterCount };
    static constexpr int kImpulseParameter = kImpulse;

    static const Program kFactoryPresets[15];
    static constexpr std::array<ProgramField<Program>, kParameterCount> kProgramFields = {
        Field(kMix, &Program::mix),
        Field(kRoomSize, &Program::roomSize),
        Field(kDampingLF, &Program::dampingLF),
        Field(kDampingHF, &Program::dampingHF),
        Field(kPreDelay, &Program::preDelay),
        Field(kWidth, &Program::width),
        Field(kGain, &Program::gain),
        Field(kImpulse, &Program::impulse)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kConvolutionReverb;

    ConvolutionReverb();
    ~ConvolutionReverb() override;

    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    // Older presets hold the path as 8-bit text.
    static WString DecodeLegacyPath(const char* text, std::size_t length);

private:
    void SetupParameterInfos();
};

}  // namespace zelaudiofilters::convolutionreverb
