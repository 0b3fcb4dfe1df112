/*
 * Gives a filter its base behaviour: a pass-through Process, no parameters, no latency, and
 * notifications that go to the host when one is set. Settings travel from LoadSettings or
 * SaveSettings through the list or chunk pair, and list loading ends in SetParameter, which
 * subclasses override to store values. Each method that changes the bus lists then calls
 * UpdateChannelCounts, which publishes the channel counts as atomics.
 */
#include "zelaudiofilterhost/AudioFilter.h"

#include <algorithm>
#include <cmath>

#include "zelaudiofilterhost/AudioFilterHost.h"
#include "zelaudiofilterhost/Registration.h"

namespace zelaudiofilterhost {
namespace {
// Starts as the thread that initialises this variable and holds until SetMainThreadID replaces it.
// Relaxed access is enough because the ID guards no other data.
std::atomic<std::thread::id> gMainThread{std::this_thread::get_id()};
}

bool CurrentThreadIDIsMainThreadID()
{
    return std::this_thread::get_id() == gMainThread.load(std::memory_order_relaxed);
}

void SetMainThreadID(std::thread::id id)
{
    gMainThread.store(id, std::memory_order_relaxed);
}

AudioFilter::AudioFilter(const zel::WString& id, const zel::WString& title, bool supportsMessaging)
    : id_(id), title_(title), supportsMessaging_(supportsMessaging)
{
}

AudioFilter::~AudioFilter() = default;

// Null is accepted: the notifications, SetParameter and Post each test the pointer before using
// it.
void AudioFilter::SetAudioFilterHost(AudioFilterHost* host)
{
    host_ = host;
}
void AudioFilter::SetSampleRate(float rate)
{
    sampleRate_.store(rate, std::memory_order_relaxed);
}
void AudioFilter::SetBlockSize(int frames)
{
    blockSize_.store(frames, std::memory_order_relaxed);
}
int AudioFilter::GetMaxProcessingBlockSize()
{
    return 0;
}
void AudioFilter::SetCurrentOffset(std::int64_t) {}

// Copies input to output channel by channel. Outputs without a matching input plane are filled
// with zeros and null output planes are skipped: with 1 input and 2 outputs, channel 0 is copied
// and channel 1 cleared. With no frames it returns before touching outFlags.
void AudioFilter::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    const int inputs = GetNumberOfInputChannels();
    const int outputs = GetNumberOfOutputChannels();
    for (int c = 0; c < outputs; ++c) {
        if (!out[c]) continue;
        if (c < inputs && in[c]) {
            // In-place processing hands the same plane to both sides. The data is then already
            // where it belongs, and std::copy does not allow its destination to start inside the
            // source range.
            if (in[c] != out[c]) std::copy(in[c], in[c] + n, out[c]);
        } else {
            std::fill(out[c], out[c] + n, 0.0f);
        }
    }
    outFlags = inFlags;
}

// The base ignores the channel map and runs plain Process; a filter that needs the map overrides
// this.
void AudioFilter::ProcessWithMapping(float** in, float** out, int frames, const int*, SilenceFlags inFlags,
                                     SilenceFlags& outFlags)
{
    Process(in, out, frames, inFlags, outFlags);
}

bool AudioFilter::IsOfflineProcess()
{
    return false;
}
bool AudioFilter::CanChangeDuration()
{
    return false;
}
bool AudioFilter::IsGenerator()
{
    return false;
}
void AudioFilter::SetSelectionLeft(std::int64_t frame)
{
    selectionLeft_ = frame;
}
std::int64_t AudioFilter::GetSelectionLeft()
{
    return selectionLeft_;
}
void AudioFilter::SetCurrentDuration(std::int64_t frames)
{
    currentDuration_ = frames;
}
std::int64_t AudioFilter::GetCurrentDuration()
{
    return currentDuration_;
}
std::int64_t AudioFilter::GetProcessedDuration()
{
    return currentDuration_;
}
std::int64_t AudioFilter::GetProcessedPosition()
{
    return 0;
}
std::int64_t AudioFilter::GetOriginalPosition()
{
    return 0;
}
double AudioFilter::GetProcessedScale()
{
    return 1.0;
}
int AudioFilter::GetMaxOutputBlockSize(int inputFrames)
{
    return inputFrames;
}
int AudioFilter::GetTail()
{
    return 0;
}
// Only sets a flag; Process in this class does not look at it, so the caller has to.
void AudioFilter::Suspend()
{
    suspended_.store(true, std::memory_order_relaxed);
}
void AudioFilter::Resume()
{
    suspended_.store(false, std::memory_order_relaxed);
}
void AudioFilter::SetRenderingContext(int) {}
void AudioFilter::SetDoSpectral(bool) {}
void AudioFilter::SetPreviewMode(bool) {}
int AudioFilter::GetParameterCount()
{
    return 0;
}

