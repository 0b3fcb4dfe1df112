/*
 * Scales each audio channel by its own gain in dB, or all channels by the gain of the last edited
 * one while the sliders are linked. Setters store values in relaxed atomics and raise dirty_. The
 * next Process sees the flag, turns the gains into linear targets in SetUpRamps, and glides
 * towards them over about 10 ms so that a change makes no step. Resume skips the glide. The
 * parameter list infos_ is indexed by parameter number, so its order must match the index
 * constants, and it is rebuilt whenever the channel count changes.
 */
#include "zelaudiofilters/channel/Amplify.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/channel/ChannelNames.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

// Given to both the base constructor and the descriptor, so an instance and its registration carry
// the same ID.
const WString kAmplifyID =
    zel::utility::Guid(0xF14FEE7D, 0xFE5F, 0x4202, 0xB7, 0x90, 0xF5, 0x32, 0x09, 0xE5, 0x64, 0x11).AsString();

namespace {

const zel::utility::Guid kAmplifyGuid(0x9E12C1D6, 0x8FB5, 0x4820, 0xA2, 0x6A, 0x85, 0x4E, 0x1D, 0x20, 0x43, 0x5D);
constexpr const char* kTitleKey = "$$$/zelaudiofilters/AmplifyTitle=Amplify";

// The gain is a position in the -96 to 48 dB range of MakeGainInfo: 0.736111 * 144 - 96 is about
// 10 dB, and 0.666667 gives 0 dB.
struct PresetRow {
    const char* name;
    float gain;  // normalised, the same on all 32 channels
};
// Gains stored with six decimals, as the presets were saved.
constexpr PresetRow kPresetRows[] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", 0.666667f},
    {"$$$/zelaudiofilters/AmplifyPresets/10dBBoost=+10dB Boost", 0.736111f},
    {"$$$/zelaudiofilters/AmplifyPresets/1dBBoost=+1dB Boost", 0.673611f},
    {"$$$/zelaudiofilters/AmplifyPresets/3dBBoost=+3dB Boost", 0.6875f},
    {"$$$/zelaudiofilters/AmplifyPresets/6dBBoost=+6dB Boost", 0.708333f},
    {"$$$/zelaudiofilters/AmplifyPresets/10dBCut=-10dB Cut", 0.597222f},
    {"$$$/zelaudiofilters/AmplifyPresets/1dBCut=-1dB Cut", 0.659722f},
    {"$$$/zelaudiofilters/AmplifyPresets/3dBCut=-3dB Cut", 0.645833f},
    {"$$$/zelaudiofilters/AmplifyPresets/6dBCut=-6dB Cut", 0.625f},
};
constexpr int kPresetCount = static_cast<int>(std::size(kPresetRows));

ParameterInfoPtr MakeSwitchInfo(const char* key, int index)
{
    auto info = std::make_shared<GenericParameterInfo>(Localize(key), WString(), 0, index, 0.0f, 1.0f, false, false, 1, 6);
    info->SetExposed(false);
    return info;
}

// Every gain has the same range whatever its channel, which GetParameter and GetUIAmpParameter
// rely on when they convert with the first gain's info.
ParameterInfoPtr MakeGainInfo(const WString& name, int index, bool automatable, bool exposed)
{
    auto info = std::make_shared<GenericParameterInfo>(name, WString(L"dB"), 2, index, -96.0f, 48.0f, automatable, false, 1, 2);
    info->SetExposed(exposed);
    return info;
}

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey, .category = 28, .mono = true, .stereo = true, .surround51 = true, .multi = true},
                          kAmplifyID, kAmplifyGuid);
}

}  // namespace

int Amplify::RampLengthFor(float rate)
{
    // 10 ms in samples, rounded to nearest: 48000 gives 480, 44100 gives 441.
    const float samples = 0.01f * rate + 0.5f;
    if (!(samples >= 1.0f)) return 1;  // NaN as well
    // The cap keeps the float within int range, since converting a larger one is undefined.
    return static_cast<int>(std::fmin(samples, 1e9f));
}

Amplify::Amplify()
    : MultiChannelAudioFilterBase(kAmplifyID, Localize(kTitleKey), static_cast<int>(kMaxChannels)),
      channelCount_(std::min(kMaxChannels, static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()))))
{
    // 0 dB on all channels, which is a linear gain of 1.
    for (auto& g : gains_) g.store(0.0f, std::memory_order_relaxed);
    rampLength_.store(RampLengthFor(GetSampleRate()), std::memory_order_relaxed);
    SetupParameterInfos();
}

