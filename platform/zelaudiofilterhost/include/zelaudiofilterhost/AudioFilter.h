#pragma once
// The filter interface the host drives. Thread rules: configuration, parameters from the user
// interface, presets and OnUITimerTick come on the host's main thread; Process and the
// processing half of posted messages come on the processing thread, where no allocation,
// blocking lock or system call may happen. Automation may call SetParameter from either.
#include <atomic>
#include <thread>
#include <cstdint>
#include <memory>
#include <vector>

#include "zelaudiofilterhost/Message.h"
#include "zelaudiofilterhost/ParameterInfo.h"
#include "zelaudiofilterhost/PresetData.h"
#include "zelcore/allocator.h"
#include "zelcore/flags.h"
#include "zelmediatypes/channellayout.h"

namespace zelaudiofilterhost {

class AudioFilterHost;
class AudioFilterDescriptor;

using zelmediatypes::AudioBusDescription;
using zelmediatypes::AudioChannelDescription;
using ChannelLayout = zelmediatypes::AudioChannelLayout;
using BusList = zelmediatypes::AudioBusList;
using LayoutList = zel::Vector<ChannelLayout>;
using SilenceFlags = zel::utility::Flags<std::uint64_t>;

class AudioFilter : public std::enable_shared_from_this<AudioFilter> {
public:
    AudioFilter(const zel::WString& id, const zel::WString& title, bool supportsMessaging);
    AudioFilter(const AudioFilter&) = delete;
    AudioFilter& operator=(const AudioFilter&) = delete;
    virtual ~AudioFilter();

    virtual void SetAudioFilterHost(AudioFilterHost* host);
    // Main thread, while suspended or before the first Resume. The initial rate is 0.
    virtual void SetSampleRate(float rate);
    virtual void SetBlockSize(int frames);
    // Largest block Process accepts; 0 means any. The host cuts larger blocks into pieces.
    virtual int GetMaxProcessingBlockSize();
    virtual void SetCurrentOffset(std::int64_t frame);
    // Processing thread. in and out hold one plane per channel of the input and output bus;
    // bit c of the flags marks channel c silent. The default copies what both sides have
    // and zeroes the other outputs.
    virtual void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags);
    virtual void ProcessWithMapping(float** in, float** out, int frames, const int* channelMap, SilenceFlags inFlags,
                                    SilenceFlags& outFlags);
    virtual bool IsOfflineProcess();
    virtual bool CanChangeDuration();
    virtual bool IsGenerator();
    virtual void SetSelectionLeft(std::int64_t frame);
    virtual std::int64_t GetSelectionLeft();
    virtual void SetCurrentDuration(std::int64_t frames);
    virtual std::int64_t GetCurrentDuration();
    virtual std::int64_t GetProcessedDuration();
    virtual std::int64_t GetProcessedPosition();
    virtual std::int64_t GetOriginalPosition();
    virtual double GetProcessedScale();
    virtual int GetMaxOutputBlockSize(int inputFrames);
    // Frames of output that follow the end of the input (reverb and delay tails).
    virtual int GetTail();
    virtual void Suspend();
    virtual void Resume();
    virtual void SetRenderingContext(int context);
    virtual void SetDoSpectral(bool spectral);
    virtual void SetPreviewMode(bool preview);
    virtual int GetParameterCount();
    // SetParameter, then the automated-change signal for the index.
    virtual void SetParameterAutomated(int index, float value);
    // The host's part records the value for the host; effects store it first.
    virtual void SetParameter(int index, float value);
    virtual float GetParameter(int index);
    virtual std::shared_ptr<AudioFilterParameterInfo> GetParameterInfo(int index);
    virtual zel::WString GetParameterString(int index);
    virtual void SetParameterIsAutomated(int index, bool automated);
    // Curve data for the user interface; answers the number of values delivered.
    virtual std::size_t GetCustomData(int id, std::size_t count, std::vector<double>& out);
    virtual std::size_t GetCustomData(int id, std::size_t count, std::vector<float>& out);
    virtual float GetCurrentPresetVersion();
    virtual bool DoPresetsUseChunkData();
    virtual zel::Vector<PresetData> GetFactoryDefaultPresets();
    virtual int GetNumFactoryPresets();
    virtual zel::WString GetFactoryPresetName(int index);
    virtual void SetFactoryPreset(int index);
    // A chunk preset goes to LoadChunkData, a parameter list to LoadParams after its version
    // is validated. An exception from either is caught and reported as a failed load.
    virtual bool LoadSettings(const PresetData& data);
    virtual bool SaveSettings(PresetData& data);
    virtual bool LoadChunkData(const PresetData& data);
    virtual bool SaveChunkData(PresetData& data) const;
    virtual bool LoadCustomData(const PresetData& data);
    virtual bool ArePresetsSafeForPlayback();
    // Latency in frames.
    virtual int GetInitialDelay();
    virtual void RequestBusConfiguration(const BusList& inputs, const BusList& outputs);
    virtual bool CanUseSideChaining();
    virtual bool HasCustomEditor();
    virtual void* CreateCustomEditor(void* parent);
    virtual void DestroyCustomEditor();
    virtual std::shared_ptr<AudioFilter> Clone();
    virtual bool IsProxy();
    virtual void BeginEditing(int index);
    virtual void EndEditing(int index);
    virtual bool IsEditing(int index);
    // The loading bracket: IsLoadingSettings answers true in between; success tells whether
    // the stored values were taken. Whoever loads settings in steps opens and closes it.
    virtual void StartLoadingSettings();
    virtual void FinishLoadingSettings(bool success);
    virtual std::shared_ptr<AudioFilterDescriptor> CreateFilterDescriptor();
    virtual bool CanUseChannelMap();
    virtual void FlushMessageQueue();
    virtual bool RequiresSymmetricIO();
    virtual bool IsMusicDevice();
    virtual bool ScheduleMIDIEvent(int frameOffset, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    virtual void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs);
    // Applies a stored list of normalised values: refused unless it holds exactly
    // GetParameterCount values, then each is given to SetParameter in index order.
    virtual bool LoadParams(const PresetData& data);
    virtual bool SaveParams(PresetData& data);
    virtual bool LoadFactoryPreset(int index);
    virtual bool ValidatePresetVersion(float version);
    virtual bool ValidateParamCount(std::size_t count);
    virtual void OnUITimerTick();

