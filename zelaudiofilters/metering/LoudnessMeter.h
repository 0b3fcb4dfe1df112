#pragma once
// Loudness meter: passes mono, stereo or 5.1 audio through unchanged and measures it after
// ITU-R BS.1770 and EBU R 128: momentary (400 ms) and short-term (3 s) loudness, the largest
// valid short-term loudness, gated integrated loudness, loudness range and true peak. The ten
// parameters are display settings for the user interface; none changes the measurement.
// Readings leave through the getters and through LoudnessMeterMessage; LoudnessMeterResetMessage
// restarts the measurement on the processing thread.
//
// Threads: Process and the processing halves of the messages run on the processing thread and
// allocate nothing; Resume (re)configures the measurement for the current layout, rate and block
// size. The readings are atomics, so getters may be called from any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include <boost/signals2/signal.hpp>

#include "zelaccelerate/aligned.h"
#include "zelaccelerate/filter.h"
#include "zelaudiodsp/loudness/TruePeakResampler.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"
#include "zelaudiofilters/metering/LoudnessHistogram.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kLoudnessMeterID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kLoudnessMeterGuid;
extern ZELAUDIOFILTERS_EXPORT const WString kVORuvovMeterComponentID;

// The nine readings of one copy.
struct LoudnessMeterValues {
    float momentary = 0.0f;
    float shortTerm = 0.0f;
    float maxShortTerm = 0.0f;
    float integrated = 0.0f;
    float loudnessRange = 0.0f;
    float truePeak = 0.0f;
    bool shortTermValid = false;
    bool integratedValid = false;
    bool loudnessRangeValid = false;
};

// K-weighting state of one input channel; an LFE record keeps only its label.
struct LoudnessMeterChannel {
    std::uint32_t label = 0;
    float weight = 1.0f;
    accelerate::AlignedVector<float> filtered;  // block size: the K-weighted block
    accelerate::AlignedVector<float> squares;   // hop + block size: squares waiting for a hop
    accelerate::filter::IIRFilter<float> stage1;  // pre-filter
    accelerate::filter::IIRFilter<float> stage2;  // RLB high-pass
};

class ZELAUDIOFILTERS_EXPORT LoudnessMeter : public MultiChannelAudioFilterBase {
public:
    static constexpr float kMinusInfDB = -300.0f;
    static constexpr std::uint32_t kNum100msBinsForShortTerm = 30;
    static constexpr int kParameterCount = 10;
    static constexpr int kFactoryPresetCount = 14;
    static constexpr std::uint32_t kChunkCount = 5;

    LoudnessMeter();
    ~LoudnessMeter() override;

