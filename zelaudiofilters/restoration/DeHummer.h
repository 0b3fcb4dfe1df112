#pragma once
// Hum removal: the harmonic filter bank (DeHummerDSP) behind six parameters, nine factory
// programs, chunk presets with two older layouts, a spectrum meter of the output and the
// filter curves for the editor.
//
// Threads: a change made on the main thread while the effect runs is designed there (every
// harmonic's coefficients from the UI values) and reaches the bank as one state message on the
// processing thread; changes from the processing thread (automation), and any change while
// suspended, go to the bank at once.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"
#include "zelaudiofilters/restoration/DeHummerDSP.h"

namespace zelaudiofilters {

struct DeHummerProgram {
    std::string nameKey;
    float base = 60.0f, q = 60.0f, gain = -60.0f, slope = 50.0f;
    bool humOnly = false;
    std::uint32_t count = 8;
};

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kDeHummerGuid;

class ZELAUDIOFILTERS_EXPORT DeHummer : public HXEffect<DeHummer, DeHummerProgram> {
public:
    enum Parameter : int { kBaseFrequency, kQ, kGain, kSlope, kOutputHumOnly, kHarmonicCount, kParameterCount };

    static const Program kFactoryPresets[9];
    static constexpr std::array<ProgramField<Program>, kParameterCount> kProgramFields = {
        Field(kBaseFrequency, &Program::base), Field(kQ, &Program::q),
        Field(kGain, &Program::gain),          Field(kSlope, &Program::slope),
        Field(kOutputHumOnly, &Program::humOnly), Field(kHarmonicCount, &Program::count)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kDeHummer;

    DeHummer();
    ~DeHummer() override;

    void SetSampleRate(float rate) override;
    void SetBlockSize(int frames) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

    bool SaveChunkData(PresetData& data) const override;
    bool LoadChunkData(const PresetData& data) override;

    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;
    void DoSetParameter(int index, float value) override;

    // Values clamped to the parameter ranges; designed from the effect's sample rate.
    void SetProgram(const Program& program);
    void SetDSPState(float base, float gain, float q, float slope, bool humOnly, std::uint32_t count,
                     const DeHummerDSP::CoefficientTable& table);

    // For the editor: the meter of the output (fed only while the meter is active), the
    // removal curve of harmonic i + 1 (0 <= i <= 7; the identity for others) and its gain, both
    // from the UI values and without the hum-only mode.
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> GetSpectrumMeter() const { return meter_; }
    bool GetMeterActive() const { return meterActive_.load(std::memory_order_relaxed); }
    void SetMeterActive(bool active) { meterActive_.store(active, std::memory_order_relaxed); }
    void GetFilterUICoefficients(std::uint32_t i, std::vector<double>& out) const;
    float GetActiveUIHarmonicGain(std::uint32_t i) const;

    const DeHummerDSP& GetBank() const { return *bank_; }

protected:
    // The older payload without the magic (gain and slope in the other order).
    bool DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset) override;
    // The older payload that opens with the magic.
    bool DoLoadChunkData(const zel::Vector<std::uint8_t>& payload);

private:
    class SetStateMessage;

    void SetupParameterInfos();
    DeHummerDSP::CoefficientTable DesignTable(float base, float gain, float q, float slope, bool humOnly,
                                              std::uint32_t count) const;
    void PostState(float base, float gain, float q, float slope, bool humOnly, std::uint32_t count);
    float PlainValue(int index) const;
    float BankValue(int index) const;

    std::unique_ptr<DeHummerDSP> bank_;
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> meter_;
    std::atomic<bool> meterActive_{false};
};

}  // namespace zelaudiofilters
