/*
 * A two-parameter stereo effect that wraps a DSP object and adapts it to the filter framework.
 * Parameter values arrive normalized, are converted to plain values through the parameter infos
 * and are kept in the DSP, from which they are read back. Rate, channel count, suspend and resume
 * go to the framework base first and then to the DSP, while audio goes straight to the DSP.
 */
#include "zelaudiofilters/spatial/StereoExpander.h"

#include <cmath>

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

using zel::utility::Guid;

const WString kStereoExpanderID = Guid(0xFE767733, 0x0969, 0x46CF, 0xBF, 0x45, 0xFB, 0xF3, 0xD5, 0x8E, 0xC4, 0x6A).AsString();

namespace {
const Guid kStereoExpanderGuid(0xA72BE8D9, 0x3DB4, 0x411C, 0xBC, 0x95, 0xE9, 0x62, 0xFA, 0xDF, 0x02, 0xF9);
// Ordered by parameter index, as are the two values of each preset below.
const char* const kNameKeys[StereoExpander::kParameterCount] = {
    "$$$/zelaudiofilters/StereoExpander/CenterChannelPan=Center Channel Pan",
    "$$$/zelaudiofilters/StereoExpander/StereoExpander=Stereo Expander"};
}  // namespace

// The size 7 is repeated as a literal in the preset methods and in the header, so a change in the
// number of presets has to reach all of them.
const StereoExpander::Preset StereoExpander::kFactoryPresets[7] = {
    {"$$$/zelaudiofilters/DefaultPresetName=(Default)", {0.5f, 1.0f / 3.0f}},
    {"$$$/zelaudiofilters/StereoExpander/CenterToWideLeft=Center to Wide Left", {0.0f, 1.0f}},
    {"$$$/zelaudiofilters/StereoExpander/CenterToWideRight=Center to Wide Right", {1.0f, 1.0f}},
    {"$$$/zelaudiofilters/StereoExpander/FocusField=Focus Field", {0.5f, 0.25f}},
    {"$$$/zelaudiofilters/StereoExpander/NarrowField=Narrow Field", {0.5f, 1.0f / 6.0f}},
    {"$$$/zelaudiofilters/StereoExpander/WideField=Wide Field", {0.5f, 2.0f / 3.0f}},
    {"$$$/zelaudiofilters/StereoExpander/WiderField=Wider Field", {0.5f, 1.0f}},
};

StereoExpander::StereoExpander()
    : MultiChannelAudioFilterBase(kStereoExpanderID, Localize("$$$/zelaudiofilters/StereoExpanderTitle=Stereo Expander"), 2)
{
    // Buses set up by the base are removed first, so that the two added here are the only ones.
    ClearBusConfiguration();
    AddInputBus(AudioBusDescription::CreateStereo(L"Stereo In", AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription::CreateStereo(L"Stereo Out", AudioBusDescription::kMain));
    channels_ = GetNumberOfOutputChannels();
    for (int i = 0; i < kParameterCount; ++i) {
        float lo = 0.0f, hi = 1.0f;
        // The ranges come from the DSP, so normalized 0 and 1 map to the limits it reports.
        dsp_.GetBounds(i, lo, hi);
        infos_.push_back(std::make_shared<GenericParameterInfo>(Localize(kNameKeys[i]), L"", 0, i, lo, hi, true, false, 1, 6));
    }
}

StereoExpander::~StereoExpander() = default;

void StereoExpander::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
    // Converting an out-of-range or NaN float to int is undefined, hence the tests. 44100.5
    // becomes 44100; NaN, infinity, negative rates and rates from 2.0e9 up become 0.
    dsp_.SetSampleRate(std::isfinite(rate) && rate > 0.0f && rate < 2.0e9f ? static_cast<int>(rate) : 0);
}

// The silence flags are neither read nor written.
void StereoExpander::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    dsp_.Process(in, out, frames);
}

void StereoExpander::Suspend()
{
    AudioFilter::Suspend();
    dsp_.Suspend();
}

void StereoExpander::Resume()
{
    AudioFilter::Resume();
    // The duration is handed over before the DSP resumes, so it is already in place when the DSP
    // starts again.
    dsp_.SetDuration(GetCurrentDuration());
    dsp_.Resume();
}

// The DSP receives the plain value and the base the normalized one; an index out of range changes
// nothing.
void StereoExpander::SetParameter(int index, float normalized)
{
    if (index < 0 || index >= kParameterCount) return;
    dsp_.SetParameter(index, infos_[static_cast<std::size_t>(index)]->FromNormalized(normalized));
    AudioFilter::SetParameter(index, normalized);
}

float StereoExpander::GetParameter(int index)
{
    if (index < 0 || index >= kParameterCount) return 0.0f;
    return infos_[static_cast<std::size_t>(index)]->ToNormalized(dsp_.GetParameter(index));
}

ParameterInfoPtr StereoExpander::GetParameterInfo(int index)
{
    return index >= 0 && index < kParameterCount ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString StereoExpander::GetParameterString(int index)
{
    if (index < 0 || index >= kParameterCount) return {};
    // GetParameter returns a normalized value, so it is converted back to the plain one before
    // formatting.
    return zel::string::NumberToString(infos_[static_cast<std::size_t>(index)]->FromNormalized(GetParameter(index)), 1, 2, {}, 31);
}

WString StereoExpander::GetFactoryPresetName(int index)
{
    return index >= 0 && index < 7 ? Localize(kFactoryPresets[index].nameKey) : WString();
}

void StereoExpander::SetFactoryPreset(int index)
{
    if (index < 0 || index >= 7) return;
    SetParameterAutomated(0, kFactoryPresets[index].values[0]);
    SetParameterAutomated(1, kFactoryPresets[index].values[1]);
    // Sent once, after both values are set. Index 3, for example, sets 0.5 and 0.25 before this
    // call.
    SendPresetChanged();
}

// The change is announced even if loading fails; the result still tells the caller which it was.
bool StereoExpander::LoadParams(const PresetData& preset)
{
    const bool loaded = AudioFilter::LoadParams(preset);
    SendPresetChanged();
    return loaded;
}

void StereoExpander::OnNumberOfChannelsChanged(std::size_t count)
{
    MultiChannelAudioFilterBase::OnNumberOfChannelsChanged(count);
    channels_ = static_cast<int>(count);
    dsp_.SetChannels(channels_);
}

namespace {
// Registers the effect during static initialization. Objects in one source file are built from top
// to bottom, so this has to stay below the ID and GUID that the lambda uses.
const AudioFilterRegistrar sStereoExpanderRegistrar(
    [] {
        return MakeDescriptor({"$$$/zelaudiofilters/StereoExpanderTitle=Stereo Expander", 41, false, true, false, false},
                              kStereoExpanderID, kStereoExpanderGuid);
    },
    CreateEffect<StereoExpander>);
}  // namespace

}  // namespace zelaudiofilters
