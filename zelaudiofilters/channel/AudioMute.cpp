/*
 * Silences single channels or all of them and copies the rest from input to output. Parameter
 * writes land in an array of atomics that Process reads again for every block, so a switch can
 * change while audio runs. Slot 0 is the master switch and slot c + 1 belongs to channel c. The
 * parameter descriptions are rebuilt from the channel count and input layout when either changes,
 * and listeners are signalled afterwards.
 */
#include "zelaudiofilters/channel/AudioMute.h"

#include <cmath>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/channel/ChannelNames.h"
#include "zelaudiofilters/channel/SimpleFilterSupport.h"
#include "zelaudiofilters/framework/DisplayParameterInfo.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {
using namespace simplefilter;

const zel::utility::ImmutableString kAudioMuteID = zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Mute");

namespace audiomute {
namespace {

const zel::utility::Guid kAudioMuteGuid(0x22656379, 0xA386, 0x4C02, 0x9B, 0xDC, 0x00, 0xDE, 0xBE, 0xCB, 0x84, 0xC9);
constexpr const char* kNameKey = "$$$/zelaudiofilters/MuteParamName=Mute @0";

const WString& Title()
{
    static const WString title = Localize("$$$/zelaudiofilters/MuteTitle=Mute");
    return title;
}

// One zero per parameter, so the default preset mutes nothing; the constructor reads all 33 values
// from it.
const OrvaneAudioFilterPresets kFactoryPresets = {{zel::Vector<float>(AudioMute::kParameterCount, 0.0f), kOrvaneDefaultPresetKey}};

// The bool exists for its initialiser, which registers the older IDs at load time. It has to stay
// below kAudioMuteID, because statics in one file are initialised from top to bottom.
[[maybe_unused]] const bool sLegacyIDs = AddLegacyIDs(
    kAudioMuteID, {L"Internal Mute Mono", L"Internal Mute Stereo", L"Internal Mute 16 Channel", L"Internal Mute 5.1"});

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeOrvaneDescriptor(Title(), kAudioMuteID, kAudioMuteGuid, {});
}

ParameterInfoPtr SwitchInfo(const WString& name, int index)
{
    return std::make_shared<LinearParameterInfo>(name, Title(), 1.0f, 0.0f, index, 0.0f, 1.0f, 0.1f, 3);
}

}  // namespace

AudioMute::AudioMute()
    : OrvaneAudioFilterBase(kAudioMuteID, Title(), 32, kFactoryPresets),
      channelCount_(static_cast<std::size_t>(GetNumberOfOutputChannels()))
{
    for (std::size_t i = 0; i < values_.size(); ++i) values_[i].store(kFactoryPresets[0].values[i], std::memory_order_relaxed);
    UpdateParameterInfos();
}

AudioMute::~AudioMute() = default;

// Builds a fresh list of exactly 33 infos and swaps it in at the end. Stereo gives index 0 for
// All, 1 and 2 for the channels, and 3 to 32 as nameless, unexposed fillers, so the list length
// matches GetParameterCount whatever the layout.
void AudioMute::UpdateParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    infos.reserve(kParameterCount);
    const ChannelLayout layout = FirstInputLayout(*this);
    infos.push_back(SwitchInfo(FormatLocalizedString(kNameKey, Localize("$$$/zelaudiofilters/MuteAllParamName=All")), 0));
    for (std::size_t c = 0; c < channelCount_ && infos.size() < kParameterCount; ++c)
        infos.push_back(SwitchInfo(FormatLocalizedString(kNameKey, ChannelName(layout, c)), static_cast<int>(c) + 1));
    while (infos.size() < kParameterCount) {
        auto info = SwitchInfo(WString(), static_cast<int>(infos.size()));
        info->SetExposed(false);
        infos.push_back(info);
    }
    infos_.swap(infos);
}

void AudioMute::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
}

void AudioMute::Suspend()
{
    AudioFilter::Suspend();
}

void AudioMute::Resume()
{
    AudioFilter::Resume();
}

int AudioMute::GetParameterCount()
{
    return kParameterCount;
}

void AudioMute::SetParameter(int index, float value)
{
    if (!IsIndexBelow(index, kParameterCount)) return;
    // The store comes before the base call, so a read-back during that call finds the slot already
    // written.
    StoreParameter(values_[static_cast<std::size_t>(index)], value);
    AudioFilter::SetParameter(index, value);
}

float AudioMute::GetParameter(int index)
{
    return IsIndexBelow(index, kParameterCount) ? Load(values_[static_cast<std::size_t>(index)]) : 0.0f;
}

ParameterInfoPtr AudioMute::GetParameterInfo(int index)
{
    return IsIndexBelow(index, infos_.size()) ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString AudioMute::GetParameterString(int index)
{
    return FormatParameterValue(GetParameterInfo(index), GetParameter(index));
}

bool AudioMute::LoadParams(const PresetData& data)
{
    const bool result = AudioFilter::LoadParams(data);
    SendPresetChanged();
    return result;
}

void AudioMute::OnNumberOfChannelsChanged(std::size_t count)
{
    OrvaneAudioFilterBase::OnNumberOfChannelsChanged(count);
    // UpdateParameterInfos reads this count, so it is set first; the signal goes last so that
    // listeners find the new list.
    channelCount_ = count;
    UpdateParameterInfos();
    SendParameterPropertiesChangedSignal();
}

void AudioMute::OnChannelLayoutChanged(const ChannelLayout&)
{
    UpdateParameterInfos();
    SendParameterPropertiesChangedSignal();
}

void AudioMute::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    // Slot 0 is not a channel, hence the cap of 32, which keeps c + 1 inside the array.
    const std::size_t n = ChannelsToProcess(std::min<std::size_t>(channelCount_, kParameterCount - 1));
    if (n == 0 || frames <= 0) return;
    const auto count = static_cast<std::size_t>(frames);
    const bool all = Load(values_[0]) > 0.5f;
    for (std::size_t c = n; c-- > 0;) {
        // A switch counts as on above 0.5, so a value of exactly 0.5 still passes audio.
        if (all || Load(values_[c + 1]) > 0.5f)
            accelerate::Zero(count, out[c]);
        else
            accelerate::Copy(count, in[c], out[c]);
    }
    ZeroOutputsFrom(out, n, frames);
}

namespace {
const AudioFilterRegistrar sAudioMuteRegistrar(CreateDescriptor, CreateEffect<AudioMute>);
}  // namespace

}  // namespace audiomute
}  // namespace zelaudiofilters
