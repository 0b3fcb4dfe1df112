/*
 * Translates between the host's normalized parameter values and plain ones through the parameter
 * infos, and keeps two copies of each plain value in step: the mirror and the derived effect's own
 * state behind SetDSPParameter and GetDSPParameter. The calling thread decides which copy a read
 * or write touches. A timer tick copies processing values back into the mirror, but only while no
 * posted change is outstanding. RequestIOConfiguration and the channel callback keep the stored
 * channel count in line with the buses.
 */
#include "zelaudiofilters/framework/HXAudioFilterBase.h"

#include "zelaudiofilterhost/AudioFilter.h"

namespace zelaudiofilters {

using zelaudiofilterhost::CurrentThreadIDIsMainThreadID;

// The host base is constructed first, so its input channel count can already be read for
// channels_.
HXAudioFilterBase::HXAudioFilterBase(const WString& id, const WString& title, int maxChannelCount,
                                     std::size_t parameterCount, bool multichannel)
    : MultiChannelAudioFilterBase(id, title, maxChannelCount),
      mirror_(parameterCount, 0.0f),
      multichannel_(multichannel),
      channels_(static_cast<std::size_t>(GetNumberOfInputChannels()))
{
}

HXAudioFilterBase::~HXAudioFilterBase() = default;

bool HXAudioFilterBase::IsValidIndex(int index) const
{
    return index >= 0 && static_cast<std::size_t>(index) < mirror_.size() &&
           static_cast<std::size_t>(index) < infos_.size() && infos_[static_cast<std::size_t>(index)];
}

int HXAudioFilterBase::GetParameterCount()
{
    return static_cast<int>(mirror_.size());
}

void HXAudioFilterBase::SetParameter(int index, float normalized)
{
    if (IsValidIndex(index)) DoSetParameter(index, infos_[static_cast<std::size_t>(index)]->FromNormalized(normalized));
    // The host base gets the normalized value, not the plain one, and gets it for an invalid index
    // too.
    AudioFilter::SetParameter(index, normalized);
}

float HXAudioFilterBase::GetParameter(int index)
{
    if (!IsValidIndex(index)) return 0.0f;
    return infos_[static_cast<std::size_t>(index)]->ToNormalized(DoGetParameter(index));
}

ParameterInfoPtr HXAudioFilterBase::GetParameterInfo(int index)
{
    return IsValidIndex(index) ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString HXAudioFilterBase::GetParameterString(int index)
{
    if (!IsValidIndex(index)) return {};
    return infos_[static_cast<std::size_t>(index)]->GetParameterString(GetParameter(index));
}

void HXAudioFilterBase::DoSetParameter(int index, float value)
{
    // Checks the mirror size alone, so a plain value can be set before its info has been added.
    if (index < 0 || static_cast<std::size_t>(index) >= mirror_.size()) return;
    if (CurrentThreadIDIsMainThreadID()) {
        mirror_[static_cast<std::size_t>(index)] = value;
        // The message's constructor raises the pending count at once, so no tick can undo the
        // mirror value just written while the message waits.
        if (!IsSuspended())
            Post(std::make_shared<SetDSPParameterMessage>(this, index, value));
        else
            SetDSPParameter(index, value);
    } else {
        // The mirror is left alone here; the next tick with nothing pending picks the value up.
        SetDSPParameter(index, value);
    }
}

float HXAudioFilterBase::DoGetParameter(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= mirror_.size()) return 0.0f;
    return CurrentThreadIDIsMainThreadID() ? mirror_[static_cast<std::size_t>(index)] : GetDSPParameter(index);
}

bool HXAudioFilterBase::ValidatePresetVersion(float version)
{
    return GetCurrentPresetVersion() >= version;
}

void HXAudioFilterBase::OnUITimerTick()
{
    AudioFilter::OnUITimerTick();
    if (!IsSetDSPStatePending()) SynchronizeUIParameters();
}

void HXAudioFilterBase::SynchronizeUIParameters()
{
    bool changed = false;
    for (std::size_t i = 0; i < mirror_.size(); ++i) {
        const float d = GetDSPParameter(static_cast<int>(i));
        if (mirror_[i] != d) {
            mirror_[i] = d;
            changed = true;
        }
    }
    // Raised once per pass, however many values differ.
    if (changed) BumpParameterDirtyCount();
}

void HXAudioFilterBase::ZeroUIParameters()
{
    for (auto& v : mirror_) v = 0.0f;
}

void HXAudioFilterBase::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    channels_ = count;
}

void HXAudioFilterBase::RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs)
{
    if (multichannel_) {
        MultiChannelAudioFilterBase::RequestIOConfiguration(inputs, outputs);
        channels_ = static_cast<std::size_t>(GetNumberOfInputChannels());
        return;
    }
    // Takes one input and one output bus of equal width; any other request leaves the buses as
    // they are.
    if (inputs.size() != 1 || outputs.size() != 1 || inputs[0].size() != outputs[0].size()) return;
    std::size_t n = inputs[0].size();
    ChannelLayout layout = inputs[0];
    // Wider requests are reduced to stereo: six channels become two.
    if (n > 2) {
        n = 2;
        layout = zelmediatypes::CreateStereoChannelLayout();
    }
    // Compares counts only, so a stereo effect asked for six channels keeps its present buses.
    if (n == channels_) return;
    ClearBusConfiguration();
    AddInputBus(AudioBusDescription(n == 1 ? L"Mono In" : L"Stereo In", layout, AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription(n == 1 ? L"Mono Out" : L"Stereo Out", layout, AudioBusDescription::kMain));
    // Set before the virtual callbacks, so overrides already see the new count in GetNumChannels.
    channels_ = n;
    OnNumberOfChannelsChanged(n);
    OnChannelLayoutChanged(layout);
}

HXAudioFilterBase::SetDSPParameterMessage::SetDSPParameterMessage(HXAudioFilterBase* owner, int index, float value)
    : owner_(owner), index_(index), value_(value)
{
    owner_->IncSetDSPStatePending();
}

bool HXAudioFilterBase::SetDSPParameterMessage::ExecuteOnProcessThread()
{
    owner_->SetDSPParameter(index_, value_);
    // Lowered only after the value is applied, so a tick that finds nothing pending reads the new
    // value.
    owner_->DecSetDSPStatePending();
    return true;
}

}  // namespace zelaudiofilters
