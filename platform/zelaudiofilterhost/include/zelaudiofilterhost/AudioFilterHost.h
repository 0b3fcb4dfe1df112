#pragma once
// The host side of a filter: notifications, the message queues and block-by-block driving.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "zelaudiofilterhost/AudioFilter.h"

namespace zelaudiofilterhost {

// Owns the two message queues. Post may come from any thread; RunProcessThreadMessages runs
// on the processing thread (lock-free, no allocation and no freeing); RunMainThreadMessages
// on the main thread, which also frees finished messages. Each queued message holds a weak
// reference to its filter and is dropped once the filter is gone.
class AudioFilterHost {
public:
    AudioFilterHost();
    AudioFilterHost(const AudioFilterHost&) = delete;
    AudioFilterHost& operator=(const AudioFilterHost&) = delete;
    virtual ~AudioFilterHost();

    // Creates a filter through the factory by ID (legacy IDs resolve) and attaches it.
    std::shared_ptr<AudioFilter> CreateFilter(const zel::WString& id);
    void Attach(const std::shared_ptr<AudioFilter>& filter);

    // Configures a filter as the host does before playback: the rate, the block size and
    // one main bus each side with the layout, then Resume.
    static void Prepare(AudioFilter& filter, float sampleRate, int blockSize, const ChannelLayout& layout);
    // The same with a side-chain source of the given layout connected: a filter that can use a
    // side chain is offered a side-chain bus of that layout, and the host then feeds as many
    // side-chain planes (after the main input planes) as the negotiated side-chain bus holds.
    static void Prepare(AudioFilter& filter, float sampleRate, int blockSize, const ChannelLayout& layout,
                        const ChannelLayout& sideChain);

    // Runs the pending processing halves, then Process in pieces no larger than the
    // filter's GetMaxProcessingBlockSize. Nothing is processed (false) while the filter is
    // suspended, or when a block must be cut for a filter of more than 256 planes a side.
    bool ProcessBlock(AudioFilter& filter, float** in, float** out, int frames, SilenceFlags inFlags,
                      SilenceFlags& outFlags);

    // Settings loads as the host makes them: an exception from the filter fails the load.
    static bool LoadSettings(AudioFilter& filter, const PresetData& data);

    void Post(AudioFilter& from, std::shared_ptr<Message> message);
    void RunProcessThreadMessages();
    void RunMainThreadMessages();
    std::size_t GetPendingProcessMessageCount() const { return processCount_.load(std::memory_order_relaxed); }
    std::size_t GetPendingMainMessageCount() const { return mainCount_.load(std::memory_order_relaxed); }

    // Notifications from filters; the defaults do nothing.
    virtual void OnParameterDirty(AudioFilter&) {}
    virtual void OnAutomatedParameterChange(AudioFilter&, int, float) {}
    virtual void OnPresetChanged(AudioFilter&) {}
    virtual void OnBusConfigurationChanged(AudioFilter&) {}
    virtual void OnLatencyChanged(AudioFilter&) {}
    virtual void OnParameterPropertiesChanged(AudioFilter&) {}
    virtual void OnSetParameter(AudioFilter&, int, float) {}

private:
    struct Node;
    static void PushAll(std::atomic<Node*>& head, Node* first, Node* last);
    static Node* TakeAllInOrder(std::atomic<Node*>& head);

    std::atomic<Node*> processQueue_{nullptr};
    std::atomic<Node*> mainQueue_{nullptr};
    std::atomic<Node*> finished_{nullptr};
    std::atomic<std::size_t> processCount_{0}, mainCount_{0};
    std::vector<std::shared_ptr<AudioFilter>> attached_;
};

// A host for tests: counts every notification and records forwarded SetParameter calls.
class RecordingHost : public AudioFilterHost {
public:
    struct ParameterCall {
        int index;
        float value;
    };
    void OnParameterDirty(AudioFilter&) override { ++parameterDirty; }
    void OnAutomatedParameterChange(AudioFilter&, int index, float value) override
    {
        automated.push_back({index, value});
    }
    void OnPresetChanged(AudioFilter&) override { ++presetChanged; }
    void OnBusConfigurationChanged(AudioFilter&) override { ++busConfigurationChanged; }
    void OnLatencyChanged(AudioFilter&) override { ++latencyChanged; }
    void OnParameterPropertiesChanged(AudioFilter&) override { ++parameterPropertiesChanged; }
    void OnSetParameter(AudioFilter&, int index, float value) override
    {
        std::lock_guard lock(mutex);
        setParameter.push_back({index, value});
    }

    std::atomic<int> parameterDirty{0}, presetChanged{0}, busConfigurationChanged{0}, latencyChanged{0},
        parameterPropertiesChanged{0};
    std::vector<ParameterCall> automated;
    std::vector<ParameterCall> setParameter;
    std::mutex mutex;
};

}  // namespace zelaudiofilterhost
