#pragma once
// A test effect that delays every channel by a chosen number of frames and reports that delay
// as its latency, so that a host's latency compensation can be checked.
#include <atomic>
#include <memory>

#include "zelaudiofilterhost/DelayLine.h"
#include "zelaudiofilterhost/Message.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const WString kLatencyGeneratorID;

namespace latencygenerator {

class LatencyGenerator;

// Hands a delay line built on the main thread to the processing thread.
class SetDelayLineMessage : public zelaudiofilterhost::Message {
public:
    SetDelayLineMessage(LatencyGenerator* owner, std::shared_ptr<zelaudiofilterhost::DelayLine> line)
        : owner_(owner), line_(std::move(line))
    {
    }
    bool ExecuteOnProcessThread() override;

private:
    LatencyGenerator* owner_;
    std::shared_ptr<zelaudiofilterhost::DelayLine> line_;
};

class ZELAUDIOFILTERS_EXPORT LatencyGenerator : public MultiChannelAudioFilterBase {
public:
    static constexpr int kParameterCount = 2;
    struct Preset {
        const char* nameKey;
        float latency;  // normalized
        float crash;    // normalized
    };
    static const Preset kFactoryPresets[7];

    LatencyGenerator();
    ~LatencyGenerator() override;

    // Processing thread. "Crash on process" never crashes a host: with it on, the input still
    // goes through the delay line, so that the output stays delayed by the latency the effect
    // reports (GetInitialDelay answers the stored latency in every mode, and a host that
    // compensates it stays aligned, also when the flag changes while running).
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Resume() override;
    int GetParameterCount() override { return kParameterCount; }
    void SetParameterAutomated(int index, float value) override;
    // A latency set on the main thread while running reaches the processing thread in a new
    // delay line; set from another thread it is taken over at the next block when the delay
    // line has room for it (at the next Resume otherwise).
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    int GetNumFactoryPresets() override { return 7; }
    WString GetFactoryPresetName(int index) override;
    void SetFactoryPreset(int index) override;
    int GetInitialDelay() override { return static_cast<int>(latency_.load(std::memory_order_relaxed)); }
    bool ValidateParamCount(std::size_t count) override { return count >= 1 && count <= kParameterCount; }
    void OnNumberOfChannelsChanged(std::size_t count) override;

private:
    friend class SetDelayLineMessage;
    void UpdateDelayLine();
    std::shared_ptr<zelaudiofilterhost::DelayLine> MakeDelayLine(std::uint32_t channels) const;

    std::vector<std::shared_ptr<GenericParameterInfo>> infos_;
    std::atomic<std::uint32_t> latency_{512};
    std::atomic<bool> crash_{false};
    std::shared_ptr<zelaudiofilterhost::DelayLine> line_;
    std::uint32_t channels_ = 2;
};

}  // namespace latencygenerator
}  // namespace zelaudiofilters
