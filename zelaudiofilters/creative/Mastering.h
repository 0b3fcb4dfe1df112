#pragma once
// One-screen mastering chain: three-band equaliser, plate reverb, a three-band split at 2 and
// 5 kHz with a harmonic exciter on the top band and a stereo widener on the upper two, the
// band sum, a loudness maximizer, an output gain and a spectrum analyser for the display.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/crossover/CrossOver.h"
#include "zelaudiodsp/mastering/HarmonicExciter.h"
#include "zelaudiodsp/mastering/MasteringEQ.h"
#include "zelaudiodsp/mastering/StereoWidener.h"
#include "zelaudiodsp/mastering/TubeLimiter.h"
#include "zelaudiodsp/reverb/PlateReverb.h"
#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"

namespace zelaudiofilters::mastering {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kMasteringGuid;

struct MasteringProgram {
    std::string nameKey;
    bool enable1 = false, enable2 = false, enable3 = false;
    float frequency1 = 0, frequency2 = 0, frequency3 = 0;
    float gain1 = 0, gain2 = 0, gain3 = 0;
    float q1 = 0, q2 = 0, q3 = 0;
    float reverbAmount = 0, widenerWidth = 0, exciterAmount = 0, maximizerAmount = 0, outputGain = 0;
    std::uint32_t exciterMode = 0;
};

class ZELAUDIOFILTERS_EXPORT Mastering : public HXEffect<Mastering, MasteringProgram> {
public:
    static constexpr int kParameterCount = 18;
    static constexpr int kMaxChannels = 32;

    static const Program kFactoryPresets[10];
    // Parameter order: frequencies, gains, Qs, the five amounts, the enables, the mode. The
    // older chunk layout stores exactly this order.
    static constexpr std::array<ProgramField<Program>, 18> kProgramFields = {
        Field(0, &Program::frequency1),      Field(1, &Program::frequency2),    Field(2, &Program::frequency3),
        Field(3, &Program::gain1),           Field(4, &Program::gain2),         Field(5, &Program::gain3),
        Field(6, &Program::q1),              Field(7, &Program::q2),            Field(8, &Program::q3),
        Field(9, &Program::reverbAmount),    Field(10, &Program::widenerWidth), Field(11, &Program::exciterAmount),
        Field(12, &Program::maximizerAmount), Field(13, &Program::outputGain),  Field(14, &Program::enable1),
        Field(15, &Program::enable2),        Field(16, &Program::enable3),      Field(17, &Program::exciterMode)};
    // The current chunk: band by band (frequency, gain, Q, enable), the amounts, the mode.
    static constexpr std::array<ProgramField<Program>, 18> kChunkFields = {
        Field(0, &Program::frequency1),      Field(3, &Program::gain1),         Field(6, &Program::q1),
        Field(14, &Program::enable1),        Field(1, &Program::frequency2),    Field(4, &Program::gain2),
        Field(7, &Program::q2),              Field(15, &Program::enable2),      Field(2, &Program::frequency3),
        Field(5, &Program::gain3),           Field(8, &Program::q3),            Field(16, &Program::enable3),
        Field(9, &Program::reverbAmount),    Field(10, &Program::widenerWidth), Field(11, &Program::exciterAmount),
        Field(12, &Program::maximizerAmount), Field(13, &Program::outputGain),  Field(17, &Program::exciterMode)};
    static constexpr PresetChunkUser kPresetChunkUser = PresetChunkUser::kMastering;

    Mastering();
    ~Mastering() override;

    void SetSampleRate(float rate) override;
    void SetBlockSize(int frames) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    int GetInitialDelay() override;
    void OnNumberOfChannelsChanged(std::size_t count) override;
    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    // Band by band: frequency, gain, Q, enable; then the amounts and the mode.
    void SetDSPProgram(const Program& program);

