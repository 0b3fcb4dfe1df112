#pragma once
// Four-band compressor: a linear-phase crossover splits the input, each band is compressed by
// MultiBandCompressorDSP with its own threshold, ratio, times and make-up gain (solo and bypass
// per band), the bands are summed and a look-ahead maximizer holds the sum under its ceiling.
// Spectrum meters of the bands or of the whole signal and an output level meter tap the path
// while the user interface asks for them. 104 parameters, 19 programs, chunk presets with a
// legacy reader.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "zelaudiodsp/crossover/CrossOver.h"
#include "zelaudiodsp/dynamics/MaximizerDSP.h"
#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"
#include "zelaudiofilters/dynamics/MultiBandCompressorDSP.h"
#include "zelaudiofilters/framework/HXAudioFilterBase.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"
#include "zelaudiofilters/framework/LevelMeterDSP.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kMultiBandCompressorGuid;

class ZELAUDIOFILTERS_EXPORT MultiBandCompressor : public HXAudioFilterBase {
public:
    static constexpr int kParameterCount = 104;
    static constexpr int kMaxChannels = 32;
    static constexpr int kMaxProcessingBlockSize = 1024;
    static constexpr std::uint32_t kPresetMagic = 0x4B1101;
    static constexpr unsigned kBands = MultiBandCompressorDSP::kBandCount;

    struct Program {
        std::string nameKey;
        std::array<bool, 4> bypass{};
        std::array<bool, 4> solo{};
        bool maximizerBypass = false;
        float outputGain = 0.0f;
        std::array<float, 3> cutoffs{120.0f, 2000.0f, 10000.0f};
        std::array<float, 4> threshold{}, ratio{2, 2, 2, 2}, attack{10, 10, 10, 10}, release{100, 100, 100, 100},
            gain{};
        float maximizerThreshold = 0.0f, maximizerMargin = 0.0f, maximizerAttack = 4.0f, maximizerRelease = 500.0f;
        std::uint32_t maximizerMode = 0;
    };
    static const Program kFactoryPresets[19];

    MultiBandCompressor();
    ~MultiBandCompressor() override;

    void SetSampleRate(float rate) override;
    void SetBlockSize(int frames) override;
    int GetMaxProcessingBlockSize() override { return kMaxProcessingBlockSize; }
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    float GetCurrentPresetVersion() override { return 2.0f; }
    int GetNumFactoryPresets() override { return 19; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    bool LoadChunkData(const PresetData& data) override;
    bool SaveChunkData(PresetData& data) const override;
    int GetInitialDelay() override;
    void OnNumberOfChannelsChanged(std::size_t count) override;
    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    // Main thread, running: the UI values at once and the processors through one program
    // message. Otherwise the processors at once.
    void SetProgram(const Program& program);
    void SetDSPProgram(const Program& program);

    boost::intrusive_ptr<dsp::crossover::CrossOver> GetCrossOver() const { return crossover_; }
    // Null for a band outside 0 .. 3.
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> GetSpectrumMeter(int band) const;
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> GetGlobalSpectrumMeter(int) const { return global_; }
    std::shared_ptr<LevelMeterDSP> GetOutputLevelMeter() const { return levelMeter_; }
    // Processing thread (the meter messages read them between blocks).
    float GetGainReduction(unsigned band) { return dsp_->GetGainReduction(band); }
    bool GetLevels(unsigned band, std::vector<float>& levels) { return dsp_->GetLevels(band, levels); }
    bool GetMeterActive() const { return meterActive_.load(std::memory_order_relaxed); }
    void SetMeterActive(bool on);
    bool GetLinkBandControls() const { return link_.load(std::memory_order_relaxed); }
    void SetLinkBandControls(bool on) { link_.store(on, std::memory_order_relaxed); }

    const MultiBandCompressorDSP& Compressor() const { return *dsp_; }
    const dsp::MaximizerDSP& Maximizer() const { return *maximizer_; }

protected:
    virtual bool DoLoadLegacyChunkData(const zel::Vector<std::uint8_t>& payload, std::size_t offset);
    virtual std::uint32_t GetPresetMagic() const { return kPresetMagic; }

private:
    void SetupParameterInfos();
    void UpdateSampleRate(float rate);
    void UpdateChannelCount(std::size_t channels);
    void SetCutoffs(std::size_t first, std::size_t count, const float* values);
    void ApplyCutoffs();
    void ProcessPiece(const float* const* in, float* const* out, std::size_t frames, SilenceFlags inFlags);

    std::shared_ptr<MultiBandCompressorDSP> dsp_;
    boost::intrusive_ptr<dsp::crossover::CrossOver> crossover_;
    boost::intrusive_ptr<dsp::MaximizerDSP> maximizer_;
    std::vector<boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP>> bandMeters_;
    boost::intrusive_ptr<dsp::spectrummeter::SpectrumMeterDSP> global_;
    std::shared_ptr<LevelMeterDSP> levelMeter_;
    std::atomic<bool> link_{false}, globalSpectrum_{false}, inputSpectrum_{false}, meterActive_{false};
    // Values of the parameters the processing does not use, kept as set.
    std::array<std::atomic<float>, kParameterCount> stored_{};
    std::array<std::atomic<float>, 3> cutoffs_{};
    std::atomic<bool> cutoffsChanged_{false};
    zel::Vector<float> silence_;
    ProcessorPlanes planes_;
};

}  // namespace zelaudiofilters
