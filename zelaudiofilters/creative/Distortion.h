#pragma once
// Distortion: a curve distortion around the library's wave shaper. The user draws two lists of
// control points (positive and negative samples) on a decibel grid; programs carry the curves
// with the seven parameters. Main-thread edits send the whole state as one message, and new
// curves travel as tables computed on the main thread; the processing thread only copies them.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "zelaudiofilters/framework/HXEffectPattern.h"
#include "zelaudiofilters/creative/WaveShaper.h"
#include "zelaudiofilters/framework/EffectIDs.h"
#include "zelaudiofilters/framework/Export.h"

namespace zelaudiofilters::distortion {

struct DistortionProgram {
    std::string nameKey;
    // (x, y) pairs on the shaper's grid, without terminator.
    zel::Vector<float> positivePoints;
    zel::Vector<float> negativePoints;
    float positiveSmoothing = 0.0f;
    float negativeSmoothing = 0.0f;
    float timeSmoothing = 0.0f;
    float decibelRange = -60.0f;
    bool symmetric = false;
    bool linearScale = false;
    bool postFilterDCOffset = true;
};

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kDistortionGuid;

class ZELAUDIOFILTERS_EXPORT Distortion : public HXEffect<Distortion, DistortionProgram> {
public:
    enum Parameter : int {
        kPositiveSmoothing,
        kNegativeSmoothing,
        kTimeSmoothing,
        kDecibelRange,
        kSymmetric,
        kLinearScale,
        kPostFilterDCOffset,
        kParameterCount
    };

    static const Program kFactoryPresets[10];
    static constexpr std::array<ProgramField<Program>, kParameterCount> kProgramFields = {
        Field(kPositiveSmoothing, &Program::positiveSmoothing), Field(kNegativeSmoothing, &Program::negativeSmoothing),
        Field(kTimeSmoothing, &Program::timeSmoothing),         Field(kDecibelRange, &Program::decibelRange),
        Field(kSymmetric, &Program::symmetric),                 Field(kLinearScale, &Program::linearScale),
        Field(kPostFilterDCOffset, &Program::postFilterDCOffset)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kDistortion;

    // The shaper's shape: 4096-entry tables, 100 control points per curve, a 250 x 250 grid.
    static constexpr unsigned kTableSize = 4096;
    static constexpr unsigned kMaxPoints = 100;
    static constexpr unsigned kRange = 250;

    // Two tables and the control-point array they were computed from.
    struct ShaperTables {
        zel::Vector<float> positive;
        zel::Vector<float> negative;
        zel::Vector<float> controlPoints;
    };

    Distortion();
    ~Distortion() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    bool LoadChunkData(const PresetData& data) override;
    bool SaveChunkData(PresetData& data) const override;
    void OnNumberOfChannelsChanged(std::size_t count) override;
    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;
    // Main thread, not suspended: the UI value, then the whole state as one message.
    void DoSetParameter(int index, float value) override;

    // Applies a whole program: on the main thread the UI values at once and the shaper through
    // a state message and a table message; otherwise (or suspended) the shaper at once. The
    // tables are computed on the program's own scale. Curves that cannot be computed leave the
    // shaper's tables and control points as they were.
    void SetProgram(const Program& program);

    // The user interface's members.
    std::shared_ptr<waveshaper::WaveShaper> GetWaveShaper() const { return shaper_; }
    void GetControlPoints(zel::Vector<float>& positive, zel::Vector<float>& negative) const;
    // Exactly two floats: the output meter pair (0, 0 while suspended). Other sizes are left alone.
    void GetLevels(zel::Vector<float>& levels);
    float GetUIPositiveSmoothingPercent() const { return GetUIParameter(kPositiveSmoothing); }
    float GetUINegativeSmoothingPercent() const { return GetUIParameter(kNegativeSmoothing); }
    float GetUITimeSmoothing() const { return GetUIParameter(kTimeSmoothing); }
    float GetUIDecibelRange() const { return GetUIParameter(kDecibelRange); }
    bool GetUILinearScale() const { return GetUIParameter(kLinearScale) != 0.0f; }
    // A new curve pair from the user interface (main thread). Refused as a whole, with nothing
    // changed, when either curve holds more than 100 pairs or cannot be computed.
    bool SetUITables(const zel::Vector<float>& positivePoints, float positiveSmoothing,
                     const zel::Vector<float>& negativePoints, float negativeSmoothing);
    void SetDSPTables(const zel::Vector<float>& positiveTable, float positiveSmoothing,
                      const zel::Vector<float>& negativeTable, float negativeSmoothing);
    void SetDSPState(float positiveSmoothing, float negativeSmoothing, float timeSmoothing, float decibelRange,
                     bool symmetric, bool linearScale, bool postFilterDCOffset);
    void SendTablesChanged();

    // The table computation of a curve pair: the control-point array (both curves with their
    // terminators) and both tables. False, with out unspecified, when a curve holds more than
    // 100 pairs or the shaper refuses it.
    bool BuildShaperTables(const zel::Vector<float>& positivePoints, float positiveSmoothing,
                           const zel::Vector<float>& negativePoints, float negativeSmoothing, float decibelRange,
                           bool linearScale, ShaperTables& out) const;

protected:
    bool DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset) override;

private:
    void SetupParameterInfos();
    float DSPValue(int index) const;
    // Reads the values and the control-point block after a chunk's header. False when the
    // block is not the shaper's size; a short stream raises std::domain_error.
    bool ReadProgram(utility::MemoryStream& stream, Program& program) const;
    void PostState(float positiveSmoothing, float negativeSmoothing, float timeSmoothing, float decibelRange,
                   bool symmetric, bool linearScale, bool postFilterDCOffset);
    // Posts the tables; false when the effect cannot hand itself to a message.
    bool PostTables(ShaperTables&& tables, float positiveSmoothing, float negativeSmoothing);

    std::shared_ptr<waveshaper::WaveShaper> shaper_;
    std::atomic<bool> symmetric_{false};
    std::atomic<bool> postFilterDCOffset_{true};
};

}  // namespace zelaudiofilters::distortion