Amplify::~Amplify() = default;

// Reads channelCount_, so callers store the count first. The list is built locally and swapped in
// once complete.
void Amplify::SetupParameterInfos()
{
    const ChannelLayout layout = FirstInputLayout(*this);
    const std::size_t C = channelCount_.load(std::memory_order_relaxed);
    zel::Vector<ParameterInfoPtr> infos;
    {
        auto count = std::make_shared<GenericParameterInfo>(Localize("$$$/Effects/Amplify/ChannelCount=Channel Count"),
                                                            WString(), 0, 0, 1.0f, static_cast<float>(C), false, false, 1, 6);
        count->SetExposed(false);
        infos.push_back(count);
    }
    infos.push_back(MakeSwitchInfo("$$$/Effects/Amplify/LinkSliders=Link Sliders", kLinkSlidersIndex));

    std::size_t k = 0;
    // Only mono, stereo and six-channel layouts expose their gains to the host; for other counts
    // the loop below adds every gain unexposed.
    if (C == 1) {
        infos.push_back(MakeGainInfo(Localize("$$$/Effects/Amplify/Gain=Gain"), kFirstGainIndex, true, true));
        k = 1;
    } else if (C == 2 || C == 6) {
        for (; k < C; ++k)
            infos.push_back(MakeGainInfo(ChannelName(layout, k), static_cast<int>(k) + kFirstGainIndex, true, true));
    }
    // Fills up to the link keyframes slot, so that each info's position equals its parameter index
    // for any channel count. Here k continues after the gains already added; those below C stay
    // automatable, the rest are placeholders.
    for (; infos.size() < static_cast<std::size_t>(kLinkKeyframesIndex); ++k)
        infos.push_back(MakeGainInfo(ChannelName(layout, k), static_cast<int>(k) + kFirstGainIndex, k < C, false));
    infos.push_back(MakeSwitchInfo("$$$/Effects/Amplify/LinkKeyframes=Link Keyframes", kLinkKeyframesIndex));
    infos_.swap(infos);
}

// Linear gain for one channel. While linked, the last edited channel replaces the requested one:
// if channel 1 was edited to -6 dB, every channel gets about 0.501. A negative or too large edited
// channel falls back to the channel's own gain.
float Amplify::TargetGain(std::size_t channel) const
{
    const int edited = editedChannel_.load(std::memory_order_relaxed);
    const bool linked = linkSliders_.load(std::memory_order_relaxed);
    const std::size_t source =
        linked && edited >= 0 && static_cast<std::size_t>(edited) < kMaxChannels ? static_cast<std::size_t>(edited) : channel;
    const double dB = gains_[source].load(std::memory_order_relaxed);
    return static_cast<float>(std::pow(10.0, dB / 20.0));
}

// Starts from the current gain, not the old target, so a change in the middle of a ramp continues
// without a jump and takes a full new ramp length. Going from 1.0 to 2.0 over 480 samples adds
// about 0.00208 per sample.
void Amplify::SetUpRamps()
{
    const int length = rampLength_.load(std::memory_order_relaxed);
    // Cleared before the gains are read, so a setter that raises the flag after this point leaves
    // it raised for the next Process.
    dirty_.store(false, std::memory_order_relaxed);
    bool changed = false;
    for (std::size_t c = 0; c < kMaxChannels; ++c) {
        targets_[c] = TargetGain(c);
        ramps_[c].increment = 0.0f;
        if (ramps_[c].current != targets_[c]) {
            ramps_[c].increment = (targets_[c] - ramps_[c].current) / static_cast<float>(length);
            changed = true;
        }
    }
    // One countdown serves all channels; those already at their target run through it with
    // increment 0.
    if (changed) rampRemaining_ = length;
}

