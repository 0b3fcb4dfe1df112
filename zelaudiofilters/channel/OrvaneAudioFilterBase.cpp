/*
 * Negotiates the channel layout of a simple filter and applies its preset rows, leaving the signal
 * processing to derived classes. A bus request is reduced to its two layouts and handed to
 * RequestIOConfiguration, which rebuilds both buses and then informs the derived class through two
 * virtual hooks. During processing, ChannelsToProcess limits the work to planes present on both
 * sides, and ZeroOutputsFrom clears the outputs left over. The free functions at the end build
 * descriptors and map legacy IDs to current ones.
 */
#include "zelaudiofilters/channel/OrvaneAudioFilterBase.h"

#include <algorithm>
#include <atomic>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"
#include "zelcore/debug.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {
namespace {

constexpr const char* kTraceCategory = "OrvaneAudioFilterBase::RequestIOConfiguration";

// Whether the refusal trace is on, asked once and asked again after the trace settings change.
bool RefusalTraceEnabled()
{
    static std::atomic<unsigned> seenChanges{~0u};
    static std::atomic<bool> enabled{false};
    const unsigned changes = zel::debug::TraceChangeCount();
    if (seenChanges.load(std::memory_order_acquire) != changes) {
        // The flag is stored before the count, and the count with release order, so a thread that
        // acquires the new count also sees the flag belonging to it. In the reverse order a thread
        // could pair the new count with the old flag.
        enabled.store(zel::debug::TraceEnabled(kTraceCategory, 5, true), std::memory_order_relaxed);
        seenChanges.store(changes, std::memory_order_release);
    }
    return enabled.load(std::memory_order_relaxed);
}

const WString& DefaultPresetName()
{
    // Localized once, on the first call; later calls return the same text.
    static const WString name = Localize(kOrvaneDefaultPresetKey);
    return name;
}

}  // namespace

