#pragma once
// Broadband compressor effect over the DSP library's single-band compressor engine: six
// parameters, seventeen factory programs, chunk presets (code 0x01) with a legacy reader, and
// the gain-reduction and level getters behind the meter messages. One class serves two
// registrations, the plain and the tube-modeled compressor, which differ only in IDs, title
// and legacy chunk magic.
#include <array>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/dynamics/SingleBandCompressorDSP.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kSingleBandCompressorGuid;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kTubeModeledCompressorGuid;

struct SingleBandCompressorProgram {
    std::string nameKey;
    bool autoMakeupGain = false;
    float gain = 0.0f;       // dB
    float threshold = 0.0f;  // dB
    float ratio = 1.0f;
    float attack = 10.0f;    // ms
    float release = 100.0f;  // ms
};

class ZELAUDIOFILTERS_EXPORT SingleBandCompressor : public HXEffect<SingleBandCompressor, SingleBandCompressorProgram> {
public:
    static constexpr std::uint32_t kPlainMagic = 0x44801B;
    static constexpr std::uint32_t kTubeModeledMagic = 0x5920CB;

    static const Program kFactoryPresets[17];
    static constexpr std::array<ProgramField<Program>, 6> kProgramFields = {
        Field(0, &Program::gain),   Field(1, &Program::threshold), Field(2, &Program::ratio),
        Field(3, &Program::attack), Field(4, &Program::release),   Field(5, &Program::autoMakeupGain)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kSingleBandCompressor;

    explicit SingleBandCompressor(bool tubeModeled);
    ~SingleBandCompressor() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    int GetInitialDelay() override;
    bool LoadChunkData(const PresetData& data) override;
    bool SaveChunkData(PresetData& data) const override;
    void OnNumberOfChannelsChanged(std::size_t count) override;
    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    // Each value through DoSetParameter, in index order (no program message).
    void SetProgram(const Program& program);
    void SetDSPProgram(const Program& program);

    // Processing thread (the meter messages' process halves).
    float GetGainReduction() const { return engine_->GetGainReduction(); }
    void GetLevels(zel::Vector<float>& levels) { engine_->GetLevels(levels); }

protected:
    // Five f32 (gain, threshold, ratio, attack, release) and one byte (auto make-up gain).
    bool DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset) override;
    std::uint32_t GetPresetMagic() const override { return magic_; }

    const dsp::dynamics::SingleBandCompressorDSP& Engine() const { return *engine_; }

private:
    void SetupParameterInfos();

    boost::intrusive_ptr<dsp::dynamics::SingleBandCompressorDSP> engine_;
    std::uint32_t magic_;
    ProcessorPlanes planes_;
};

}  // namespace zelaudiofilters