    void SetSampleRate(float rate) override;
    void SetBlockSize(int frames) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override { return kParameterCount; }
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    bool DoPresetsUseChunkData() override { return true; }
    int GetNumFactoryPresets() override { return kFactoryPresetCount; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    bool LoadChunkData(const PresetData& data) override;
    bool SaveChunkData(PresetData& data) const override;
    // A request without an input or an output bus, or with unequal channel counts, is refused:
    // the buses stay as they were and no change is announced.
    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override;
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override;
    bool ValidatePresetVersion(float version) override { return version <= 1.0f; }
    void OnNumberOfChannelsChanged(std::size_t count) override;

    float GetMomentaryLoudness() const { return momentary_.load(std::memory_order_relaxed); }
    float GetShortTermLoudness() const { return shortTerm_.load(std::memory_order_relaxed); }
    // The largest short-term loudness of a full 3 s window; -300 before the first one.
    float GetMaxShortTermLoudness() const { return maxShortTerm_.load(std::memory_order_relaxed); }
    float GetIntegratedLoudness() const { return integrated_.load(std::memory_order_relaxed); }
    float GetLoudnessRange() const { return loudnessRange_.load(std::memory_order_relaxed); }
    // The largest momentary loudness of a full 400 ms window; -300 before the first one.
    float GetMaxMomentaryLoudness() const { return maxMomentary_.load(std::memory_order_relaxed); }
    bool IsShortTermLoudnessValid() const { return shortTermValid_.load(std::memory_order_relaxed); }
    bool IsIntegratedLoudnessValid() const { return integratedValid_.load(std::memory_order_relaxed); }
    bool IsLoudnessRangeValid() const { return loudnessRangeValid_.load(std::memory_order_relaxed); }
    std::uint32_t GetMeterChangeCount() const { return changeCount_.load(std::memory_order_relaxed); }
    // The highest true peak since the last read, in dBTP; reading restarts it at -300.
    float GetTruePeak();
    LoudnessMeterValues GetLoudnessMeterValues();

private:
    friend class LoudnessMeterMessage;
    friend class LoudnessMeterResetMessage;

    void SetupParameterInfos();
    void UpdateAudioConfig();
    void Reset();
    void ApplyIOConfiguration(std::size_t channels);
    void MeasureBlock(float** in, float** out, unsigned frames, const SilenceFlags& flags, std::size_t planes);
    void ProcessInputData(float** in, float** out, unsigned frames, const SilenceFlags& flags, std::size_t planes);
    void ProcessTruePeak(unsigned frames, float** in, std::size_t planes);
    double CalculateMeanSquareValue() const;
    void ProcessShortTerm(double meanSquare);
    void ProcessMomentaryAndIntegrated(double meanSquare);
    void UpdateLoudnessRange();
    void ShiftLoudnessInputBuffer();
    void AddChange() { changeCount_.fetch_add(1, std::memory_order_relaxed); }

    zel::Vector<std::uint32_t> channelLabels_;
    std::size_t channelCount_;
    zel::Vector<std::uint32_t> appliedLabels_;
    std::size_t appliedChannelCount_ = 0;
    float appliedSampleRate_ = 0.0f;
    std::uint32_t appliedBlockSize_ = 0;
    bool configured_ = false;
    zel::Vector<dsp::TruePeakResampler> resamplers_;
    accelerate::AlignedVector<float> truePeakScratch_;
    std::uint32_t oversampleFactor_ = 0;
    zel::Vector<LoudnessMeterChannel> channels_;
    std::uint32_t hop_ = 0;
    std::uint32_t fill_ = 0;
    std::array<float, kNum100msBinsForShortTerm> ring_{};
    std::size_t ringIndex_ = 0;
    std::atomic<bool> shortTermValid_{false}, integratedValid_{false}, loudnessRangeValid_{false};
    std::atomic<float> momentary_{kMinusInfDB}, shortTerm_{kMinusInfDB}, maxShortTerm_{kMinusInfDB},
        integrated_{kMinusInfDB};
    std::atomic<float> loudnessRange_{0.0f};
    std::atomic<float> maxMomentary_{kMinusInfDB};
    std::atomic<std::uint32_t> changeCount_{1};
    std::array<std::atomic<float>, kParameterCount> parameters_{};
    std::atomic<float> truePeak_{kMinusInfDB};
    LoudnessHistogram integratedHistogram_;
    LoudnessHistogram rangeHistogram_;
};

// Carries the readings to user-interface listeners (protocol of the meter messages): each
// processing pass copies them when the meter changed since the last copy, each main pass fires
// MeterDataChanged when a new copy arrived, for as long as a listener is connected. The meter
// must outlive the message.
class ZELAUDIOFILTERS_EXPORT LoudnessMeterMessage : public Message {
public:
    using Signal = boost::signals2::signal<void()>;

    explicit LoudnessMeterMessage(LoudnessMeter* meter);
    boost::signals2::connection ConnectMeterDataChanged(const Signal::slot_type& slot);
    const LoudnessMeterValues& GetLoudnessMeterValues() const { return values_; }
    bool ExecuteOnProcessThread() override;
    bool ExecuteOnMainThread() override;

private:
    LoudnessMeter* meter_;
    Signal meterDataChanged_;
    LoudnessMeterValues values_;
    std::atomic<std::uint32_t> lastSeen_{0};
    std::uint32_t lastFired_ = 0;
};

// Restarts the measurement on the processing thread, then fires ResetCompleted on the main
// thread. The meter must outlive the message.
class ZELAUDIOFILTERS_EXPORT LoudnessMeterResetMessage : public Message {
public:
    using Signal = boost::signals2::signal<void()>;

    explicit LoudnessMeterResetMessage(LoudnessMeter* meter) : meter_(meter) {}
    boost::signals2::connection ConnectResetCompleted(const Signal::slot_type& slot);
    bool ExecuteOnProcessThread() override;
    bool ExecuteOnMainThread() override;

private:
    LoudnessMeter* meter_;
    Signal resetCompleted_;
};

}  // namespace zelaudiofilters
