/*
 * Keeps seven parameter values in a plain array behind the pattern's DSP accessors, so a test can
 * see which values arrived and how many calls brought them. The field table ties each numeric
 * program member to a parameter index, and the two factory rows give programs to load.
 */
#pragma once
// A minimal HX effect with programs over the AnalogDelay chunk row, for tests of the shared
// chunk and program machinery without a real processor.
#include <array>
#include <string>

#include "zelaudiofilters/framework/HXEffectPattern.h"

namespace zelaudiofilters::testing {

struct TestProgram {
    std::string nameKey;
    std::uint32_t mode = 0;
    float dry = 0, wet = 0, delay = 0, feedback = 0, trash = 0, spread = 0;
};

class TestProgramEffect : public HXEffect<TestProgramEffect, TestProgram> {
public:
    // Rows follow the member order of TestProgram, so mode comes right after the name although it
    // is parameter 6: the second row is mode 2, dry 100, wet 36.94.
    static inline const TestProgram kFactoryPresets[2] = {
        {"$$$/test/Preset0Name=(Default)", 0, 70, 30, 200, 20, 25, 100},
        {"$$$/test/Preset1Name=Second", 2, 100, 36.94f, 160, 0, 92, 0},
    };
    static constexpr std::array<ProgramField<TestProgram>, 7> kProgramFields = {
        Field(0, &TestProgram::dry),      Field(1, &TestProgram::wet),   Field(2, &TestProgram::delay),
        Field(3, &TestProgram::feedback), Field(4, &TestProgram::trash), Field(5, &TestProgram::spread),
        Field(6, &TestProgram::mode)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kAnalogDelay;

    TestProgramEffect() : HXEffect(L"test.program.effect", L"Test", 2, 7, true)
    {
        for (int i = 0; i < 7; ++i)
            AddParameterInfo(std::make_shared<GenericParameterInfo>(L"p", L"", 4, i, 0.0f, 1000.0f, true, false, 1, 6));
        // Differs from both factory rows in every field, so a loaded program can be told from
        // these starting values.
        dsp = {1, 2, 3, 4, 5, 6, 1};
        SynchronizeUIParameters();
    }

    void SetDSPParameter(int index, float value) override
    {
        // An index outside 0 to 6 stores nothing, yet the call still counts in dspCalls.
        if (index >= 0 && index < 7) dsp[static_cast<std::size_t>(index)] = value;
        ++dspCalls;
    }
    float GetDSPParameter(int index) override
    {
        return index >= 0 && index < 7 ? dsp[static_cast<std::size_t>(index)] : 0.0f;
    }
    float UI(int index) const { return GetUIParameter(index); }
    using HXEffect::IsSetDSPStatePending;

    std::array<float, 7> dsp{};
    int dspCalls = 0;
};

}  // namespace zelaudiofilters::testing
