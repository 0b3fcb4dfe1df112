/*
 * Manages the buses and parameter descriptions of an audio filter with a main input, a main output
 * and, where CanUseSideChaining allows it, a side-chain input. A request arrives as full bus
 * descriptions or as bare layouts; bus requests beyond maxChannelCount_ are passed on to the
 * layout path, which cuts the count down. Both paths return early on a shape they refuse, with the
 * present buses untouched, and otherwise clear and rebuild them. Derived classes react in the two
 * change hooks, which run when the new buses are already in place.
 */
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"

#include <algorithm>

#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

// Answers that there is no value and leaves the caller's variable untouched.
bool AudioParamInterface::GetKeyFrameParameter(unsigned, float&)
{
    return false;
}

WString StandardInputBusName(std::size_t channels)
{
    switch (channels) {
    case 1: return Localize("$$$/Effects/MonoIn=Mono In");
    case 2: return Localize("$$$/Effects/StereoIn=Stereo In");
    case 6: return Localize("$$$/Effects/Surround51In=Surround 5.1 In");
    default: return Localize("$$$/Effects/MultiIn=Multichannel In");
    }
}

WString StandardOutputBusName(std::size_t channels)
{
    switch (channels) {
    case 1: return Localize("$$$/Effects/MonoOut=Mono Out");
    case 2: return Localize("$$$/Effects/StereoOut=Stereo Out");
    case 6: return Localize("$$$/Effects/Surround51Out=Surround 5.1 Out");
    default: return Localize("$$$/Effects/MultiOut=Multichannel Out");
    }
}

// Counts other than 1, 2 and 6, 0 included, get the generic multichannel layout; the cases match
// those of the two name functions, so name and layout agree.
ChannelLayout StandardLayout(std::size_t channels)
{
    switch (channels) {
    case 1: return zelmediatypes::CreateMonoChannelLayout();
    case 2: return zelmediatypes::CreateStereoChannelLayout();
    case 6: return zelmediatypes::Create51ChannelLayout();
    default: return zelmediatypes::CreateMultichannelLayout(channels);
    }
}