// The value is applied before the signal goes out, so a host that reads the parameter back in its
// handler sees what the override stored.
void AudioFilter::SetParameterAutomated(int index, float value)
{
    SetParameter(index, value);
    SendAutomatedParameterChangeSignal(index, value);
}

// Stores nothing itself, which is why the base GetParameter answers 0; it only forwards the call
// to the host.
void AudioFilter::SetParameter(int index, float value)
{
    if (host_) host_->OnSetParameter(*this, index, value);
}

float AudioFilter::GetParameter(int)
{
    return 0.0f;
}
std::shared_ptr<AudioFilterParameterInfo> AudioFilter::GetParameterInfo(int)
{
    return {};
}
zel::WString AudioFilter::GetParameterString(int)
{
    return {};
}
void AudioFilter::SetParameterIsAutomated(int, bool) {}
std::size_t AudioFilter::GetCustomData(int, std::size_t, std::vector<double>&)
{
    return 0;
}
std::size_t AudioFilter::GetCustomData(int, std::size_t, std::vector<float>&)
{
    return 0;
}
float AudioFilter::GetCurrentPresetVersion()
{
    return 1.0f;
}
bool AudioFilter::DoPresetsUseChunkData()
{
    return false;
}
zel::Vector<PresetData> AudioFilter::GetFactoryDefaultPresets()
{
    return {};
}
int AudioFilter::GetNumFactoryPresets()
{
    return 0;
}
zel::WString AudioFilter::GetFactoryPresetName(int)
{
    return {};
}
void AudioFilter::SetFactoryPreset(int) {}

// Turns every exception into a failed load. A chunk is accepted only by a filter that uses chunks
// and skips the version check; any type other than kChunk is read as a parameter list.
bool AudioFilter::LoadSettings(const PresetData& data)
{
    try {
        if (data.GetPresetType() == PresetData::kChunk) return DoPresetsUseChunkData() && LoadChunkData(data);
        if (!ValidatePresetVersion(data.GetVersion())) return false;
        return LoadParams(data);
    } catch (...) {
        return false;
    }
}

// A filter that answers true to DoPresetsUseChunkData must override SaveChunkData as well, since
// the base one fails.
bool AudioFilter::SaveSettings(PresetData& data)
{
    return DoPresetsUseChunkData() ? SaveChunkData(data) : SaveParams(data);
}

bool AudioFilter::LoadChunkData(const PresetData&)
{
    return false;
}
bool AudioFilter::SaveChunkData(PresetData&) const
{
    return false;
}
bool AudioFilter::LoadCustomData(const PresetData&)
{
    return false;
}
bool AudioFilter::ArePresetsSafeForPlayback()
{
    return true;
}
int AudioFilter::GetInitialDelay()
{
    return 0;
}

// Asking for the current configuration is a no-op without a notification. Otherwise the lists are
// taken as given, and the counts are refreshed before the host is told, so its handler sees the
// new ones.
void AudioFilter::RequestBusConfiguration(const BusList& inputs, const BusList& outputs)
{
    if (inputs == inputBuses_ && outputs == outputBuses_) return;
    inputBuses_ = inputs;
    outputBuses_ = outputs;
    UpdateChannelCounts();
    SendBusConfigurationChanged();
}

