/*
 * Hosts audio filters: creates them, sets their format, feeds them blocks and carries their
 * messages between the processing and main threads. A posted message enters processQueue_, runs
 * its processing half at the start of ProcessBlock, then goes to finished_ or, when not done, to
 * mainQueue_. RunMainThreadMessages runs the other half, sends unfinished messages round again and
 * frees the finished ones. The three queues are atomic linked lists, pushed to one node at a time
 * and taken whole, so neither thread waits on a lock.
 */
#include "zelaudiofilterhost/AudioFilterHost.h"

#include <algorithm>
#include <array>

#include "zelaudiofilterhost/Registration.h"

namespace zelaudiofilterhost {

// A node sits in one queue at a time, linked through next; whoever takes it from a queue owns it
// until it is pushed again or deleted.
struct AudioFilterHost::Node {
    std::shared_ptr<Message> message;
    // Weak, so a waiting message does not keep its filter alive; once the filter is gone, the
    // message is dropped without running.
    std::weak_ptr<AudioFilter> filter;
    bool unowned = false;  // posted by a filter that no shared pointer owns (tests)
    Node* next = nullptr;
};

AudioFilterHost::AudioFilterHost() = default;

AudioFilterHost::~AudioFilterHost()
{
    // Messages still queued are deleted without being run.
    for (auto* head : {processQueue_.exchange(nullptr), mainQueue_.exchange(nullptr), finished_.exchange(nullptr)}) {
        while (head) {
            Node* next = head->next;
            delete head;
            head = next;
        }
    }
    // A filter that has since been given to another host keeps that one.
    for (auto& filter : attached_)
        if (filter->GetAudioFilterHost() == this) filter->SetAudioFilterHost(nullptr);
}

std::shared_ptr<AudioFilter> AudioFilterHost::CreateFilter(const zel::WString& id)
{
    auto filter = AudioFilterFactory::GetInstance().CreateAudioFilter(id);
    if (filter) filter->SetAudioFilterHost(this);
    return filter;
}

void AudioFilterHost::Attach(const std::shared_ptr<AudioFilter>& filter)
{
    if (!filter) return;
    filter->SetAudioFilterHost(this);
}

// The filter is suspended while its format changes and is resumed at the end, even if it was
// suspended before the call.
void AudioFilterHost::Prepare(AudioFilter& filter, float sampleRate, int blockSize, const ChannelLayout& layout)
{
    filter.Suspend();
    filter.SetSampleRate(sampleRate);
    filter.SetBlockSize(blockSize);
    BusList inputs, outputs;
    inputs.emplace_back(L"Main In", layout, AudioBusDescription::kMain);
    outputs.emplace_back(L"Main Out", layout, AudioBusDescription::kMain);
    // Clears a count left by an earlier preparation with a side-chain.
    filter.SetSideChainTargetBusChannelCount(0);
    filter.RequestBusConfiguration(inputs, outputs);
    filter.Resume();
}

void AudioFilterHost::Prepare(AudioFilter& filter, float sampleRate, int blockSize, const ChannelLayout& layout,
                              const ChannelLayout& sideChain)
{
    if (sideChain.empty() || !filter.CanUseSideChaining()) {
        Prepare(filter, sampleRate, blockSize, layout);
        return;
    }
    filter.Suspend();
    filter.SetSampleRate(sampleRate);
    filter.SetBlockSize(blockSize);
    BusList inputs, outputs;
    inputs.emplace_back(L"Main In", layout, AudioBusDescription::kMain);
    inputs.emplace_back(L"Side-Chain In", sideChain, AudioBusDescription::kSideChain);
    outputs.emplace_back(L"Main Out", layout, AudioBusDescription::kMain);
    filter.RequestBusConfiguration(inputs, outputs);
    // The filter may settle on other buses than those requested, so the count comes from what it
    // reports afterwards. With a stereo sideChain and a filter that keeps a mono side-chain bus,
    // fed is 1 and the target is min(1, 2) = 1; with no such bus it is 0.
    int fed = 0;
    for (const auto& bus : filter.GetInputBuses())
        if (bus.GetType() == AudioBusDescription::kSideChain) fed += bus.GetChannelCount();
    filter.SetSideChainTargetBusChannelCount(std::min(fed, static_cast<int>(sideChain.size())));
    filter.Resume();
}

bool AudioFilterHost::ProcessBlock(AudioFilter& filter, float** in, float** out, int frames, SilenceFlags inFlags,
                                   SilenceFlags& outFlags)
{
    // Runs once per call and before the suspended check, so messages move on even while the filter
    // is suspended.
    RunProcessThreadMessages();
    if (filter.IsSuspended()) return false;
    const int maxBlock = filter.GetMaxProcessingBlockSize();
    if (maxBlock <= 0 || frames <= maxBlock) {
        filter.Process(in, out, frames, inFlags, outFlags);
        return true;
    }
    // Cutting a block needs plane pointers of our own; more planes than we hold are refused
    // rather than handed to the filter short.
    constexpr std::size_t kMaxPlanes = 256;
    std::array<float*, kMaxPlanes> inPieces{}, outPieces{};
    const auto inCount = static_cast<std::size_t>(std::max(0, filter.GetNumberOfInputChannels()) +
                                                  filter.GetSideChainTargetBusChannelCount());
    const auto outCount = static_cast<std::size_t>(std::max(0, filter.GetNumberOfOutputChannels()));
    if (inCount > kMaxPlanes || outCount > kMaxPlanes) return false;
    // With maxBlock 512 and 1200 frames, the filter gets 512, 512 and 176 frames at offsets 0, 512
    // and 1024. Null planes stay null in every piece.
    for (int done = 0; done < frames;) {
        const int n = std::min(maxBlock, frames - done);
        for (std::size_t c = 0; c < inCount; ++c) inPieces[c] = in[c] ? in[c] + done : nullptr;
        for (std::size_t c = 0; c < outCount; ++c) outPieces[c] = out[c] ? out[c] + done : nullptr;
        filter.Process(inPieces.data(), outPieces.data(), n, inFlags, outFlags);
        done += n;
    }
    return true;
}

bool AudioFilterHost::LoadSettings(AudioFilter& filter, const PresetData& data)
{
    try {
        return filter.LoadSettings(data);
    } catch (...) {
        return false;
    }
}

// A failed exchange reloads expected, so last->next is set again on each try. Release order
// publishes the node's contents to the thread that takes the list with acquire.
void AudioFilterHost::PushAll(std::atomic<Node*>& head, Node* first, Node* last)
{
    Node* expected = head.load(std::memory_order_relaxed);
    do {
        last->next = expected;
    } while (!head.compare_exchange_weak(expected, first, std::memory_order_release, std::memory_order_relaxed));
}

// Pushing puts the newest node in front, so posting A, B, C leaves C, B, A; reversing the detached
// list restores the posting order.
AudioFilterHost::Node* AudioFilterHost::TakeAllInOrder(std::atomic<Node*>& head)
{
    Node* node = head.exchange(nullptr, std::memory_order_acquire);
    Node* ordered = nullptr;
    while (node) {
        Node* next = node->next;
        node->next = ordered;
        ordered = node;
        node = next;
    }
    return ordered;
}

void AudioFilterHost::Post(AudioFilter& from, std::shared_ptr<Message> message)
{
    if (!message) return;
    auto* node = new Node;
    node->message = std::move(message);
    node->filter = from.weak_from_this();
    node->unowned = node->filter.expired();
    // Counted before the push, so the consumer cannot subtract the message before it was added.
    processCount_.fetch_add(1, std::memory_order_relaxed);
    PushAll(processQueue_, node, node);
}

void AudioFilterHost::RunProcessThreadMessages()
{
    // The list is detached first, so a message posted while this loop runs waits for the next
    // call.
    Node* node = TakeAllInOrder(processQueue_);
    while (node) {
        Node* next = node->next;
        node->next = nullptr;
        processCount_.fetch_sub(1, std::memory_order_relaxed);
        bool done = true;
        if (node->unowned) {
            done = node->message->ExecuteOnProcessThread();
        } else if (auto filter = node->filter.lock()) {
            done = node->message->ExecuteOnProcessThread();
        }
        if (done) {
            // The node is only parked here; RunMainThreadMessages deletes it, which keeps that
            // work off the processing thread.
            PushAll(finished_, node, node);
        } else {
            mainCount_.fetch_add(1, std::memory_order_relaxed);
            PushAll(mainQueue_, node, node);
        }
        node = next;
    }
}

void AudioFilterHost::RunMainThreadMessages()
{
    Node* node = TakeAllInOrder(mainQueue_);
    while (node) {
        Node* next = node->next;
        node->next = nullptr;
        bool done = true;
        if (node->unowned) {
            done = node->message->ExecuteOnMainThread();
        } else if (auto filter = node->filter.lock()) {
            done = node->message->ExecuteOnMainThread();
        }
        mainCount_.fetch_sub(1, std::memory_order_relaxed);
        if (done) {
            delete node;
        } else {
            // Another cycle: the processing half runs again before the next block.
            processCount_.fetch_add(1, std::memory_order_relaxed);
            PushAll(processQueue_, node, node);
        }
        node = next;
    }
    Node* finished = finished_.exchange(nullptr, std::memory_order_acquire);
    while (finished) {
        Node* next = finished->next;
        delete finished;
        finished = next;
    }
}

}  // namespace zelaudiofilterhost
