/*
 * Scales audio by a level, either one gain for all channels or one per channel, and registers both
 * effects at start-up. A control call writes an atomic, and Process picks it up at the start of a
 * block, then multiplies the samples, or copies them when the level is exactly 0 dB. Volume stores
 * the linear gain and compares it in each block, while Channel Volume stores normalised values and
 * raises a dirty flag that makes Process work out its gains anew. A change of channel count
 * rebuilds the parameter infos of both.
 */
#include "zelaudiofilters/channel/AudioEnvelope.h"

#include <cmath>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/channel/SimpleFilterSupport.h"
#include "zelaudiofilters/framework/DisplayParameterInfo.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {
using namespace simplefilter;

const zel::utility::ImmutableString kAudioVolumeID = zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Volume");
const zel::utility::ImmutableString kAudioChannelVolumeID =
    zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Channel Volume");

namespace {

// Built in this order at start-up: S, then D, then the preset rows that hold D.
const double kLevelScale = std::pow(10.0, 0.75);
// About 0.17783. Channel Volume tests for 0 dB by comparing with this very float, so defaults and
// presets must use this constant and not a retyped decimal.
const float kDefaultLevel = static_cast<float>(1.0 / kLevelScale);

const OrvaneAudioFilterPresets kVolumePresets = {{{kDefaultLevel}, kOrvaneDefaultPresetKey}};
const OrvaneAudioFilterPresets kChannelVolumePresets = {
    {zel::Vector<float>(AudioChannelEnvelope::kMaxChannels, kDefaultLevel), kOrvaneDefaultPresetKey}};

const zel::utility::Guid kAudioVolumeGuid(0x6DDCF95C, 0xA2A8, 0x4BCA, 0xAE, 0xE6, 0x07, 0x4C, 0x36, 0xCB, 0x80, 0x67);
const zel::utility::Guid kAudioChannelVolumeGuid(0xB1B27032, 0x9208, 0x4360, 0x81, 0x57, 0xAE, 0xEF, 0x5E, 0x68, 0x7C, 0x12);

const WString& VolumeTitle()
{
    static const WString title = Localize("$$$/zelaudiofilters/EnvelopeTitle=Volume");
    return title;
}

const WString& ChannelVolumeTitle()
{
    static const WString title = Localize("$$$/zelaudiofilters/ChannelEnvelopeTitle=Channel Volume");
    return title;
}

// The texts the infos are built from, looked up once.
struct Texts {
    // The order is tied to the brace list in GetTexts: members are filled by position, so swapping
    // two on one side alone mislabels parameters without a compile error.
    WString dB, level, left, right, center, lfe, leftRear, rightRear, channel;
};
const Texts& GetTexts()
{
    static const Texts texts{
        Localize("$$$/zelaudiofilters/filters/orvane/dB=dB"),
        Localize("$$$/zelaudiofilters/filters/orvane/Level=Level"),
        Localize("$$$/zelaudiofilters/filters/orvane/Left=Left"),
        Localize("$$$/zelaudiofilters/filters/orvane/Right=Right"),
        Localize("$$$/zelaudiofilters/filters/orvane/Center=Center"),
        Localize("$$$/zelaudiofilters/filters/orvane/LFE=LFE"),
        Localize("$$$/zelaudiofilters/filters/orvane/LeftRear=Left Surround"),
        Localize("$$$/zelaudiofilters/filters/orvane/RightRear=Right Surround"),
        Localize("$$$/zelaudiofilters/filters/orvane/16ChannelDefault=Channel "),
    };
    return texts;
}

// The index must equal the position the info takes in infos_, since GetParameterInfo looks it up
// by position. The 15.0f is 20 * log10(kLevelScale), so a new scale needs a new value there too.
ParameterInfoPtr LevelInfo(const WString& name, int index)
{
    return std::make_shared<ExponentialParameterInfo>(name, GetTexts().dB, 10.0f, static_cast<float>(kLevelScale), 20.0f,
                                                      index, -999.0f, 15.0f, 0.1f, 2);
}

// The bool exists only so that its initialiser runs at start-up. It has to stay below
// kAudioVolumeID, which must be built before it is passed on.
[[maybe_unused]] const bool sVolumeLegacyIDs =
    AddLegacyIDs(kAudioVolumeID, {L"Internal Volume Mono", L"Internal Volume Stereo", L"Internal Volume 16 Channel",
                                  L"Internal Volume 5.1"});
[[maybe_unused]] const bool sChannelVolumeLegacyIDs =
    AddLegacyIDs(kAudioChannelVolumeID, {L"Internal Channel Volume Stereo", L"Internal Channel Volume 16 Channel",
                                         L"Internal Channel Volume 5.1"});

}  // namespace

