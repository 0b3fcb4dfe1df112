/*
 * Supplies two effects whose output can be predicted exactly: one scales the samples, the other
 * shifts them in time. A common base declares stereo buses and, on each bus configuration, passes
 * the new channel count to OnChannels, where the delay allocates its lines. The delay also counts
 * processed frames, resumes and suspends for a test to read.
 */
#pragma once
// Two tiny effects for driving the offline path: a gain (no latency) and a pure delay of a
// fixed number of frames that reports it as its latency. Any channel count.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "zelaudiofilters/framework/HostTypes.h"

namespace zeltest::offline {

using namespace zelaudiofilters;

class TestFilterBase : public AudioFilter {
public:
    TestFilterBase(const WString& id, const WString& title) : AudioFilter(id, title, false)
    {
        AddInputBus(AudioBusDescription::CreateStereo(L"In", AudioBusDescription::kMain));
        AddOutputBus(AudioBusDescription::CreateStereo(L"Out", AudioBusDescription::kMain));
    }
    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override
    {
        AudioFilter::RequestBusConfiguration(inputs, outputs);
        // The base class runs first so that the count read here belongs to the new configuration.
        // A negative count is raised to 0, since converting it to an unsigned size would give a
        // huge number.
        OnChannels(static_cast<std::size_t>(std::max(0, GetNumberOfInputChannels())));
    }
    virtual void OnChannels(std::size_t) {}
};

// Gain in dB, -60..12, default 0; presets "Unity" and "Half" (-6.0206 dB).
class TestGain : public TestFilterBase {
public:
    static constexpr const wchar_t* kID = L"zeltest.Gain";
    TestGain() : TestFilterBase(kID, L"Test Gain")
    {
        info_ = std::make_shared<GenericParameterInfo>(L"Gain", L"dB", 0, 0, -60.0f, 12.0f, true, true, 1, 2);
        // The stored value is normalized, so 0 dB has to be converted.
        normalized_.store(info_->ToNormalized(0.0f));
    }
    int GetParameterCount() override { return 1; }
    void SetParameter(int index, float value) override
    {
        // Stored before the base call, so anything that call triggers already reads the new value.
        // Relaxed order is enough because no other data depends on this one number.
        if (index == 0) normalized_.store(value, std::memory_order_relaxed);
        AudioFilter::SetParameter(index, value);
    }
    float GetParameter(int index) override { return index == 0 ? normalized_.load(std::memory_order_relaxed) : 0.0f; }
    ParameterInfoPtr GetParameterInfo(int index) override { return index == 0 ? info_ : nullptr; }
    WString GetParameterString(int index) override
    {
        return index == 0 ? info_->GetParameterString(GetParameter(0)) : WString();
    }
    int GetNumFactoryPresets() override { return 2; }
    WString GetFactoryPresetName(int index) override { return index == 0 ? L"Unity" : index == 1 ? L"Half" : L""; }
    void SetFactoryPreset(int index) override
    {
        // -6.0206 dB is a factor of 0.5. Other indices are ignored.
        if (index == 0 || index == 1) SetParameter(0, info_->ToNormalized(index == 0 ? 0.0f : -6.0206f));
    }
    float Gain() const
    {
        // Converts from normalized to dB to a linear factor: -60 dB gives 0.001, 0 dB gives 1 and
        // 12 dB about 3.98.
        return std::pow(10.0f, info_->FromNormalized(normalized_.load(std::memory_order_relaxed)) / 20.0f);
    }
    void Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags& outFlags) override
    {
        // Read once per block, so all channels and frames of a block share one gain even if the
        // parameter changes meanwhile.
        const float g = Gain();
        for (int c = 0; c < GetNumberOfOutputChannels(); ++c)
            for (int i = 0; i < frames; ++i) out[c][i] = in[c][i] * g;
        outFlags = SilenceFlags();
    }

private:
    std::shared_ptr<GenericParameterInfo> info_;
    std::atomic<float> normalized_{0.0f};
};

// Delays every channel by a fixed number of frames and reports that as its latency.
class TestDelay : public TestFilterBase {
public:
    static constexpr const wchar_t* kID = L"zeltest.Delay";
    // Allocates two lines at once, so the delay works before any bus configuration arrives. Inside
    // the constructor the call reaches this class's own OnChannels.
    explicit TestDelay(int latency = 512) : TestFilterBase(kID, L"Test Delay"), latency_(latency) { OnChannels(2); }
    int GetInitialDelay() override { return latency_; }
    void OnChannels(std::size_t channels) override
    {
        // One slot more than the latency, because each sample is written before the delayed one is
        // read. A new channel count also drops the old contents.
        lines_.assign(channels, std::vector<float>(static_cast<std::size_t>(latency_) + 1, 0.0f));
        at_ = 0;
    }
    void Resume() override
    {
        AudioFilter::Resume();
        // Without this, sound from before the pause would come out in the first latency_ frames.
        for (auto& l : lines_) std::fill(l.begin(), l.end(), 0.0f);
        at_ = 0;
        ++resumes;
    }
    void Suspend() override
    {
        AudioFilter::Suspend();
        ++suspends;
    }
    void Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags& outFlags) override
    {
        const std::size_t size = static_cast<std::size_t>(latency_) + 1;
        const std::size_t start = at_;
        for (std::size_t c = 0; c < lines_.size(); ++c) {
            std::size_t at = start;
            auto& line = lines_[c];
            for (int i = 0; i < frames; ++i) {
                // With latency 2 there are three slots: x0 goes to slot 0, and when x2 is written
                // to slot 2 the next slot is 0, which returns x0. With latency 0 the only slot
                // returns the sample just written.
                line[at] = in[c][i];
                const std::size_t from = (at + 1) % size;  // the sample written latency frames ago
                out[c][i] = line[from];
                at = from;
            }
            // Each channel must start from the same position, so the shared one moves on only
            // after the last channel is done.
            if (c + 1 == lines_.size()) at_ = at;
        }
        processed += frames;
        outFlags = SilenceFlags();
    }
    long processed = 0;
    int resumes = 0, suspends = 0;

private:
    int latency_;
    std::vector<std::vector<float>> lines_;
    std::size_t at_ = 0;
};

}  // namespace zeltest::offline
