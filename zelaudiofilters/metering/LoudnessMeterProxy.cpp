/*
 * Copies input planes to output planes and maps whatever channel count the host asks for onto one
 * main input bus and one main output bus of the same layout. Both request methods check the host's
 * lists, clear the old buses and hand a bare count to ApplyIOConfiguration, which builds the new
 * pair and tells the base class. Settings travel separately as one opaque PresetData that nothing
 * here reads.
 */
#include "zelaudiofilters/metering/LoudnessMeterProxy.h"

#include <algorithm>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelaudiofilters/metering/LoudnessMeter.h"

namespace zelaudiofilters {

const WString kVORuvovMeterComponentID = L"3:24e81ecf 935d4253 26f4e4c3 3a945a38";

namespace {

// The clamp has to come first: 8 becomes 6 and so gets 5.1, where it would otherwise fall through
// to stereo. Zero also ends as stereo, so the buses are never built without channels.
ChannelLayout ProxyLayout(std::size_t channels)
{
    channels = std::min<std::size_t>(channels, LoudnessMeterProxy::kMaxChannels);
    if (channels == 1) return zelmediatypes::CreateMonoChannelLayout();
    if (channels == 6) return zelmediatypes::Create51ChannelLayout();
    return zelmediatypes::CreateStereoChannelLayout();
}

}  // namespace

LoudnessMeterProxy::LoudnessMeterProxy()
    : MultiChannelAudioFilterBase(kVORuvovMeterComponentID,
                                  Localize("$$$/zelaudiofilters/filters/LoudnessMeter/DisplayName=Loudness Radar"),
                                  kMaxChannels)
{
    for (int i = 0; i < 8; ++i)
        AddParameterInfo(static_cast<std::size_t>(i), std::make_shared<GenericParameterInfo>(
                                                          WString(), WString(), 0, i, 0.0f, 1.0f, false, false, 1, 6));
}

LoudnessMeterProxy::~LoudnessMeterProxy() = default;

void LoudnessMeterProxy::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    outFlags = inFlags;
    if (frames <= 0 || !in || !out) return;
    const auto n = static_cast<std::size_t>(frames);
    // A negative count is raised to 0 before the cast, since as a size_t it would turn into a huge
    // loop bound.
    const auto inputs = static_cast<std::size_t>(std::max(GetNumberOfInputChannels(), 0));
    const auto outputs = static_cast<std::size_t>(std::max(GetNumberOfOutputChannels(), 0));
    for (std::size_t c = 0; c < outputs; ++c) {
        if (!out[c]) continue;
        if (c < inputs && in[c])
            accelerate::Copy(n, in[c], out[c]);
        else
            accelerate::Zero(n, out[c]);
    }
}

bool LoudnessMeterProxy::LoadSettings(const PresetData& data)
{
    settings_ = data;
    return true;
}

bool LoudnessMeterProxy::SaveSettings(PresetData& data)
{
    data = settings_;
    return true;
}

void LoudnessMeterProxy::RequestBusConfiguration(const BusList& inputs, const BusList& outputs)
{
    if (inputs.empty() || outputs.empty()) return;
    if (inputs[0].GetChannelCount() != outputs[0].GetChannelCount()) return;
    // The old lists are captured before the clear, because the change notice below is sent only if
    // the rebuilt buses differ from them.
    BusList oldInputs, oldOutputs;
    GetBusConfiguration(oldInputs, oldOutputs);
    ClearBusConfiguration();
    ApplyIOConfiguration(static_cast<std::size_t>(inputs[0].GetChannelCount()));
    if (GetInputBuses() != oldInputs || GetOutputBuses() != oldOutputs) SendBusConfigurationChanged();
}

void LoudnessMeterProxy::RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs)
{
    if (!(inputs.size() == 1 || (CanUseSideChaining() && inputs.size() == 2)) || outputs.size() != 1) return;
    const auto& in = GetInputBuses();
    const auto& out = GetOutputBuses();
    // Compares with the layouts as requested, not as reduced by ProxyLayout, so a repeated
    // four-channel request rebuilds the stereo buses each time.
    if (in.size() == 1 && out.size() == 1 && in[0].GetLayout() == inputs[0] && out[0].GetLayout() == outputs[0]) return;
    if (inputs[0].size() != outputs[0].size()) return;
    ClearBusConfiguration();
    ApplyIOConfiguration(inputs[0].size());
}

// Only adds buses, so callers must clear the configuration first.
void LoudnessMeterProxy::ApplyIOConfiguration(std::size_t channels)
{
    const ChannelLayout layout = ProxyLayout(channels);
    AddInputBus(AudioBusDescription(StandardInputBusName(layout.size()), layout, AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription(StandardOutputBusName(layout.size()), layout, AudioBusDescription::kMain));
    // The base is told the size of the layout built, not the count requested: for a request of 8
    // it hears 6.
    OnNumberOfChannelsChanged(layout.size());
    OnChannelLayoutChanged(layout);
}

}  // namespace zelaudiofilters
