#pragma once
// Base of effects built from one single-channel processor T per channel. Blocks of 2048
// frames or more run every channel on the processor pool (the caller waits); smaller blocks
// run on the calling thread and skip silent channels.
//
// T needs: default construction, Process(const float* in, float* out, int frames),
// SetSampleRate(int), GetLatency() -> int, Suspend(), Resume().
#include <algorithm>
#include <atomic>
#include <memory>

#include "zelaudiofilters/framework/MultiChannelAudioFilterBase.h"
#include "zelcore/threads.h"

namespace zelaudiofilters {

template <class T>
class MultithreadedComponentBase : public MultiChannelAudioFilterBase {
public:
    static constexpr int kParallelThreshold = 2048;

    MultithreadedComponentBase(const WString& id, const WString& title, int maxChannelCount)
        : MultiChannelAudioFilterBase(id, title, maxChannelCount),
          componentCount_(static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()))),
          components_(new T[componentCount_])
    {
        // The processor pool starts here, so that the first large block does not start it
        // (threads and allocations) on the processing thread.
        (void)zel::threads::GetProcessorCount();
    }

    void SetParamsOnChannelChange(bool on) { setParamsOnChannelChange_ = on; }
    // For components with latency: their delayed audio must still come out while the input is
    // silent. With this on, every channel is processed whatever its silence flag, and no output
    // channel is flagged silent.
    void SetProcessesSilentChannels(bool on) { processesSilentChannels_ = on; }

    void SetSampleRate(float rate) override
    {
        if (rate == GetSampleRate()) return;
        AudioFilter::SetSampleRate(rate);
        const int r = ToIntRate(rate);
        for (std::size_t c = 0; c < componentCount_; ++c) components_[c].SetSampleRate(r);
    }

    // Processing thread. Channels are limited to what both the components and the host's
    // planes provide; outputs beyond the inputs are zeroed.
    void Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags) override
    {
        const SilenceFlags skip = processesSilentChannels_ ? SilenceFlags() : inFlags;
        outFlags = skip;
        if (frames <= 0) return;
        const auto inputs = static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels()));
        const auto outputs = static_cast<std::size_t>(std::max(0, GetNumberOfOutputChannels()));
        const std::size_t channels = std::min({componentCount_, inputs, outputs});
        for (std::size_t c = channels; c < outputs; ++c)
            if (out[c]) std::fill(out[c], out[c] + frames, 0.0f);
        if (frames >= kParallelThreshold) {
            ProcessFunctions record{{0}, channels, components_.get(), in, out, frames};
            zel::threads::ExecuteCPUBoundTaskOnAllProcessors([&record](int) { record.ProcessNextChannel(); },
                                                             static_cast<int>(channels));
        } else {
            for (std::size_t c = 0; c < channels; ++c)
                if (!skip.IsSet(c)) components_[c].Process(in[c], out[c], frames);
        }
    }

    void Suspend() override
    {
        AudioFilter::Suspend();
        for (std::size_t c = 0; c < componentCount_; ++c) components_[c].Suspend();
    }

    void Resume() override
    {
        AudioFilter::Resume();
        for (std::size_t c = 0; c < componentCount_; ++c) components_[c].Resume();
    }

    int GetInitialDelay() override { return componentCount_ ? components_[0].GetLatency() : 0; }

    void OnNumberOfChannelsChanged(std::size_t n) override
    {
        componentCount_ = n;
        zel::Vector<float> saved;
        if (setParamsOnChannelChange_) {
            const int count = GetParameterCount();
            for (int i = 0; i < count; ++i) saved.push_back(GetParameter(i));
        }
        components_.reset();
        components_.reset(new T[n]);
        if (setParamsOnChannelChange_ && saved.size() == static_cast<std::size_t>(std::max(0, GetParameterCount())))
            for (std::size_t i = 0; i < saved.size(); ++i) SetParameter(static_cast<int>(i), saved[i]);
        const int rate = ToIntRate(GetSampleRate());
        if (rate >= 1)
            for (std::size_t c = 0; c < componentCount_; ++c) components_[c].SetSampleRate(rate);
    }

protected:
    std::size_t GetComponentCount() const { return componentCount_; }
    T* GetComponents() { return components_.get(); }
    T& GetComponent(std::size_t channel) { return components_[channel]; }

private:
    struct ProcessFunctions {
        std::atomic<int> nextChannel;
        std::size_t componentCount;
        T* components;
        float** in;
        float** out;
        int frames;

        void ProcessNextChannel()
        {
            const auto c = static_cast<std::size_t>(nextChannel.fetch_add(1, std::memory_order_relaxed));
            if (c < componentCount) components[c].Process(in[c], out[c], frames);
        }
    };

    static int ToIntRate(float rate)
    {
        if (!(rate >= 1.0f)) return 0;
        return rate >= 2147483520.0f ? 2147483520 : static_cast<int>(rate);
    }

    std::size_t componentCount_;
    std::unique_ptr<T[]> components_;
    bool setParamsOnChannelChange_ = true;
    bool processesSilentChannels_ = false;
};

}  // namespace zelaudiofilters
