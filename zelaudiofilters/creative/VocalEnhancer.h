#pragma once
// One-control voice treatment: click reduction (or, in Music mode, a plain delay of the same
// length), a fixed four-band equaliser and a compressor, all preset by the Mode choice; in
// Low Tone mode the compression is split in two bands at 162 Hz.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/clickreduction/ClickReduction.h"
#include "zelaudiodsp/crossover/CrossOver.h"
#include "zelaudiodsp/dynamics/DynamicsBand.h"
#include "zelaudiodsp/eq/ParametricEQ.h"
#include "zelaudiodsp/utility/DelayLine.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"

namespace zelaudiofilters::vocalenhancer {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kVocalEnhancerGuid;

struct VocalEnhancerProgram {
    std::string nameKey;
    std::uint32_t mode = 0;
};

class ZELAUDIOFILTERS_EXPORT VocalEnhancer : public HXEffect<VocalEnhancer, VocalEnhancerProgram> {
public:
    enum Mode : unsigned { kLowTone = 0, kHighTone = 1, kMusic = 2 };
    static constexpr unsigned kLastMode = kMusic;

    static const Program kFactoryPresets[3];
    static constexpr std::array<ProgramField<Program>, 1> kProgramFields = {Field(0, &Program::mode)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kVocalEnhancer;

    VocalEnhancer();
    ~VocalEnhancer() override;

    void SetSampleRate(float rate) override;
    void SetBlockSize(int frames) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    int GetInitialDelay() override;
    void OnNumberOfChannelsChanged(std::size_t count) override;
    // Index 0: the mode, truncated and held at Music (2) at most.
    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    // A mode above Music (only a chunk can carry one) is applied as Music.
    void SetProgram(const Program& program);
    void SetDSPProgram(const Program& program) { SetDSPParameter(0, static_cast<float>(program.mode)); }

protected:
    // The length reader: the u32 mode at the offset.
    bool DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset) override;

    unsigned GetMode() const { return mode_.load(std::memory_order_relaxed); }
    bool IsClickBypassed() const { return clickBypass_; }
    const dsp::eq::ParametricEQ& Equaliser() const { return *eq_; }
    const dsp::dynamics::DynamicsBand& DynamicsA() const { return *dynamicsA_; }
    const dsp::dynamics::DynamicsBand& DynamicsB() const { return *dynamicsB_; }
    const dsp::clickreduction::ClickReduction& ClickReducer() const { return *clickReduction_; }
    const dsp::crossover::CrossOver& CrossOverSplit() const { return *crossover_; }
    std::size_t GetClickDelayLineCount() const { return clickDelayLines_.size(); }

private:
    void SetupParameterInfos();
    void SetDSPVocalMode(unsigned mode);
    void UpdateDSP();
    void UpdateDelayLines();
    void ProcessChain(const float* const* in, float* const* out, int frames, SilenceFlags inFlags);

    boost::intrusive_ptr<dsp::eq::ParametricEQ> eq_;
    boost::intrusive_ptr<dsp::dynamics::DynamicsBand> dynamicsA_;
    boost::intrusive_ptr<dsp::dynamics::DynamicsBand> dynamicsB_;
    boost::intrusive_ptr<dsp::clickreduction::ClickReduction> clickReduction_;
    boost::intrusive_ptr<dsp::crossover::CrossOver> crossover_;
    std::atomic<unsigned> mode_{kLowTone};
    bool clickBypass_ = false;
    zel::Vector<std::shared_ptr<dsp::utility::DelayLine>> clickDelayLines_;
    ProcessorPlanes planes_;
};

}  // namespace zelaudiofilters::vocalenhancer
