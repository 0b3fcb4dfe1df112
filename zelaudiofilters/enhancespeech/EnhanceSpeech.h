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

struct RunGeometry;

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
    // Each run (and each generator) stops the one before it. A run goes to its end whether or
    // not the caller keeps the future it answers; Suspend stops it.
    zelcore::async::Future<void> OfflineRun(std::int64_t start, std::int64_t length) override;
    std::shared_ptr<BufferGenerator> CreateGenerator(std::int64_t start, std::int64_t length) override;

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
    // A new cancellation pair (the previous run's state is completed as cancelled) and the
    // processed length; answers the new cancellation future and a strong reference to this.
    std::pair<zelcore::async::Future<void>, std::shared_ptr<EnhanceSpeech>> StartRun(std::int64_t length);
    zelcore::async::Future<void> CurrentCancellation() const;
    std::shared_ptr<BufferGenerator> CreateGeneratorInternal(std::int64_t start, std::int64_t length);
    std::shared_ptr<BufferGenerator> BuildChain(const RunGeometry& geometry, float gain);

    std::map<std::size_t, std::shared_ptr<zelaudiofilterhost::AudioFilterParameterInfo>> parameterInfos_;
    std::atomic<std::int32_t> modelIndex_{0};  // automation may set it from the processing thread
    std::int32_t modelCount_ = 2;
    std::atomic<std::int64_t> processedLength_{0};
    ReadAudioFunction read_;
    WriteAudioFunction write_;
    // The cancellation state of the current run; replaced under the run mutex.
    zelcore::async::Future<void> cancelFuture_;
    zelcore::async::Promise<void> cancelPromise_;
    std::shared_ptr<zel::threads::RecursiveMutex> runMutex_;
};

}  // namespace enhancespeech
}  // namespace zelaudiofilters
