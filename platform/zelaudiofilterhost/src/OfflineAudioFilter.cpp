/*
 * Supplies the base behaviour of filters that run offline: positions map to themselves, no
 * generator is offered and a run reports that it is not implemented. Clone builds a second filter
 * through the factory and copies the settings across.
 */
#include "zelaudiofilterhost/OfflineAudioFilter.h"

#include "zelaudiofilterhost/Registration.h"
#include "zelcore/exceptions.h"

namespace zelaudiofilterhost {

OfflineAudioFilter::OfflineAudioFilter(const zel::WString& id, const zel::WString& title) : AudioFilter(id, title, false)
{
}

OfflineAudioFilter::~OfflineAudioFilter() = default;

bool OfflineAudioFilter::IsOfflineProcess()
{
    return true;
}

int OfflineAudioFilter::GetMaxOutputBlockSize(int)
{
    return 0;
}

void OfflineAudioFilter::SetCurrentOffset(std::int64_t frame)
{
    currentOffset_ = frame;
}

double OfflineAudioFilter::GetProcessedPosition(double originalPosition)
{
    return originalPosition;
}

double OfflineAudioFilter::GetOriginalPosition(double processedPosition)
{
    return processedPosition;
}

void OfflineAudioFilter::SetReadAudioFunction(const ReadAudioFunction&) {}

void OfflineAudioFilter::SetWriteAudioFunction(const WriteAudioFunction&) {}

// The failure travels inside the returned future instead of being thrown here, so callers meet it
// where they collect the result.
zelcore::async::Future<void> OfflineAudioFilter::OfflineRun(std::int64_t, std::int64_t)
{
    constexpr zel::ResultCode kNotImplemented = 0x80004001;
    return zelcore::async::MakeExceptionFuture<void>(
        {}, std::make_exception_ptr(zel::zel_exception("offline run not implemented", kNotImplemented)));
}

std::shared_ptr<OfflineAudioFilter::BufferGenerator> OfflineAudioFilter::CreateGenerator(std::int64_t, std::int64_t)
{
    return nullptr;
}

bool OfflineAudioFilter::WantsToHandleProgress()
{
    return false;
}

void OfflineAudioFilter::SetProgressHandler(const ProgressHandler& handler)
{
    progress_ = handler;
}

// Does nothing until a handler is set, so callers need not check for one.
void OfflineAudioFilter::ReportProgress(double fraction) const
{
    if (progress_) progress_(fraction);
}

void OfflineAudioFilter::Cancel()
{
    Suspend();
}

// Returns null when the factory cannot create a filter for this ID. The copy stays suspended while
// it is configured, and is resumed only if the source is running.
std::shared_ptr<AudioFilter> OfflineAudioFilter::Clone()
{
    std::shared_ptr<AudioFilter> copy = AudioFilterFactory::GetInstance().CreateAudioFilter(GetID());
    if (!copy) return copy;
    copy->Suspend();
    // A rate or block size that is not positive counts as unset, and the copy keeps its own.
    if (GetSampleRate() > 0.0f) copy->SetSampleRate(GetSampleRate());
    if (GetBlockSize() > 0) copy->SetBlockSize(GetBlockSize());
    copy->RequestBusConfiguration(GetInputBuses(), GetOutputBuses());
    const int count = GetParameterCount();
    // Parameters are matched by index alone, so values are copied only when both filters have the
    // same number of them.
    if (copy->GetParameterCount() == count)
        for (int i = 0; i < count; ++i) copy->SetParameter(i, GetParameter(i));
    copy->SetSelectionLeft(GetSelectionLeft());
    copy->SetCurrentDuration(GetCurrentDuration());
    if (!IsSuspended()) copy->Resume();
    return copy;
}

}  // namespace zelaudiofilterhost
