#pragma once
// Silences all channels or single channels: one switch for all, then one per channel of the
// input layout, always 33 parameters.
#include <array>
#include <atomic>

#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioMuteID;

namespace audiomute {

class ZELAUDIOFILTERS_EXPORT AudioMute : public OrvaneAudioFilterBase {
public:
    static constexpr int kParameterCount = 33;

    AudioMute();
    ~AudioMute() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    // Stores index 0..32 and passes it on to the host; other indices are ignored.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool LoadParams(const PresetData& data) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;
    void OnChannelLayoutChanged(const ChannelLayout& layout) override;

private:
    virtual void UpdateParameterInfos();

    std::array<std::atomic<float>, kParameterCount> values_;
    std::size_t channelCount_;
    zel::Vector<ParameterInfoPtr> infos_;
};

}  // namespace audiomute
}  // namespace zelaudiofilters