void Amplify::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    // Done before the frame check, so even an empty block picks up pending changes.
    if (dirty_.load(std::memory_order_relaxed)) SetUpRamps();
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    const auto inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    const auto outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    // The smallest of the three counts, so no buffer is used beyond what either bus or the
    // parameter state provides.
    const std::size_t channels = std::min({channelCount_.load(std::memory_order_relaxed), inputs, outputs});
    const int remaining = rampRemaining_;
    for (std::size_t c = 0; c < channels; ++c) {
        Ramp& ramp = ramps_[c];
        if (remaining == 0) {
            accelerate::MulConstant(n, in[c], out[c], ramp.current);
            continue;
        }
        // Each channel counts down its own copy, because rampRemaining_ must stay the same until
        // all channels have processed this block. With 480 samples left and blocks of 256, the
        // first block leaves 224; the second ends the ramp after 224 samples and holds the target
        // for the last 32.
        int r = remaining;
        for (std::size_t i = 0; i < n; ++i) {
            out[c][i] = ramp.current * in[c][i];
            if (r > 0) {
                ramp.current += ramp.increment;
                // Landing exactly on the target removes the rounding error of the repeated
                // additions; SetUpRamps compares with != and would otherwise see a difference and
                // start another ramp.
                if (--r == 0) ramp.current = targets_[c];
            }
        }
    }
    rampRemaining_ = std::max(0, remaining - frames);
    // Outputs that no input feeds (unequal bus counts) are silent.
    for (std::size_t c = std::max(channels, inputs); c < outputs; ++c) accelerate::Zero(n, out[c]);
}

void Amplify::Suspend()
{
    AudioFilter::Suspend();
}

void Amplify::Resume()
{
    AudioFilter::Resume();
    // Computes fresh targets first; the loop then jumps every channel to its target, so playback
    // resumes at the set gain instead of gliding from an old one.
    SetUpRamps();
    for (std::size_t c = 0; c < kMaxChannels; ++c) ramps_[c] = {targets_[c], 0.0f};
    rampRemaining_ = 0;
}

void Amplify::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
    // A ramp under way is restarted from its current gain with the new length; settled channels
    // are unaffected.
    dirty_.store(true, std::memory_order_relaxed);
    rampLength_.store(RampLengthFor(rate), std::memory_order_relaxed);
}

void Amplify::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    // Must precede SetupParameterInfos, which takes names, exposure and automation from this
    // count.
    channelCount_.store(std::min(count, kMaxChannels), std::memory_order_relaxed);
    dirty_.store(true, std::memory_order_relaxed);
    SetupParameterInfos();
}

int Amplify::GetParameterCount()
{
    return kParameterCount;
}

// Stores gains of existing channels and the two switches. Any other index, including the channel
// count at 0 and gains beyond the current channels, changes no state here and is only passed to
// the base class.
void Amplify::SetParameter(int index, float value)
{
    if (index < 0) return;
    // A value that is not finite changes nothing here (it would make the gains NaN), but the host
    // still hears of the call.
    if (index < kParameterCount && std::isfinite(value)) {
        const auto C = static_cast<int>(channelCount_.load(std::memory_order_relaxed));
        if (index >= kFirstGainIndex && index < C + kFirstGainIndex) {
            const int c = index - kFirstGainIndex;
            // With linked sliders a different edited channel alone can change every target, so
            // this raises dirty_ even if the gain value stays the same.
            if (c != editedChannel_.load(std::memory_order_relaxed)) {
                editedChannel_.store(c, std::memory_order_relaxed);
                dirty_.store(true, std::memory_order_relaxed);
            }
            const float x = infos_[static_cast<std::size_t>(index)]->FromNormalized(value);
            auto& gain = gains_[static_cast<std::size_t>(c)];
            if (x != gain.load(std::memory_order_relaxed)) {
                gain.store(x, std::memory_order_relaxed);
                dirty_.store(true, std::memory_order_relaxed);
            }
        } else if (index == kLinkKeyframesIndex) {
            // TargetGain does not consult this switch; it is kept for GetParameter to report.
            linkKeyframes_.store(value >= 0.5f, std::memory_order_relaxed);
        } else if (index == kLinkSlidersIndex) {
            linkSliders_.store(value >= 0.5f, std::memory_order_relaxed);
        }
    }
    AudioFilter::SetParameter(index, value);
}