// Not for use in static initialisers of other source files: they may run before kLevelScale is
// built and would then read 0.
double LevelScale()
{
    return kLevelScale;
}

float DefaultLevel()
{
    return kDefaultLevel;
}

// ---- Volume

AudioEnvelope::AudioEnvelope()
    : OrvaneAudioFilterBase(kAudioVolumeID, VolumeTitle(), 32, kVolumePresets),
      channelCount_(static_cast<std::size_t>(GetNumberOfOutputChannels()))
{
    // A virtual call made in a constructor runs this class's version, so an override further down
    // is not reached here.
    UpdateParameterInfos();
}

AudioEnvelope::~AudioEnvelope() = default;

void AudioEnvelope::UpdateParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    infos.push_back(LevelInfo(GetTexts().level, 0));
    infos_.swap(infos);
}

int AudioEnvelope::GetParameterCount()
{
    return 1;
}

// Stores the gain, not the normalised value: 0.5 becomes about 2.81, and kDefaultLevel comes back
// to exactly 1.0f, which lets Process take the copy path. NaN and infinity are refused because
// they would spread into every sample.
void AudioEnvelope::SetParameter(int index, float value)
{
    if (index != 0 || !std::isfinite(value)) return;
    level_.store(static_cast<float>(static_cast<double>(value) * kLevelScale), std::memory_order_relaxed);
}

float AudioEnvelope::GetParameter(int index)
{
    if (index != 0) return 0.0f;
    return static_cast<float>(static_cast<double>(Load(level_)) / kLevelScale);
}

ParameterInfoPtr AudioEnvelope::GetParameterInfo(int index)
{
    return IsIndexBelow(index, infos_.size()) ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString AudioEnvelope::GetParameterString(int index)
{
    return FormatParameterValue(GetParameterInfo(index), GetParameter(index));
}

// The result is held until after the signal, which goes out whether or not the load succeeded.
bool AudioEnvelope::LoadParams(const PresetData& data)
{
    const bool result = AudioFilter::LoadParams(data);
    SendPresetChanged();
    return result;
}

void AudioEnvelope::OnNumberOfChannelsChanged(std::size_t count)
{
    OrvaneAudioFilterBase::OnNumberOfChannelsChanged(count);
    channelCount_ = count;
    UpdateParameterInfos();
}

// The level is read once, so a whole block gets a single gain even if SetParameter runs meanwhile.
// The flags are passed through because a constant finite gain cannot turn silence into sound.
void AudioEnvelope::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    const float level = Load(level_);
    if (level != appliedLevel_) {
        appliedLevel_ = level;
        unity_ = level == 1.0f;
    }
    // Checked before the cast, as a negative count would become a huge size_t.
    if (frames > 0) {
        const auto n = static_cast<std::size_t>(frames);
        const std::size_t channels = ChannelsToProcess(channelCount_);
        for (std::size_t c = 0; c < channels; ++c) {
            if (unity_)
                accelerate::Copy(n, in[c], out[c]);
            else
                accelerate::MulConstant(n, in[c], out[c], appliedLevel_);
        }
        ZeroOutputsFrom(out, channels, frames);
    }
    outFlags = inFlags;
}

// ---- Channel Volume

AudioChannelEnvelope::AudioChannelEnvelope()
    : OrvaneAudioFilterBase(kAudioChannelVolumeID, ChannelVolumeTitle(), 32, kChannelVolumePresets)
{
    for (auto& v : values_) v.store(kDefaultLevel, std::memory_order_relaxed);
    // Sets channelCount_, the infos and the dirty flag, so the object is complete before the first
    // Process call.
    OnNumberOfChannelsChanged(static_cast<std::size_t>(GetNumberOfOutputChannels()));
}

AudioChannelEnvelope::~AudioChannelEnvelope() = default;

// Names the first infos after the layout of the first input bus, or by number when there is no bus
// or another layout. The new list is built aside and swapped in whole.
void AudioChannelEnvelope::UpdateParameterInfos()
{
    const Texts& t = GetTexts();
    const auto& buses = GetInputBuses();
    zel::Vector<ParameterInfoPtr> infos;
    // The size is read before the push, so each info gets its own position as index: Left 0, Right
    // 1.
    auto named = [&](const WString& name) { infos.push_back(LevelInfo(name, static_cast<int>(infos.size()))); };
    if (!buses.empty() && buses.front().GetLayout() == zelmediatypes::CreateStereoChannelLayout()) {
        named(t.left);
        named(t.right);
    } else if (!buses.empty() && buses.front().GetLayout() == zelmediatypes::Create51ChannelLayout()) {
        for (const WString* name : {&t.left, &t.right, &t.center, &t.lfe, &t.leftRear, &t.rightRear}) named(*name);
    } else {
        for (std::size_t i = 0; i < channelCount_; ++i)
            named(t.channel + L" " + zel::string::IntToString(static_cast<long long>(i)));
    }
    // Fills up to the fixed count that GetParameterCount reports, so every index below it has an
    // info. Stereo gives 2 named and 30 hidden ones.
    while (infos.size() < kMaxChannels) {
        auto info = LevelInfo(WString(), static_cast<int>(infos.size()));
        info->SetExposed(false);
        infos.push_back(info);
    }
    infos_.swap(infos);
}

