#pragma once
// Volume (one level on every channel) and Channel Volume (one level per channel, named from the
// layout). A level's normalised value maps linearly onto the gain, gain = n * 10^0.75, so 1 is
// +15 dB and 0 dB sits at 10^-0.75. No smoothing: a new level applies to the whole next block.
#include <array>
#include <atomic>

#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioVolumeID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioChannelVolumeID;

// The level scale S = 10^0.75 and the normalised value of 0 dB, D = float(1 / S).
double LevelScale();
float DefaultLevel();

class ZELAUDIOFILTERS_EXPORT AudioEnvelope : public OrvaneAudioFilterBase {
public:
    AudioEnvelope();
    ~AudioEnvelope() override;

    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    int GetParameterCount() override;
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool LoadParams(const PresetData& data) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

private:
    virtual void UpdateParameterInfos();

    std::atomic<float> level_{1.0f};  // linear gain
    float appliedLevel_ = 1.0f;
    bool unity_ = true;
    std::size_t channelCount_;
    zel::Vector<ParameterInfoPtr> infos_;
};

class ZELAUDIOFILTERS_EXPORT AudioChannelEnvelope : public OrvaneAudioFilterBase {
public:
    static constexpr std::size_t kMaxChannels = 32;

    AudioChannelEnvelope();
    ~AudioChannelEnvelope() override;

    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    int GetParameterCount() override;
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool LoadParams(const PresetData& data) override;
    // Every level goes back to 0 dB and the names follow the new input layout.
    void OnNumberOfChannelsChanged(std::size_t count) override;

private:
    virtual void UpdateParameterInfos();

    std::size_t channelCount_ = 0;
    std::array<std::atomic<float>, kMaxChannels> values_;  // normalised
    std::array<float, kMaxChannels> appliedValues_{};
    std::array<float, kMaxChannels> gains_{};
    std::atomic<bool> dirty_{true};
    bool allUnity_ = true;
    zel::Vector<ParameterInfoPtr> infos_;
};

}  // namespace zelaudiofilters