    // The analyser the user interface shows; the caller shares it.
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> GetSpectrumMeter() const { return meter_; }
    bool GetMeterActive() const { return meterActive_.load(std::memory_order_acquire); }
    // The analyser is prepared (allocated and planned) the first time the meter is switched
    // on, here on the caller's thread, before Process can see the flag.
    void SetMeterActive(bool on)
    {
        if (on) meter_->Prepare();
        meterActive_.store(on, std::memory_order_release);
    }

    // The section band 0 .. 2 runs with its UI values, as b0, b1, b2, a1, a2 (a0 = 1); any
    // other band writes nothing.
    void CalculateIIRCoefficients(int band, double* coefficients) const;

protected:
    bool DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset) override;

    bool GetEQBandEnable(unsigned band) const { return eq_->GetBandEnable(band); }
    float GetEQBandFreq(unsigned band) const { return eq_->GetFrequency(band); }
    float GetEQBandGain(unsigned band) const { return eq_->GetGain(band); }
    float GetEQBandQ(unsigned band) const { return eq_->GetQ(band); }
    float GetExciterAmount() const { return exciterAmount_.load(std::memory_order_relaxed); }
    unsigned GetExciterMode() const { return exciter_->GetMode(); }
    float GetLimiterAmount() const { return limiterAmount_.load(std::memory_order_relaxed); }
    float GetOutputGain() const { return outputGain_.load(std::memory_order_relaxed); }
    float GetReverbAmount() const { return reverbAmount_.load(std::memory_order_relaxed); }
    float GetWidenerWidth() const { return widenerWidth_.load(std::memory_order_relaxed); }
    void SetEQBandEnable(unsigned band, bool on) { eq_->SetBandEnable(band, on); }
    void SetEQBandFreq(unsigned band, float hz) { eq_->SetFrequency(band, hz); }
    void SetEQBandGain(unsigned band, float dB) { eq_->SetGain(band, dB); }
    void SetEQBandQ(unsigned band, float q) { eq_->SetQ(band, q); }
    void SetExciterAmount(float amount);
    void SetExciterMode(unsigned mode) { exciter_->SetMode(mode); }
    void SetLimiterAmount(float amount);
    void SetOutputGain(float dB);
    void SetReverbAmount(float amount);
    void SetWidenerWidth(float width);

    // The processors, for inspection.
    const dsp::MasteringEQ::MasteringEQ& Equaliser() const { return *eq_; }
    const dsp::PlateReverb::PlateReverb& Reverb() const { return *reverb_; }
    const dsp::StereoWidener::StereoWidener& Widener() const { return *widener_; }
    const dsp::crossover::CrossOver& CrossOverSplit() const { return *crossover_; }
    const dsp::HarmonicExciter::HarmonicExciter& Exciter() const { return *exciter_; }
    const dsp::TubeLimiter::TubeLimiter& Limiter() const { return *limiter_; }
    float GetOutputGainFactor() const { return outputGainFactor_.load(std::memory_order_relaxed); }

private:
    void SetupParameterInfos();
    void ProcessChain(const float* const* in, float* const* out, int frames, SilenceFlags inFlags);

    std::atomic<float> reverbAmount_{0.0f}, widenerWidth_{0.0f}, exciterAmount_{0.0f}, limiterAmount_{0.0f},
        outputGain_{0.0f}, outputGainFactor_{1.0f};
    boost::intrusive_ptr<dsp::MasteringEQ::MasteringEQ> eq_;
    boost::intrusive_ptr<dsp::PlateReverb::PlateReverb> reverb_;
    boost::intrusive_ptr<dsp::StereoWidener::StereoWidener> widener_;
    boost::intrusive_ptr<dsp::crossover::CrossOver> crossover_;
    boost::intrusive_ptr<dsp::HarmonicExciter::HarmonicExciter> exciter_;
    boost::intrusive_ptr<dsp::TubeLimiter::TubeLimiter> limiter_;
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> meter_;
    std::atomic<bool> meterActive_{false};
    ProcessorPlanes planes_;
};

}  // namespace zelaudiofilters::mastering
