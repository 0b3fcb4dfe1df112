#pragma once
// Enhance Speech: the library's offline effect. The host hands it a read and a write callback
// and asks it to run a speech-enhancement model over a stretch of its audio; the effect works
// on one channel (its buses are mono whatever the host asks for).
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "zelaudiofilterhost/OfflineAudioFilter.h"
#include "zelaudiofilterhost/ParameterInfo.h"
#include "zelaudiofilters/framework/Export.h"
#include "zelaudiofilters/framework/HostTypes.h"
#include "zelcore/exceptions.h"
#include "zelcore/guid.h"
#include "zelcore/threads.h"

namespace zelaudiofilters {

ZELAUDIOFILTERS_EXPORT extern const WString kEnhanceSpeechID;

namespace enhancespeech {

extern const zel::utility::Guid kEnhanceSpeechGuid;

class ZELAUDIOFILTERS_EXPORT EnhanceSpeech : public zelaudiofilterhost::OfflineAudioFilter {
public:
    static constexpr int kModelIndex = 0, kModelCount = 1;
    // The code of a run stopped by Suspend.
    static constexpr zel::ResultCode kCancelledResult = 0xA00F0007;

    EnhanceSpeech();
    ~EnhanceSpeech() override;

    void SetSampleRate(float rate) override;
    bool IsOfflineProcess() override;
    std::int64_t GetProcessedDuration() override;
    double GetProcessedPosition(double position) override;
    double GetOriginalPosition(double position) override;
    using OfflineAudioFilter::GetOriginalPosition;
    using OfflineAudioFilter::GetProcessedPosition;
    int GetMaxOutputBlockSize(int inputFrames) override;
    void Suspend() override;
    void Resume() override;
    int GetParameterCount() override;
    void SetParameter(int index, float value) override;
    float GetParameter(int index) override;
    std::shared_ptr<zelaudiofilterhost::AudioFilterParameterInfo> GetParameterInfo(int index) override;
    WString GetParameterString(int index) override;
    std::shared_ptr<zelaudiofilterhost::AudioFilter> Clone() override;
    void RequestIOConfiguration(const zelaudiofilterhost::LayoutList& inputs,
                                const zelaudiofilterhost::LayoutList& outputs) override;
    void SetReadAudioFunction(const ReadAudioFunction& read) override;
    void SetWriteAudioFunction(const WriteAudioFunction& write) override;

    // The host read of `frames` frames from `position` into the one plane channels[0]; frames
    // before host frame 0 are zeros and never asked of the callback.
    void ReadBuffer(float* const* channels, std::int64_t position, std::int64_t frames) const;
    // The host write of `frames` frames of channels[0], repeated until the callback has taken
    // them all. A callback that takes nothing while frames remain fails with an exception: the
    // frames would otherwise be lost without a word.
    void WriteBuffer(const float* const* channels, std::int64_t frames) const;

    // Serialises every host-callback call of a run with Suspend.
    const std::shared_ptr<zel::threads::RecursiveMutex>& GetRunMutex() const { return runMutex_; }

private:
    void SetupParameterInfos();

    std::map<std::size_t, std::shared_ptr<zelaudiofilterhost::AudioFilterParameterInfo>> parameterInfos_;
    std::atomic<std::int32_t> modelIndex_{0};  // automation may set it from the processing thread
    std::int32_t modelCount_ = 2;
    std::int64_t processedLength_ = 0;
    ReadAudioFunction read_;
    WriteAudioFunction write_;
    std::shared_ptr<zel::threads::RecursiveMutex> runMutex_;
};

}  // namespace enhancespeech
}  // namespace zelaudiofilters