int AudioChannelEnvelope::GetParameterCount()
{
    return static_cast<int>(kMaxChannels);
}

// The value is stored before the flag is raised with release order. Process clears the flag with
// acquire order, so once it sees the flag it also sees the value.
void AudioChannelEnvelope::SetParameter(int index, float value)
{
    if (!IsIndexBelow(index, channelCount_) || !std::isfinite(value)) return;
    values_[static_cast<std::size_t>(index)].store(value, std::memory_order_relaxed);
    dirty_.store(true, std::memory_order_release);
}

float AudioChannelEnvelope::GetParameter(int index)
{
    return IsIndexBelow(index, channelCount_) ? Load(values_[static_cast<std::size_t>(index)]) : 0.0f;
}

ParameterInfoPtr AudioChannelEnvelope::GetParameterInfo(int index)
{
    return IsIndexBelow(index, infos_.size()) ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString AudioChannelEnvelope::GetParameterString(int index)
{
    return FormatParameterValue(GetParameterInfo(index), GetParameter(index));
}

bool AudioChannelEnvelope::LoadParams(const PresetData& data)
{
    const bool result = AudioFilter::LoadParams(data);
    SendPresetChanged();
    return result;
}

void AudioChannelEnvelope::OnNumberOfChannelsChanged(std::size_t count)
{
    OrvaneAudioFilterBase::OnNumberOfChannelsChanged(count);
    // The arrays hold kMaxChannels entries, and this clamp keeps the loops over channelCount_
    // inside them.
    channelCount_ = std::min(count, kMaxChannels);
    for (auto& v : values_) v.store(kDefaultLevel, std::memory_order_relaxed);
    dirty_.store(true, std::memory_order_release);
    UpdateParameterInfos();
    // Sent last, so that a listener asking for infos or values at once gets the new ones.
    SendParameterPropertiesChangedSignal();
}

void AudioChannelEnvelope::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    const std::size_t n = channelCount_;
    // Cleared before the values are read, so that a change made meanwhile is seen next block.
    if (dirty_.exchange(false, std::memory_order_acquire)) {
        allUnity_ = true;
        const auto scale = static_cast<float>(kLevelScale);
        for (std::size_t c = 0; c < n; ++c) {
            appliedValues_[c] = Load(values_[c]);
            // Compares normalised values rather than gains, so 0 dB is recognised without relying
            // on a rounded product being exactly 1.
            if (appliedValues_[c] != kDefaultLevel) allUnity_ = false;
            gains_[c] = scale * appliedValues_[c];
        }
    }
    // Comes after the refresh on purpose: the flag is already cleared by then, and returning
    // earlier with it cleared would lose the change.
    if (frames <= 0) return;
    const auto count = static_cast<std::size_t>(frames);
    const std::size_t channels = ChannelsToProcess(n);
    for (std::size_t c = 0; c < channels; ++c) {
        // One channel off 0 dB clears allUnity_, yet its neighbours at 0 dB are still copied bit
        // for bit.
        if (!allUnity_ && appliedValues_[c] != kDefaultLevel)
            accelerate::MulConstant(count, in[c], out[c], gains_[c]);
        else
            accelerate::Copy(count, in[c], out[c]);
    }
    ZeroOutputsFrom(out, channels, frames);
}

namespace {
const AudioFilterRegistrar sAudioVolumeRegistrar([] { return MakeOrvaneDescriptor(VolumeTitle(), kAudioVolumeID, kAudioVolumeGuid, {}); },
                                                 CreateEffect<AudioEnvelope>);
// The registrars stand at the end because objects in one source file are built from top to bottom,
// so the IDs and GUIDs they use exist by then. Unlike Volume, this one turns mono off.
const AudioFilterRegistrar sAudioChannelVolumeRegistrar(
    [] {
        return MakeOrvaneDescriptor(ChannelVolumeTitle(), kAudioChannelVolumeID, kAudioChannelVolumeGuid,
                                    {.secondFlag = true, .mono = false, .stereo = true, .surround51 = true, .multi = true});
    },
    CreateEffect<AudioChannelEnvelope>);
}  // namespace

}  // namespace zelaudiofilters