// Starts as stereo in and out whatever maxChannelCount is, without calling the change hooks.
MultiChannelAudioFilterBase::MultiChannelAudioFilterBase(const WString& id, const WString& title, int maxChannelCount)
    : AudioFilter(id, title, true), maxChannelCount_(maxChannelCount)
{
    AddInputBus(AudioBusDescription::CreateStereo(Localize("$$$/Effects/StereoIn=Stereo In"), AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription::CreateStereo(Localize("$$$/Effects/StereoOut=Stereo Out"), AudioBusDescription::kMain));
}

MultiChannelAudioFilterBase::~MultiChannelAudioFilterBase() = default;

void MultiChannelAudioFilterBase::AddParameterInfo(std::size_t index, const ParameterInfoPtr& info)
{
    // emplace keeps an entry already stored under the index, so clear the infos before registering
    // a replacement.
    parameterInfos_.emplace(index, info);
}

void MultiChannelAudioFilterBase::ClearParameterInfos()
{
    parameterInfos_.clear();
}

ParameterInfoPtr MultiChannelAudioFilterBase::GetParameterInfo(int index)
{
    // A negative index turns into a huge key, for which no entry is normally found, so the answer
    // is null.
    const auto it = parameterInfos_.find(static_cast<std::size_t>(index));
    return it == parameterInfos_.end() ? nullptr : it->second;
}

WString MultiChannelAudioFilterBase::GetParameterString(int index)
{
    const auto it = parameterInfos_.find(static_cast<std::size_t>(index));
    if (it == parameterInfos_.end() || !it->second) return {};
    // The stored value is normalized; the info converts it to the parameter's own range before it
    // is formatted.
    return zel::string::NumberToString(static_cast<double>(it->second->FromNormalized(GetParameter(index))), 1, 2, {}, 31);
}

bool MultiChannelAudioFilterBase::GetKeyFrameParameter(unsigned index, float& value)
{
    return keyFrameSource_ ? keyFrameSource_->GetKeyFrameParameter(index, value) : false;
}

void MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(std::size_t) {}
void MultiChannelAudioFilterBase::OnChannelLayoutChanged(const ChannelLayout&) {}

void MultiChannelAudioFilterBase::RequestBusConfiguration(const BusList& inputs, const BusList& outputs)
{
    const bool sideChaining = CanUseSideChaining();
    if (!(inputs.size() == 1 || (sideChaining && inputs.size() == 2))) return;
    if (outputs.size() != 1) return;

    // Only the main layouts go on from here. With a maximum of 2, six channels in and out become
    // stereo; six in and two out are refused there because the counts differ.
    if (inputs[0].GetChannelCount() > maxChannelCount_ || outputs[0].GetChannelCount() > maxChannelCount_) {
        LayoutList inLayouts, outLayouts;
        inLayouts.push_back(inputs[0].GetLayout());
        outLayouts.push_back(outputs[0].GetLayout());
        RequestIOConfiguration(inLayouts, outLayouts);
        return;
    }

    // Copies taken before the clearing, since the comparison at the end needs the old buses.
    BusList oldInputs, oldOutputs;
    GetBusConfiguration(oldInputs, oldOutputs);
    ClearBusConfiguration();
    sideChainChannels_ = 0;
    std::size_t mainChannels = 0;
    ChannelLayout mainLayout;
    for (const auto& bus : inputs) {
        if (bus.GetType() == AudioBusDescription::kMain) {
            mainChannels = static_cast<std::size_t>(bus.GetChannelCount());
            mainLayout = bus.GetLayout();
            AddInputBus(bus);
        } else if (sideChaining && bus.GetType() == AudioBusDescription::kSideChain) {
            sideChainChannels_ = bus.GetChannelCount();
            AddInputBus(bus);
        }
    }
    // A filter that can side-chain gets such an input even if the request has none: stereo for a
    // two-channel main bus, mono for any other count, so 6 main channels go with 1 side-chain
    // channel.
    if (sideChaining && sideChainChannels_ == 0) {
        const auto name = Localize("$$$/Effects/MultiChannelAudioFilterBase/SideChainIn=Side-Chain In");
        const auto bus = mainChannels == 2 ? AudioBusDescription::CreateStereo(name, AudioBusDescription::kSideChain)
                                           : AudioBusDescription::CreateMono(name, AudioBusDescription::kSideChain);
        sideChainChannels_ = bus.GetChannelCount();
        AddInputBus(bus);
    }
    for (const auto& bus : outputs) AddOutputBus(bus);

    // An identical configuration is rebuilt silently; the hooks and the notification run only on a
    // difference.
    if (GetInputBuses() != oldInputs || GetOutputBuses() != oldOutputs) {
        OnNumberOfChannelsChanged(mainChannels);
        OnChannelLayoutChanged(mainLayout);
        SendBusConfigurationChanged();
    }
}

void MultiChannelAudioFilterBase::RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs)
{
    const bool sideChaining = CanUseSideChaining();
    if (!(inputs.size() == 1 || (sideChaining && inputs.size() == 2))) return;
    if (outputs.size() != 1) return;

    const auto& in = GetInputBuses();
    const auto& out = GetOutputBuses();
    if (in.size() == 1 && out.size() == 1 && in[0].GetLayout() == inputs[0] && out[0].GetLayout() == outputs[0]) return;
    if (inputs[0].size() != outputs[0].size()) return;

    // Takes the smaller of request and limit, a negative limit counting as 0. The layout is then
    // the standard one for n, so a differently arranged six-channel request comes out as 5.1.
    const std::size_t n = std::min(inputs[0].size(), static_cast<std::size_t>(std::max(0, maxChannelCount_)));
    const ChannelLayout layout = StandardLayout(n);
    ClearBusConfiguration();
    AddInputBus(AudioBusDescription(StandardInputBusName(n), layout, AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription(StandardOutputBusName(n), layout, AudioBusDescription::kMain));
    OnNumberOfChannelsChanged(n);
    OnChannelLayoutChanged(layout);
}

}  // namespace zelaudiofilters