    const zel::WString& GetID() const { return id_; }
    const zel::WString& GetTitle() const { return title_; }
    bool SupportsMessaging() const { return supportsMessaging_; }
    AudioFilterHost* GetAudioFilterHost() const { return host_; }
    float GetSampleRate() const { return sampleRate_.load(std::memory_order_relaxed); }
    int GetBlockSize() const { return blockSize_.load(std::memory_order_relaxed); }
    bool IsSuspended() const { return suspended_.load(std::memory_order_relaxed); }
    bool IsLoadingSettings() const { return loadingSettings_.load(std::memory_order_relaxed); }

    void ClearBusConfiguration();
    void AddInputBus(const AudioBusDescription& bus);
    void AddOutputBus(const AudioBusDescription& bus);
    void GetBusConfiguration(BusList& inputs, BusList& outputs) const;
    // The bus lists belong to the thread that configures the filter (the main thread); the
    // processing thread must not read them, since a configuration request rebuilds them.
    const BusList& GetInputBuses() const { return inputBuses_; }
    const BusList& GetOutputBuses() const { return outputBuses_; }
    // Channels of the main (type 0) buses: kept in atomics beside the lists, so that they can be
    // read from any thread, Process included.
    int GetNumberOfInputChannels() const { return mainInputChannels_.load(std::memory_order_relaxed); }
    int GetNumberOfOutputChannels() const { return mainOutputChannels_.load(std::memory_order_relaxed); }
    // The layout the filter renders to: that of output bus 0 (input bus 0 when there is none),
    // and its channel count (readable from any thread).
    ChannelLayout GetTargetChannelLayout() const;
    int GetTargetChannelCount() const { return targetChannels_.load(std::memory_order_relaxed); }
    // The channels of the side-chain source the host has connected, whose planes follow the
    // main input planes in Process; 0 (the default) when the host feeds no side chain.
    int GetSideChainTargetBusChannelCount() const { return sideChainTarget_.load(std::memory_order_relaxed); }
    void SetSideChainTargetBusChannelCount(int channels)
    {
        sideChainTarget_.store(channels > 0 ? channels : 0, std::memory_order_relaxed);
    }

    void BumpParameterDirtyCount();
    unsigned GetParameterDirtyCount() const { return dirtyCount_.load(std::memory_order_relaxed); }
    void SendAutomatedParameterChangeSignal(int index, float value);
    void SendPresetChanged();
    void SendBusConfigurationChanged();
    void SendLatencyChanged();
    void SendParameterPropertiesChangedSignal();

    // Hands the message to the host's queues; without a host both halves run at once.
    void Post(std::shared_ptr<Message> message);

    // Factory presets renamed since older projects were stored.
    void RegisterPresetNameMigration(const zel::WString& oldName, const zel::WString& newName);
    zel::WString MigratePresetName(const zel::WString& name) const;

    void SetHasHighCPU(bool high) { highCPU_ = high; }
    bool HasHighCPU() const { return highCPU_; }

private:
    zel::WString id_, title_;
    bool supportsMessaging_;
    AudioFilterHost* host_ = nullptr;
    std::atomic<float> sampleRate_{0.0f};
    std::atomic<int> blockSize_{0};
    std::atomic<bool> suspended_{true};
    std::atomic<unsigned> dirtyCount_{0};
    std::atomic<bool> loadingSettings_{false};  // read by automation on the processing thread
    bool highCPU_ = false;
    std::atomic<int> sideChainTarget_{0};
    std::int64_t selectionLeft_ = 0, currentDuration_ = 0;
    zel::Vector<int> editing_;
    void UpdateChannelCounts();

    BusList inputBuses_, outputBuses_;
    std::atomic<int> mainInputChannels_{0}, mainOutputChannels_{0}, targetChannels_{0};
    zel::Vector<std::pair<zel::WString, zel::WString>> presetMigrations_;
};

// True on the host's main (user-interface) thread: the thread that called Initialize, or
// the one set with SetMainThreadID.
bool CurrentThreadIDIsMainThreadID();
void SetMainThreadID(std::thread::id id);

}  // namespace zelaudiofilterhost