OrvaneAudioFilterBase::OrvaneAudioFilterBase(const WString& id, const WString& title, std::size_t maxChannelCount,
                                             const OrvaneAudioFilterPresets& presets)
    : AudioFilter(id, title, false), maxChannelCount_(maxChannelCount), presets_(presets)
{
    // Both sides start as stereo whatever the maximum is, and this constructor calls neither
    // channel hook, so a derived class has to set its own starting channel count.
    AddInputBus(AudioBusDescription::CreateStereo(Localize("$$$/Effects/StereoIn=Stereo In"), AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription::CreateStereo(Localize("$$$/Effects/StereoOut=Stereo Out"), AudioBusDescription::kMain));
}

OrvaneAudioFilterBase::~OrvaneAudioFilterBase() = default;

int OrvaneAudioFilterBase::GetNumFactoryPresets()
{
    return static_cast<int>(presets_.size());
}

WString OrvaneAudioFilterBase::GetFactoryPresetName(int)
{
    return DefaultPresetName();
}

void OrvaneAudioFilterBase::SetFactoryPreset(int index)
{
    if (!IsIndexBelow(index, presets_.size())) return;
    const auto& row = presets_[static_cast<std::size_t>(index)];
    const int count = GetParameterCount();
    // A row shorter or longer than the parameter list is ignored whole, so no preset is applied in
    // part. The negative count is tested first because the cast would turn -1 into a huge size.
    if (count < 0 || row.values.size() != static_cast<std::size_t>(count)) return;
    for (std::size_t k = 0; k < row.values.size(); ++k) SetParameterAutomated(static_cast<int>(k), row.values[k]);
}

bool OrvaneAudioFilterBase::CanUseChannelMap()
{
    return false;
}

bool OrvaneAudioFilterBase::GetKeyFrameParameter(unsigned, float&)
{
    return false;
}

void OrvaneAudioFilterBase::OnNumberOfChannelsChanged(std::size_t) {}
void OrvaneAudioFilterBase::OnChannelLayoutChanged(const ChannelLayout&) {}

void OrvaneAudioFilterBase::RequestBusConfiguration(const BusList& inputs, const BusList& outputs)
{
    if (inputs.size() != 1 || outputs.size() != 1) return;
    LayoutList in, out;
    in.push_back(inputs[0].GetLayout());
    out.push_back(outputs[0].GetLayout());
    // Copied before the request, because RequestIOConfiguration may refuse, keep or replace the
    // buses and returns nothing to tell which; the comparison afterwards finds out.
    BusList oldInputs, oldOutputs;
    GetBusConfiguration(oldInputs, oldOutputs);
    RequestIOConfiguration(in, out);
    // Announced as the host's own bus request announces a change.
    if (GetInputBuses() != oldInputs || GetOutputBuses() != oldOutputs) SendBusConfigurationChanged();
}

void OrvaneAudioFilterBase::RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs)
{
    if (inputs.size() != 1 || outputs.size() != 1) {
        if (RefusalTraceEnabled())
            zel::debug::Trace(5, kTraceCategory, L"More than one input/output buses requested\r\n");
        return;
    }
    ChannelLayout layout = inputs[0];
    const auto& currentIn = GetInputBuses();
    const auto& currentOut = GetOutputBuses();
    // A request for the current layouts ends here, without rebuilding the buses or calling the
    // hooks.
    if (currentIn.size() == 1 && currentOut.size() == 1 && currentIn[0].GetLayout() == layout &&
        currentOut[0].GetLayout() == outputs[0])
        return;
    if (layout.size() != outputs[0].size()) return;

    std::size_t n = layout.size();
    // With a maximum of 4, a request for 6 channels in and 6 out becomes one channel on each side.
    // Both buses take the input's layout; the requested output layout counts only through its
    // size.
    if (n > maxChannelCount_) {
        layout = zelmediatypes::CreateMonoChannelLayout();
        n = 1;
    }
    ClearBusConfiguration();
    AddInputBus(AudioBusDescription(StandardInputBusName(n), layout, AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription(StandardOutputBusName(n), layout, AudioBusDescription::kMain));
    // The hooks run once both buses are in place, so an override can read the new configuration.
    // They receive the values after the mono fallback, not the requested ones.
    OnNumberOfChannelsChanged(n);
    OnChannelLayoutChanged(layout);
}

WString OrvaneAudioFilterBase::FormatParameterValue(const ParameterInfoPtr& info, float normalized)
{
    if (!info) return {};
    return zel::string::NumberToString(static_cast<double>(info->FromNormalized(normalized)), 1, 2, {}, 31);
}

std::size_t OrvaneAudioFilterBase::ChannelsToProcess(std::size_t count) const
{
    // Negative counts become 0 before the cast, which would otherwise make them huge. With a count
    // of 4, two inputs and six outputs the result is 2.
    const auto inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
    const auto outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    return std::min({count, inputs, outputs});
}

std::size_t OrvaneAudioFilterBase::TargetChannelCount() const
{
    return static_cast<std::size_t>(std::max(0, GetTargetChannelCount()));
}

void OrvaneAudioFilterBase::ZeroOutputsFrom(float** out, std::size_t first, int frames) const
{
    if (frames <= 0) return;
    const auto outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
    // With first at 2 and six outputs, planes 2 to 5 are cleared; null planes are skipped.
    for (std::size_t c = first; c < outputs; ++c)
        if (out[c]) accelerate::Zero(static_cast<std::size_t>(frames), out[c]);
}

std::shared_ptr<AudioFilterDescriptor> MakeOrvaneDescriptor(const WString& title, const WString& id,
                                                            const zel::utility::Guid& guid,
                                                            const OrvaneDescription& d)
{
    auto descriptor = std::make_shared<AudioFilterDescriptor>(title, 1, 45, id, guid, false, 1, d.secondFlag, 0);
    descriptor->SetSupportsMono(d.mono);
    descriptor->SetSupportsStereo(d.stereo);
    descriptor->SetSupports51(d.surround51);
    descriptor->SetSupportsMulti(d.multi);
    return descriptor;
}

bool AddLegacyIDs(const WString& currentID, std::initializer_list<const wchar_t*> legacyIDs)
{
    auto& manager = zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance();
    for (const wchar_t* legacy : legacyIDs) {
        const zel::utility::ImmutableString text(WString{legacy});
        manager.AddLegacyToCurrentIDMapping(text, currentID);
    }
    return true;
}

bool AddLegacyVariants(const WString& currentID, const WString& baseText)
{
    auto& manager = zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance();
    // A base text of Gain maps Gain Mono, Gain Stereo, Gain 5.1 and Gain 16 Channel; the bare base
    // text is not mapped here.
    for (const wchar_t* suffix : {L" Mono", L" Stereo", L" 5.1", L" 16 Channel"})
        manager.AddLegacyToCurrentIDMapping(baseText + suffix, currentID);
    return true;
}

}  // namespace zelaudiofilters