float Amplify::GetParameter(int index)
{
    const std::size_t C = channelCount_.load(std::memory_order_relaxed);
    // The count as a fraction of 32: stereo reads as 0.0625.
    if (index == 0) return static_cast<float>(C) * 0.03125f;
    if (index == kLinkSlidersIndex) return linkSliders_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    if (index == kLinkKeyframesIndex) return linkKeyframes_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    if (index < kFirstGainIndex || index >= kLinkKeyframesIndex) return 0.0f;
    const auto c = static_cast<std::size_t>(index - kFirstGainIndex);
    if (c < C) return infos_[static_cast<std::size_t>(index)]->ToNormalized(gains_[c].load(std::memory_order_relaxed));
    // A gain slot beyond the current channels reads as its stored value while linked, otherwise as
    // 0 dB.
    const float dB = linkSliders_.load(std::memory_order_relaxed) ? gains_[c].load(std::memory_order_relaxed) : 0.0f;
    return infos_[kFirstGainIndex]->ToNormalized(dB);
}

// Takes a channel number, not a parameter index. While linked it returns the edited channel's gain
// for every channel, following the same choice as TargetGain, so the display matches what is
// heard.
float Amplify::GetUIAmpParameter(int channel)
{
    const int edited = editedChannel_.load(std::memory_order_relaxed);
    if (linkSliders_.load(std::memory_order_relaxed) && edited >= 0 && static_cast<std::size_t>(edited) < kMaxChannels) {
        const auto e = static_cast<std::size_t>(edited);
        const std::size_t info = e < channelCount_.load(std::memory_order_relaxed) ? e + kFirstGainIndex : kFirstGainIndex;
        return infos_[info]->ToNormalized(gains_[e].load(std::memory_order_relaxed));
    }
    if (channel < 0) return 0.0f;
    return GetParameter(channel + kFirstGainIndex);
}

// Unlike GetUIAmpParameter, takes a parameter index and ignores the linking for existing channels.
float Amplify::GetAmpParameter(int index)
{
    return GetParameter(index);
}

ParameterInfoPtr Amplify::GetParameterInfo(int index)
{
    // As unsigned, a negative index becomes huge, so one comparison rejects both ends; callers
    // must handle the null result.
    return static_cast<unsigned>(index) < infos_.size() ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString Amplify::GetParameterString(int index)
{
    const auto info = GetParameterInfo(index);
    if (!info) return {};
    return zel::string::NumberToString(static_cast<double>(info->FromNormalized(GetParameter(index))), 1, 2, {}, 31);
}

void Amplify::SetParameterIsAutomated(int, bool) {}

int Amplify::GetNumFactoryPresets()
{
    return kPresetCount;
}

WString Amplify::GetFactoryPresetName(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kPresetCount)) return {};
    return Localize(kPresetRows[index].name);
}

void Amplify::SetFactoryPreset(int index)
{
    if (static_cast<unsigned>(index) >= static_cast<unsigned>(kPresetCount)) return;
    const PresetRow& row = kPresetRows[index];
    // 0.0625 is 2 / 32, the form GetParameter reports for stereo. SetParameter has no case for
    // index 0, so this does not alter channelCount_.
    SetParameterAutomated(0, 0.0625f);
    SetParameterAutomated(kLinkSlidersIndex, 1.0f);
    // All gain slots get the same value, so the linked result does not depend on which channel
    // counts as edited.
    for (int k = kFirstGainIndex; k < kLinkKeyframesIndex; ++k) SetParameterAutomated(k, row.gain);
    SetParameterAutomated(kLinkKeyframesIndex, 1.0f);
}

bool Amplify::LoadSettings(const PresetData& data)
{
    const bool result = AudioFilter::LoadSettings(data);
    // Whatever gain was set last, channel 0 now leads when the sliders are linked. This happens
    // even if the base class reports failure.
    editedChannel_.store(0, std::memory_order_relaxed);
    dirty_.store(true, std::memory_order_relaxed);
    return result;
}

void Amplify::BeginEditing(int index)
{
    AudioFilter::BeginEditing(index);
}

void Amplify::EndEditing(int index)
{
    AudioFilter::EndEditing(index);
}

void Amplify::StartLoadingSettings()
{
    SetParameterAutomated(kLinkKeyframesIndex, 0.0f);
    AudioFilter::StartLoadingSettings();
}

namespace {
// Defined below the two identifiers, so they are already constructed when static initialisation
// reaches the registrar.
const AudioFilterRegistrar sAmplifyRegistrar(CreateDescriptor, CreateEffect<Amplify>);
}  // namespace

}  // namespace zelaudiofilters