bool AudioFilter::CanUseSideChaining()
{
    return false;
}
bool AudioFilter::HasCustomEditor()
{
    return false;
}
void* AudioFilter::CreateCustomEditor(void*)
{
    return nullptr;
}
void AudioFilter::DestroyCustomEditor() {}
std::shared_ptr<AudioFilter> AudioFilter::Clone()
{
    return {};
}
bool AudioFilter::IsProxy()
{
    return false;
}
// Edits nest: each call adds an entry, even for an index already present. After two begins and one
// end for index 3, IsEditing(3) is still true.
void AudioFilter::BeginEditing(int index)
{
    editing_.push_back(index);
}
void AudioFilter::EndEditing(int index)
{
    const auto it = std::find(editing_.begin(), editing_.end(), index);
    // An end without a matching begin is ignored; otherwise one entry goes, not all for that
    // index.
    if (it != editing_.end()) editing_.erase(it);
}
bool AudioFilter::IsEditing(int index)
{
    return std::find(editing_.begin(), editing_.end(), index) != editing_.end();
}
// A plain flag, unlike the nested edits: a single FinishLoadingSettings clears it however many
// starts came before.
void AudioFilter::StartLoadingSettings()
{
    loadingSettings_.store(true, std::memory_order_relaxed);
}
void AudioFilter::FinishLoadingSettings(bool)
{
    loadingSettings_.store(false, std::memory_order_relaxed);
}
// Looks the descriptor up in the factory by this filter's ID instead of building one here.
std::shared_ptr<AudioFilterDescriptor> AudioFilter::CreateFilterDescriptor()
{
    return AudioFilterFactory::GetInstance().GetDescriptor(id_);
}
bool AudioFilter::CanUseChannelMap()
{
    return true;
}
void AudioFilter::FlushMessageQueue() {}
bool AudioFilter::RequiresSymmetricIO()
{
    return false;
}
bool AudioFilter::IsMusicDevice()
{
    return false;
}
bool AudioFilter::ScheduleMIDIEvent(int, std::uint8_t, std::uint8_t, std::uint8_t)
{
    return false;
}

// Handles just the case of one layout on each side; any other request leaves the buses unchanged.
// It sends no bus notification of its own.
void AudioFilter::RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs)
{
    if (inputs.size() != 1 || outputs.size() != 1) return;
    ClearBusConfiguration();
    AddInputBus(AudioBusDescription(L"In", inputs[0], AudioBusDescription::kMain));
    AddOutputBus(AudioBusDescription(L"Out", outputs[0], AudioBusDescription::kMain));
}

// The count is checked before the first SetParameter, so a list of the wrong length changes
// nothing. Values are matched to parameters by position.
bool AudioFilter::LoadParams(const PresetData& data)
{
    const auto& values = data.GetParamList();
    if (!ValidateParamCount(values.size())) return false;
    for (std::size_t i = 0; i < values.size(); ++i) SetParameter(static_cast<int>(i), values[i]);
    // One bump covers the whole list rather than one for each value.
    BumpParameterDirtyCount();
    return true;
}

// Writes values in index order, the order LoadParams reads them in, and stamps the current version
// so that ValidatePresetVersion accepts them later. The name and chunk in data stay as they were.
bool AudioFilter::SaveParams(PresetData& data)
{
    zel::Vector<float> values;
    const int count = GetParameterCount();
    for (int i = 0; i < count; ++i) values.push_back(GetParameter(i));
    data.SetPresetType(PresetData::kParameterList);
    data.SetParamList(values);
    data.SetVersion(GetCurrentPresetVersion());
    return true;
}

// The base reports no presets, so every index is refused until GetNumFactoryPresets is overridden.
bool AudioFilter::LoadFactoryPreset(int index)
{
    if (index < 0 || index >= GetNumFactoryPresets()) return false;
    SetFactoryPreset(index);
    return true;
}

bool AudioFilter::ValidatePresetVersion(float version)
{
    return version <= GetCurrentPresetVersion();
}

