#pragma once
// Four dynamics stages in series: gate, compressor, expander and limiter. Each stage switches
// on and off without a click: it crossfades over 10 ms between its processed signal and its
// input delayed by its latency, and a stage that is off still delays by its latency, so the
// effect's latency is the same whichever stages are on. 17 parameters, 11 programs, a 60-byte
// chunk and a meter message for the user interface.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <boost/signals2.hpp>

#include "zelaudiodsp/HardLimit.h"
#include "zelaudiodsp/dynamics/AutoGateDSP.h"
#include "zelaudiodsp/dynamics/SingleBandCompressorDSP.h"
#include "zelaudiodsp/utility/DataTail.h"
#include "zelaudiofilters/framework/HXAudioFilterBase.h"
#include "zelaudiofilters/framework/HXEffectPattern.h"

namespace zelaudiofilters::parametricdynamics {

extern ZELAUDIOFILTERS_EXPORT const WString kParametricDynamicsID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::Guid kParametricDynamicsGuid;

// The switch and delay of one stage.
struct BypassDelayLine {
    float gain = 0.0f;         // weight of the processed signal at the current point of a crossfade
    float target = 0.0f;       // 1 toward the processed signal, 0 toward the delayed input
    std::uint32_t fillLeft = 0;  // frames still to run through the engine before a crossfade
    std::uint32_t rampLeft = 0;  // crossfade frames still to do
    std::uint32_t rampLength = 441;
    std::uint32_t latency = 0;   // the engine's latency, taken at Resume
    float sampleRate = 44100.0f;
    std::atomic<bool> enabled{false};  // requested by the stage's Enabled parameter
    bool active = false;               // the state the last crossfade was started toward
    dsp::DataTail tail;                // the stage's input history; its delay is the latency

    void SetSampleRate(float rate);
    void SetEnabled(bool on) { enabled.store(on, std::memory_order_relaxed); }
    bool IsEnabled() const { return enabled.load(std::memory_order_relaxed); }
    void SetLatency(std::uint32_t frames) { latency = frames; }
    // The switch in force without a crossfade.
    void Align() { active = IsEnabled(); }
    // Starts a crossfade when the request differs from the state in force.
    void StartCrossfadeIfChanged();
};

class ZELAUDIOFILTERS_EXPORT ParametricDynamics : public HXAudioFilterBase {
public:
    static constexpr int kParameterCount = 17;
    static constexpr int kMaxChannels = 32;
    static constexpr int kMaxProcessingBlockSize = 8192;
    static constexpr std::uint32_t kChunkHeader = 18;
    static constexpr std::size_t kChunkBytes = 60;

    struct Program {
        std::string nameKey;
        bool gateOn = false;
        float gateThreshold = -20, gateAttack = 1, gateRelease = 100, gateHold = 1;
        bool compressorOn = false;
        float compressorThreshold = -20, compressorRatio = 1, compressorAttack = 1, compressorRelease = 50,
              compressorMakeUp = 0;
        bool expanderOn = false;
        float expanderThreshold = -20, expanderRatio = 1;
        bool limiterOn = false;
        float limiterThreshold = -1, limiterRelease = 50;
    };
    static const Program kFactoryPresets[11];

    class MeterMessage;

    ParametricDynamics();
    ~ParametricDynamics() override;

    void SetSampleRate(float rate) override;
    void SetBlockSize(int frames) override;
    int GetMaxProcessingBlockSize() override { return kMaxProcessingBlockSize; }
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    float GetCurrentPresetVersion() override { return 1.0f; }
    int GetNumFactoryPresets() override { return 11; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    bool LoadChunkData(const PresetData& data) override;
    bool SaveChunkData(PresetData& data) const override;
    int GetInitialDelay() override;
    void OnChannelLayoutChanged(const ChannelLayout& layout) override;
    void SetDSPParameter(int index, float value) override;
    float GetDSPParameter(int index) override;

    void SetProgram(const Program& program);
    void SetDSPProgram(const Program& program);

    // Readings for the user interface (processing thread, between blocks).
    dsp::dynamics::AutoGateState GetAutoGateState() const;
    float GetCompressorGainReduction() const { return compressor_->GetGainReduction(); }
    float GetExpanderGainReduction() const { return expander_.GetGainReduction(); }
    bool IsLimiting() const;
    bool GetMeterActive() const { return meterActive_.load(std::memory_order_relaxed); }
    void SetMeterActive(bool on) { meterActive_.store(on, std::memory_order_relaxed); }

    const dsp::dynamics::AutoGateDSP& Gate() const { return gate_; }
    const dsp::dynamics::SingleBandCompressorDSP& Compressor() const { return *compressor_; }
    const dsp::dynamics::AutoGateDSP& Expander() const { return expander_; }
    const dsp::HardLimit& Limiter() const { return limiter_; }

private:
    struct Scratch {
        zel::Vector<zel::Vector<float>> channels;
        std::array<float*, kMaxChannels> planes{};
    };
    enum Stage { kGate, kCompressor, kExpander, kLimiter, kStageCount };

    void SetupParameterInfos();
    void AdjustProcessBuffer();
    void RebuildDelayLines();
    std::size_t ProcessingChannels() const;
    template <class Engine>
    void ProcessStage(Engine&& engine, BypassDelayLine& line, std::size_t frames, std::size_t channels,
                      float* const* in, float* const* out, SilenceFlags flags);
    void ProcessChain(const float* const* in, float* const* out, std::size_t frames, SilenceFlags inFlags);

    dsp::dynamics::AutoGateDSP gate_;
    boost::intrusive_ptr<dsp::dynamics::SingleBandCompressorDSP> compressor_;
    dsp::dynamics::AutoGateDSP expander_;
    dsp::HardLimit limiter_;
    std::array<BypassDelayLine, kStageCount> lines_;
    Scratch a_, b_;
    std::size_t scratchFrames_ = 0;
    std::atomic<bool> meterActive_{false};
    ProcessorPlanes planes_;
};

// The four readings of the meters: gate state, compressor and expander gain reduction, and
// whether the limiter limits.
class ZELAUDIOFILTERS_EXPORT ParametricDynamics::MeterMessage : public Message {
public:
    using Signal = boost::signals2::signal<void(dsp::dynamics::AutoGateState, float, float, bool)>;

    explicit MeterMessage(ParametricDynamics* owner) : owner_(owner) {}
    ~MeterMessage() override;
    boost::signals2::connection ConnectMeterDataChanged(const Signal::slot_type& slot);
    bool ExecuteOnProcessThread() override;
    bool ExecuteOnMainThread() override;

private:
    ParametricDynamics* owner_;
    Signal meterDataChanged_;
    dsp::dynamics::AutoGateState gateState_ = dsp::dynamics::kAutoGateStateNone;
    float compressorReduction_ = 0.0f, expanderReduction_ = 0.0f;
    bool limiting_ = false;
};

}  // namespace zelaudiofilters::parametricdynamics
