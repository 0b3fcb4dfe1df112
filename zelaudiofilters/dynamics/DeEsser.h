#pragma once
// Sibilance reduction: the DeEsserDSP with seven parameters, eight programs, chunk presets
// with a legacy reader, a spectrum analyser of the output for the display and a gain-reduction
// reading. Changes from the user interface travel as one state message carrying every
// setting of the detector.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"
#include "zelaudiofilters/dynamics/DeEsserDSP.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"

namespace zelaudiofilters::deesser {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kDeEsserGuid;

struct DeEsserProgram {
    std::string nameKey;
    std::uint32_t mode = 1;
    float threshold = -30.0f;
    float centerFrequency = 5000.0f;
    float bandwidth = 3000.0f;
    bool outputSibilanceOnly = false;
};

class ZELAUDIOFILTERS_EXPORT DeEsser : public HXEffect<DeEsser, DeEsserProgram> {
public:
    static constexpr int kParameterCount = 7;
    static constexpr int kMaxChannels = 32;
    static constexpr std::uint32_t kPresetMagic = 0x448011;

    static const Program kFactoryPresets[8];
    // The program's members by parameter; attack (1) and release (2) are not part of it.
    static constexpr std::array<ProgramField<Program>, 5> kProgramFields = {
        Field(0, &Program::threshold), Field(3, &Program::centerFrequency), Field(4, &Program::bandwidth),
        Field(5, &Program::outputSibilanceOnly), Field(6, &Program::mode)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kDeEsser;

    class SetStateMessage;

    DeEsser();
    ~DeEsser() override;

    void SetSampleRate(float rate) override;
    void SetBlockSize(int frames) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    int GetInitialDelay() override { return static_cast<int>(DeEsserDSP::kLatency); }
    void OnNumberOfChannelsChanged(std::size_t count) override;
    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;
    void DoSetParameter(int index, float value) override;
    bool SaveChunkData(PresetData& data) const override;
    bool LoadChunkData(const PresetData& data) override;

    // Main thread, running: the UI values at once, the processor through one state message.
    // Otherwise the processor at once. Attack and release keep their values.
    void SetProgram(const Program& program);
    // The state at once, on the calling thread.
    void SetDSPState(std::uint32_t mode, float threshold, float centerFrequency, float bandwidth,
                     bool outputSibilanceOnly);

    // The lowest linear gain since the previous call (1 = no reduction).
    float GetGainReduction();
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> GetSpectrumMeter() const { return meter_; }
    bool GetMeterActive() const { return meterActive_.load(std::memory_order_relaxed); }
    void SetMeterActive(bool on) { meterActive_.store(on, std::memory_order_relaxed); }

    const DeEsserDSP& Processor() const { return processor_; }

protected:
    bool DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset) override;
    std::uint32_t GetPresetMagic() const override { return kPresetMagic; }

private:
    void SetupParameterInfos();
    // Posts the UI copy's state (with attack and release); false when the effect cannot be
    // shared with a message.
    bool PostState(std::uint32_t mode, float threshold, float centerFrequency, float bandwidth,
                   bool outputSibilanceOnly);

    DeEsserDSP processor_;
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> meter_;
    std::atomic<bool> meterActive_{false};
    ProcessorPlanes planes_;
};

// The detector's whole state for the processing thread. Attack and release travel with it,
// so that edits of either made while running reach the processor.
class ZELAUDIOFILTERS_EXPORT DeEsser::SetStateMessage : public Message {
public:
    SetStateMessage(std::shared_ptr<DeEsser> owner, std::uint32_t mode, float threshold, float centerFrequency,
                    float bandwidth, bool outputSibilanceOnly, float attack, float release);
    ~SetStateMessage() override;
    bool ExecuteOnProcessThread() override;

private:
    std::shared_ptr<DeEsser> owner_;
    std::uint32_t mode_;
    float threshold_, centerFrequency_, bandwidth_;
    bool outputSibilanceOnly_;
    float attack_, release_;
};

}  // namespace zelaudiofilters::deesser
