#pragma once
// Surround Reverb: the 5.1 impulse reverb. Fourteen parameters (centre and LFE sends, room
// size, dampings, pre-delay, front and surround widths, centre wet level, balances, mix,
// gain, impulse), twenty factory programs, chunk presets with the custom impulse path, and the
// per-channel input and output levels for the user interface.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/spatial/ConvolutionEffect.h"

namespace zelaudiofilters::surroundreverb {

struct SurroundReverbProgram {
    std::string nameKey;
    float centerInputGain = 0.0f, lfeInputGain = 0.0f, roomSize = 0.0f, dampingLF = 0.0f, dampingHF = 0.0f,
          preDelay = 0.0f, frontWidth = 0.0f, surroundWidth = 0.0f, centerWetLevel = 0.0f, leftRightBalance = 0.0f,
          frontBackBalance = 0.0f, mix = 0.0f, gain = 0.0f;
    std::uint32_t impulse = 0;
    WString customPath;
};

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kSurroundReverbGuid;

class ZELAUDIOFILTERS_EXPORT SurroundReverb
    : public convolutionreverb::ConvolutionEffect<SurroundReverb, SurroundReverbProgram> {
public:
    enum Parameter : int {
        kCenterInputGain,
        kLFEInputGain,
        kRoomSize,
        kDampingLF,
        kDampingHF,
        kPreDelay,
        kFrontWidth,
        kSurroundWidth,
        kCenterWetLevel,
        kLeftRightBalance,
        kFrontBackBalance,
        kMix,
        kGain,
        kImpulse,
        kParameterCount
    };
    static constexpr int kImpulseParameter = kImpulse;
    static constexpr std::size_t kMaxChannels = 6;

    static const Program kFactoryPresets[20];
    static constexpr std::array<ProgramField<Program>, kParameterCount> kProgramFields = {
        Field(kCenterInputGain, &Program::centerInputGain),
        Field(kLFEInputGain, &Program::lfeInputGain),
        Field(kRoomSize, &Program::roomSize),
        Field(kDampingLF, &Program::dampingLF),
        Field(kDampingHF, &Program::dampingHF),
        Field(kPreDelay, &Program::preDelay),
        Field(kFrontWidth, &Program::frontWidth),
        Field(kSurroundWidth, &Program::surroundWidth),
        Field(kCenterWetLevel, &Program::centerWetLevel),
        Field(kLeftRightBalance, &Program::leftRightBalance),
        Field(kFrontBackBalance, &Program::frontBackBalance),
        Field(kMix, &Program::mix),
        Field(kGain, &Program::gain),
        Field(kImpulse, &Program::impulse)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kSurroundReverb;

    SurroundReverb();
    ~SurroundReverb() override;

    // Up to six channels, unlike the two of the impulse base: the plain multichannel rules.
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;

    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    // With exactly six entries and while running: zeroed, then one reading per channel.
    void GetInputLevels(std::vector<float>& levels) const;
    void GetOutputLevels(std::vector<float>& levels) const;

    // Older presets hold the path as UTF-8.
    static WString DecodeLegacyPath(const char* text, std::size_t length);

private:
    void SetupParameterInfos();
};

}  // namespace zelaudiofilters::surroundreverb
