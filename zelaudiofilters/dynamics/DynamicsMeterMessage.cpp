/*
 * Carries meter readings from the processing thread to listeners on the main thread, and ends
 * itself from the main thread once no listener is connected.
 */
#include "zelaudiofilters/dynamics/DynamicsMeterMessage.h"

#include <algorithm>

#include "zelaudiofilters/dynamics/Dynamics.h"

namespace zelaudiofilters {

DynamicsMeterMessage::DynamicsMeterMessage(Dynamics* filter) : filter_(filter)
{
    if (!filter_) return;
    inputLevels_.assign(static_cast<std::size_t>(std::max(0, filter_->GetNumberOfInputChannels())), 0.0f);
    outputLevels_.assign(static_cast<std::size_t>(std::max(0, filter_->GetNumberOfOutputChannels())), 0.0f);
}

DynamicsMeterMessage::~DynamicsMeterMessage() = default;

boost::signals2::connection DynamicsMeterMessage::ConnectMeterDataChanged(const Signal::slot_type& slot)
{
    return meterDataChanged_.connect(slot);
}

bool DynamicsMeterMessage::ExecuteOnProcessThread()
{
    // While suspended, the previous readings stay and are emitted again.
    if (!filter_ || filter_->IsSuspended()) return false;
    // Reading resets the held minimum, so a second reader would split the reduction between them.
    gainReduction_ = filter_->GetGainReduction();
    filter_->GetInputLevels(inputLevels_);
    filter_->GetOutputLevels(outputLevels_);
    return false;
}

bool DynamicsMeterMessage::ExecuteOnMainThread()
{
    // Sizes follow the channel count here, before the next read, because the getters leave a
    // vector of another size alone.
    if (filter_) {
        inputLevels_.resize(static_cast<std::size_t>(std::max(0, filter_->GetNumberOfInputChannels())), 0.0f);
        outputLevels_.resize(static_cast<std::size_t>(std::max(0, filter_->GetNumberOfOutputChannels())), 0.0f);
    }
    if (meterDataChanged_.num_slots() == 0) {
        // Without a filter, a further ExecuteOnProcessThread reads nothing.
        filter_ = nullptr;
        return true;
    }
    meterDataChanged_(gainReduction_, inputLevels_, outputLevels_);
    return false;
}

}  // namespace zelaudiofilters