bool AudioFilter::ValidateParamCount(std::size_t count)
{
    const int expected = GetParameterCount();
    // The sign is tested first because a negative count would turn into a huge size in the cast.
    return expected >= 0 && count == static_cast<std::size_t>(expected);
}

void AudioFilter::OnUITimerTick() {}

void AudioFilter::ClearBusConfiguration()
{
    inputBuses_.clear();
    outputBuses_.clear();
    UpdateChannelCounts();
}
void AudioFilter::AddInputBus(const AudioBusDescription& bus)
{
    inputBuses_.push_back(bus);
    UpdateChannelCounts();
}
void AudioFilter::AddOutputBus(const AudioBusDescription& bus)
{
    outputBuses_.push_back(bus);
    UpdateChannelCounts();
}
void AudioFilter::GetBusConfiguration(BusList& inputs, BusList& outputs) const
{
    inputs = inputBuses_;
    outputs = outputBuses_;
}

namespace {
// Side-chain buses are left out: a 2-channel main bus plus a 1-channel side chain gives 2.
int MainChannels(const BusList& buses)
{
    int n = 0;
    for (const auto& bus : buses)
        if (bus.GetType() == AudioBusDescription::kMain) n += bus.GetChannelCount();
    return n;
}
}  // namespace

// Must run after every change to either bus list, or the published counts go stale. With a
// 2-channel main input and a 6-channel main output it stores 2, 6 and a target of 6.
void AudioFilter::UpdateChannelCounts()
{
    mainInputChannels_.store(MainChannels(inputBuses_), std::memory_order_relaxed);
    mainOutputChannels_.store(MainChannels(outputBuses_), std::memory_order_relaxed);
    // The target is the first output bus of whatever type, or the first input bus when there are
    // no outputs; GetTargetChannelLayout follows the same order.
    const BusList& target = outputBuses_.empty() ? inputBuses_ : outputBuses_;
    targetChannels_.store(target.empty() ? 0 : target.front().GetChannelCount(), std::memory_order_relaxed);
}

ChannelLayout AudioFilter::GetTargetChannelLayout() const
{
    if (!outputBuses_.empty()) return outputBuses_.front().GetLayout();
    if (!inputBuses_.empty()) return inputBuses_.front().GetLayout();
    return {};
}

// The count goes up even without a host, and before the host hears of it.
void AudioFilter::BumpParameterDirtyCount()
{
    dirtyCount_.fetch_add(1, std::memory_order_relaxed);
    if (host_) host_->OnParameterDirty(*this);
}
void AudioFilter::SendAutomatedParameterChangeSignal(int index, float value)
{
    if (host_) host_->OnAutomatedParameterChange(*this, index, value);
}
void AudioFilter::SendPresetChanged()
{
    if (host_) host_->OnPresetChanged(*this);
}
void AudioFilter::SendBusConfigurationChanged()
{
    if (host_) host_->OnBusConfigurationChanged(*this);
}
void AudioFilter::SendLatencyChanged()
{
    if (host_) host_->OnLatencyChanged(*this);
}
void AudioFilter::SendParameterPropertiesChangedSignal()
{
    if (host_) host_->OnParameterPropertiesChanged(*this);
}

// A null message is dropped.
void AudioFilter::Post(std::shared_ptr<Message> message)
{
    if (!message) return;
    if (host_) {
        host_->Post(*this, std::move(message));
        return;
    }
    // Without a host both halves run at once on the calling thread, the main half only if the
    // processing half answers false. The main half's answer is ignored, so a message that asks for
    // another cycle gets none.
    if (!message->ExecuteOnProcessThread()) message->ExecuteOnMainThread();
}

void AudioFilter::RegisterPresetNameMigration(const zel::WString& oldName, const zel::WString& newName)
{
    presetMigrations_.emplace_back(oldName, newName);
}

// The first registered match wins and is followed for one step only: with A to B and B to C
// registered, A gives B. An unknown name comes back unchanged.
zel::WString AudioFilter::MigratePresetName(const zel::WString& name) const
{
    for (const auto& [from, to] : presetMigrations_)
        if (from == name) return to;
    return name;
}

}  // namespace zelaudiofilterhost
