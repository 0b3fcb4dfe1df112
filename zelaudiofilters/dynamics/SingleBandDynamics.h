#pragma once
// Broadband limiter, compressor and gate in one: a DynamicsBand with its output gain and three
// switches, four display values that carry the user interface's view ranges, 27 programs,
// chunk presets of a layout of its own, an output level meter and a meter message carrying
// the gain reduction and the input and output levels.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/intrusive_ptr.hpp>
#include <boost/signals2.hpp>

#include "zelaudiodsp/dynamics/DynamicsBand.h"
#include "zelaudiofilters/framework/HXAudioFilterBase.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"
#include "zelaudiofilters/framework/LevelMeterDSP.h"

namespace zelaudiofilters::singlebanddynamics {

extern ZELAUDIOFILTERS_EXPORT const WString kSingleBandDynamicsID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kSingleBandDynamicsGuid;

// A pair of floats (minimum, maximum).
template <class T>
struct value_range {
    T minimum{}, maximum{};
};

class ZELAUDIOFILTERS_EXPORT SingleBandDynamics : public HXAudioFilterBase {
public:
    static constexpr int kParameterCount = 20;
    static constexpr int kMaxChannels = 32;
    static constexpr int kMaxProcessingBlockSize = 8192;
    static constexpr std::uint32_t kChunkCount = 20;
    static constexpr std::size_t kChunkBytes = 75;

    struct Program {
        std::string nameKey;
        float limThreshold = 0, limRatio = 1, limAttack = 0, limRelease = 0;
        float compThreshold = 0, compRatio = 1, compAttack = 0, compRelease = 0;
        float gateThreshold = -120, gateRatio = 1, gateAttack = 0, gateRelease = 0;
        float outputGain = 0;
        bool autoMakeupGain = false, rmsDetection = true, autoSmoothing = true;
        float hMin = -120, hMax = 0, vMin = -120, vMax = 0;
    };
    static const Program kFactoryPresets[27];

    class MeterMessage;

    SingleBandDynamics();
    ~SingleBandDynamics() override;

    void SetSampleRate(float rate) override;
    void SetBlockSize(int frames) override;
    int GetMaxProcessingBlockSize() override { return kMaxProcessingBlockSize; }
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    float GetCurrentPresetVersion() override { return 1.0f; }
    int GetNumFactoryPresets() override { return 27; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    bool LoadChunkData(const PresetData& data) override;
    bool SaveChunkData(PresetData& data) const override;
    int GetInitialDelay() override { return static_cast<int>(band_->GetSystemDelay()); }
    void OnNumberOfChannelsChanged(std::size_t count) override;
    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    void SetProgram(const Program& program);
    void SetDSPProgram(const Program& program);

    float GetOutputGain() { return DoGetParameter(0); }
    float GetLimThreshold() { return DoGetParameter(1); }
    float GetLimRatio() { return DoGetParameter(2); }
    float GetCompThreshold() { return DoGetParameter(5); }
    float GetCompRatio() { return DoGetParameter(6); }
    float GetGateThreshold() { return DoGetParameter(9); }
    float GetGateRatio() { return DoGetParameter(10); }
    void SetLimThreshold(float dB) { DoSetParameter(1, dB); }
    void SetCompThreshold(float dB) { DoSetParameter(5, dB); }
    void SetGateThreshold(float dB) { DoSetParameter(9, dB); }
    value_range<float> GetHorizontalDisplayRange();
    void SetHorizontalDisplayRange(const value_range<float>& range);
    value_range<float> GetVerticalDisplayRange();
    void SetVerticalDisplayRange(const value_range<float>& range);
    static value_range<float> GetMaximumGainDisplayRange() { return {-120.0f, 0.0f}; }

    // Processing thread (the meter messages read them between blocks).
    float GetGainReduction() { return band_->GetGainReduction(); }
    void GetInputLevels(std::vector<float>& levels) { band_->GetLevels(levels); }
    // The output peaks per channel; a vector of another length than the channel count is
    // left untouched.
    void GetOutputLevels(std::vector<float>& levels);
    bool GetMeterActive() const { return meterActive_.load(std::memory_order_relaxed); }
    void SetMeterActive(bool on);
    std::shared_ptr<LevelMeterDSP> GetOutputLevelMeter() const { return outputMeter_; }

    const dsp::dynamics::DynamicsBand& Band() const { return *band_; }

private:
    void SetupParameterInfos();

    boost::intrusive_ptr<dsp::dynamics::DynamicsBand> band_;
    std::shared_ptr<LevelMeterDSP> outputMeter_;
    std::atomic<bool> meterActive_{false};
    zel::Vector<LevelMeterData> outputReadings_;
    std::array<std::atomic<float>, 4> display_{};
    ProcessorPlanes planes_;
};

// One meter frame for the user interface: gain reduction, input levels, output levels.
class ZELAUDIOFILTERS_EXPORT SingleBandDynamics::MeterMessage : public Message {
public:
    using Signal = boost::signals2::signal<void(float, const std::vector<float>&, const std::vector<float>&)>;

    explicit MeterMessage(SingleBandDynamics* owner);
    ~MeterMessage() override;
    boost::signals2::connection ConnectMeterDataChanged(const Signal::slot_type& slot);
    bool ExecuteOnProcessThread() override;
    bool ExecuteOnMainThread() override;

private:
    SingleBandDynamics* owner_;
    Signal meterDataChanged_;
    std::vector<float> inputLevels_, outputLevels_;
    float gainReduction_ = 0.0f;
};

}  // namespace zelaudiofilters::singlebanddynamics
