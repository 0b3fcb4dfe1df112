#pragma once
// Two simple delays on one delay line per channel, at most two seconds long: a single echo
// with feedback and a dry/wet mix, and four echo taps each with its own delay, feedback and
// level, plus a mix. All channels share the line positions.
#include <array>
#include <atomic>
#include <cstdint>

#include "zelaudiodsp/AudioBuffer.h"
#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

namespace zelaudiofilters {

extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kAudioDelayID;
extern ZELAUDIOFILTERS_EXPORT const zel::utility::ImmutableString kMultitapDelayID;

namespace audiodelay {

// Frames of a line that holds two seconds at rate fs: trunc(2 fs) + 1 (1 for a rate that is
// not positive; rates above 1 MHz are held there).
std::uint32_t DelayLineLength(float sampleRate);
// The whole frames of a delay of seconds at rate fs, kept inside a line of length frames:
// negative delays give 0, delays beyond the line its last frame.
std::uint32_t DelayFrames(float seconds, float sampleRate, std::uint32_t length);

class ZELAUDIOFILTERS_EXPORT AudioDelay : public OrvaneAudioFilterBase {
public:
    AudioDelay();
    ~AudioDelay() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    // Index 0 stores 2 v seconds, 1 and 2 store v; nothing goes on to the host.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool LoadParams(const PresetData& data) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

protected:
    void Reset();
    void Update();

private:
    virtual void SetupParameterInfos();

    dsp::AudioBuffer line_;
    std::uint32_t write_ = 0, read_ = 0;
    float cachedDelay_ = -1.0f;
    std::atomic<float> delay_{1.0f};  // seconds
    float appliedFeedback_ = 0.0f;
    std::atomic<float> feedback_{0.0f};
    float wet_ = 1.0f, dry_ = 0.0f;
    std::atomic<float> mix_{0.5f};
    std::size_t channelCount_;
    zel::Vector<ParameterInfoPtr> infos_;
};

class ZELAUDIOFILTERS_EXPORT AudioMultitapDelay : public OrvaneAudioFilterBase {
public:
    static constexpr std::size_t kTapCount = 4;

    AudioMultitapDelay();
    ~AudioMultitapDelay() override;

    void SetSampleRate(float rate) override;
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    // Tap t owns indices 3t (delay, stored as 2 v seconds), 3t + 1 (feedback) and 3t + 2
    // (level); index 12 is the mix. Nothing goes on to the host.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    ParameterInfoPtr GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    bool LoadParams(const PresetData& data) override;
    void OnNumberOfChannelsChanged(std::size_t count) override;

protected:
    void Reset();
    void Update();

private:
    virtual void SetupParameterInfos();

    dsp::AudioBuffer line_;
    std::uint32_t write_ = 0;
    std::array<std::uint32_t, kTapCount> reads_{};
    std::array<float, kTapCount> cachedDelays_{-1.0f, -1.0f, -1.0f, -1.0f};
    std::array<std::atomic<float>, kTapCount> delays_;  // seconds
    std::array<float, kTapCount> appliedFeedbacks_{};
    std::array<std::atomic<float>, kTapCount> feedbacks_;
    std::array<float, kTapCount> appliedLevels_{};
    std::array<std::atomic<float>, kTapCount> levels_;
    float appliedWet_ = 0.5f, dry_ = 0.0f;
    std::atomic<float> mix_{0.5f};
    std::size_t channelCount_;
    zel::Vector<ParameterInfoPtr> infos_;
};

}  // namespace audiodelay
}  // namespace zelaudiofilters
