// Two small, well-behaved effects that exercise both halves of the framework: one storing
// normalised values straight from any thread with parameter-list presets, one on the HX base
// with messages, a delay line and chunk presets. The conformance suite runs over them in its
// self-test program, so that it is known to pass a correct effect on both paths.
#include <atomic>
#include <cmath>
#include <cstring>

#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/HXAudioFilterBase.h"

namespace zeltest::reference {

using namespace zelaudiofilters;

// Gain and a one-pole low pass per channel, for any number of channels.
class ReferenceGain : public AudioFilter {
public:
    // Only slots 0 and 1 exist. The infos are pushed in the order of the value slots, so infos_[0]
    // describes values_[0] and infos_[1] describes values_[1].
    ReferenceGain() : AudioFilter(L"zel.selftest.Gain", L"Reference Gain", false)
    {
        AddInputBus(AudioBusDescription::CreateStereo(L"In", AudioBusDescription::kMain));
        AddOutputBus(AudioBusDescription::CreateStereo(L"Out", AudioBusDescription::kMain));
        state_.assign(2, 0.0f);
        // The range spans 36 dB, so a normalised v means -24 + 36 * v dB. Process repeats these
        // two numbers, and a change here must be made there as well.
        infos_.push_back(std::make_shared<GenericParameterInfo>(L"Gain", L"dB", 0, 0, -24.0f, 12.0f, true, true, 1, 1));
        infos_.push_back(std::make_shared<GenericParameterInfo>(L"Smooth", L"%", 0, 1, 0.0f, 100.0f, true, true, 1, 0));
    }

    int GetParameterCount() override { return 2; }
    void SetParameter(int index, float value) override
    {
        // A negative index becomes a huge unsigned number, so one comparison rejects both ends.
        // Relaxed order is enough because no other data is published through these values.
        if (static_cast<unsigned>(index) < 2u) values_[index].store(value, std::memory_order_relaxed);
        // The base hears of every index, also one rejected above. It is called after the store, so
        // a GetParameter it leads to on this thread reads the new value.
        AudioFilter::SetParameter(index, value);
    }
    float GetParameter(int index) override
    {
        return static_cast<unsigned>(index) < 2u ? values_[index].load(std::memory_order_relaxed) : 0.0f;
    }
    ParameterInfoPtr GetParameterInfo(int index) override
    {
        return static_cast<unsigned>(index) < 2u ? infos_[static_cast<std::size_t>(index)] : nullptr;
    }
    WString GetParameterString(int index) override
    {
        const auto info = GetParameterInfo(index);
        // An index out of range gives a null info and therefore an empty string.
        return info ? info->GetParameterString(GetParameter(index)) : WString();
    }
    int GetNumFactoryPresets() override { return 2; }
    WString GetFactoryPresetName(int index) override
    {
        return index == 0 ? L"Unity" : index == 1 ? L"Quiet and dark" : WString();
    }
    void SetFactoryPreset(int index) override
    {
        if (index == 0) {
            // 24/36 lands on 0 dB, since -24 + 36 * 0.6667 = 0.
            SetParameterAutomated(0, 24.0f / 36.0f);
            SetParameterAutomated(1, 0.0f);
        } else if (index == 1) {
            // 0.25 means -24 + 9 = -15 dB, and 0.9 gives a filter coefficient of 0.99 * 0.9 =
            // 0.891.
            SetParameterAutomated(0, 0.25f);
            SetParameterAutomated(1, 0.9f);
        }
    }

    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override
    {
        // The base goes first because Resize reads the channel counts that this request may
        // change.
        AudioFilter::RequestBusConfiguration(inputs, outputs);
        Resize();
    }
    void RequestIOConfiguration(const LayoutList& inputs, const LayoutList& outputs) override
    {
        AudioFilter::RequestIOConfiguration(inputs, outputs);
        Resize();
    }
    void Suspend() override
    {
        AudioFilter::Suspend();
        // Clears the filter memory so that no old tail is heard when processing starts again.
        std::fill(state_.begin(), state_.end(), 0.0f);
    }

    void Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags& outFlags) override
    {
        // Stored values are unchecked, so they are bounded here: 1.5 becomes 1, and NaN or
        // infinity becomes the fallback.
        const auto clean = [](float v, float fallback) { return std::isfinite(v) ? std::fmin(std::fmax(v, 0.0f), 1.0f) : fallback; };
        // Decibels to a linear factor: a value of 0.25 is -15 dB, or 10^(-0.75), about 0.178.
        const float gain = std::pow(10.0f, (-24.0f + 36.0f * clean(GetParameter(0), 24.0f / 36.0f)) / 20.0f);
        // The coefficient stops at 0.99. At 1 the filter would ignore its input and hold its state
        // for good.
        const float smooth = 0.99f * clean(GetParameter(1), 0.0f);
        const std::size_t inputs = static_cast<std::size_t>(GetNumberOfInputChannels());
        const std::size_t outputs = static_cast<std::size_t>(GetNumberOfOutputChannels());
        // A negative count becomes zero before the cast, which would otherwise turn it into an
        // enormous length.
        const std::size_t n = static_cast<std::size_t>(std::max(0, frames));
        for (std::size_t c = 0; c < outputs; ++c) {
            // An output without a matching input or filter state is silenced, not left with old
            // buffer contents.
            if (c >= inputs || c >= state_.size()) {
                std::fill(out[c], out[c] + n, 0.0f);
                continue;
            }
            float y = state_[c];
            for (std::size_t i = 0; i < n; ++i) {
                // The factor (1 - smooth) keeps the level: a steady input x settles at gain * x
                // for any smoothing. The tiny constant keeps a decaying state out of the slow
                // denormal range. The input is read before the output is written, so a channel may
                // be processed in place.
                y = smooth * y + (1.0f - smooth) * gain * in[c][i] + 1e-25f;
                out[c][i] = y;
            }
            state_[c] = std::isfinite(y) ? y : 0.0f;  // non-finite input: restart from rest
        }
        outFlags = SilenceFlags();
    }

private:
    // Uses the larger channel count, so each input and each output has a slot. The assign also
    // zeroes the state, even when the size stays the same.
    void Resize() { state_.assign(static_cast<std::size_t>(std::max(GetNumberOfInputChannels(), GetNumberOfOutputChannels())), 0.0f); }

    // The start values equal the "Unity" preset: 0 dB and no smoothing.
    std::atomic<float> values_[2] = {24.0f / 36.0f, 0.0f};
    zel::Vector<ParameterInfoPtr> infos_;
    zel::Vector<float> state_;
};

// A feedback delay on the HX base: plain values in milliseconds, percent and a mode.
class ReferenceEcho : public HXAudioFilterBase {
public:
    // Bounds the Delay parameter, the clamp in Process and the length of the line, so the three
    // stay in step.
    static constexpr float kMaxDelayMs = 100.0f;

    ReferenceEcho() : HXAudioFilterBase(L"zel.selftest.Echo", L"Reference Echo", 32, 3, true)
    {
        AddParameterInfo(std::make_shared<GenericParameterInfo>(L"Delay", L"ms", 0, 0, 1.0f, kMaxDelayMs, true, false, 1, 1));
        AddParameterInfo(std::make_shared<GenericParameterInfo>(L"Feedback", L"%", 0, 1, 0.0f, 90.0f, true, true, 1, 0));
        AddParameterInfo(std::make_shared<GenericParameterInfo>(L"Mode", L"", 6, 2, 0.0f, 2.0f, true, false, 1, 0));
        SynchronizeUIParameters();
    }

    void SetDSPParameter(int index, float value) override
    {
        // Atomic because Process may read these values while another thread writes them. Unknown
        // indexes are dropped.
        if (static_cast<unsigned>(index) < 3u) dsp_[index].store(value, std::memory_order_relaxed);
    }
    float GetDSPParameter(int index) override
    {
        return static_cast<unsigned>(index) < 3u ? dsp_[index].load(std::memory_order_relaxed) : 0.0f;
    }
    float GetCurrentPresetVersion() override { return 2.0f; }
    int GetNumFactoryPresets() override { return 1; }
    WString GetFactoryPresetName(int index) override { return index == 0 ? L"Slap" : WString(); }
    void SetFactoryPreset(int index) override
    {
        if (index != 0) return;
        // These are plain values, unlike the normalised ones of the gain: 30 ms, 40 % and mode 1,
        // which gives the echo alone.
        DoSetParameter(0, 30.0f);
        DoSetParameter(1, 40.0f);
        DoSetParameter(2, 1.0f);
    }

    bool SaveChunkData(PresetData& data) const override
    {
        // Layout of 24 bytes: an 8-byte tag, a 4-byte count and three 4-byte floats, in the byte
        // order of the machine. LoadChunkData relies on exactly this size and these offsets.
        std::uint8_t bytes[8 + 4 + 12];
        std::memcpy(bytes, "zelecho1", 8);
        const std::uint32_t count = 3;
        std::memcpy(bytes + 8, &count, 4);
        for (int i = 0; i < 3; ++i) {
            // Saves the UI values and not dsp_, which may still lag behind a recent edit.
            const float v = GetUIParameter(i);
            std::memcpy(bytes + 12 + 4 * i, &v, 4);
        }
        data.SetPresetType(PresetData::kChunk);
        data.SetChunkData(bytes, sizeof bytes);
        data.SetVersion(2.0f);
        return true;
    }
    bool LoadChunkData(const PresetData& data) override
    {
        const auto& bytes = data.GetChunkData();
        std::uint32_t count = 0;
        // The size is tested first so that the compare and the copies below stay inside the data.
        // No parameter is set before all checks have passed, so a refused chunk changes nothing.
        if (bytes.size() != 24 || std::memcmp(bytes.data(), "zelecho1", 8) != 0) return false;
        std::memcpy(&count, bytes.data() + 8, 4);
        if (count != 3) return false;
        float values[3];
        std::memcpy(values, bytes.data() + 12, sizeof values);
        for (int i = 0; i < 3; ++i) DoSetParameter(i, values[i]);
        return true;
    }

    void SetSampleRate(float rate) override
    {
        // The base goes first because Resize takes its line length from GetSampleRate.
        HXAudioFilterBase::SetSampleRate(rate);
        Resize();
    }
    void OnNumberOfChannelsChanged(std::size_t count) override
    {
        HXAudioFilterBase::OnNumberOfChannelsChanged(count);
        Resize();
    }
    void RequestBusConfiguration(const BusList& inputs, const BusList& outputs) override
    {
        HXAudioFilterBase::RequestBusConfiguration(inputs, outputs);
        Resize();
    }
    void Suspend() override
    {
        HXAudioFilterBase::Suspend();
        std::fill(line_.begin(), line_.end(), 0.0f);
        // The line keeps its size here; only its contents and the write position start over.
        write_ = 0;
    }

    void Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags& outFlags) override
    {
        const std::size_t inputs = static_cast<std::size_t>(GetNumberOfInputChannels());
        const std::size_t outputs = static_cast<std::size_t>(GetNumberOfOutputChannels());
        const std::size_t n = static_cast<std::size_t>(std::max(0, frames));
        // A channel is processed only if it has an input, an output and a part of the line. With
        // one input and two outputs, the second output is silenced below.
        const std::size_t channels = std::min({inputs, outputs, lineChannels_});
        for (std::size_t c = channels; c < outputs; ++c) std::fill(out[c], out[c] + n, 0.0f);
        // A zero length means there is no usable sample rate. Going on would wrap length_ - 1 and
        // take a remainder by zero, so the input is passed through, with a copy only where the
        // buffers differ.
        if (length_ == 0) {
            for (std::size_t c = 0; c < channels; ++c)
                if (in[c] != out[c]) std::copy(in[c], in[c] + n, out[c]);
            return;
        }
        const float ms = GetDSPParameter(0), fb = GetDSPParameter(1), mode = GetDSPParameter(2);
        const float delayMs = std::isfinite(ms) ? std::fmin(std::fmax(ms, 1.0f), kMaxDelayMs) : 1.0f;
        // At 48000 Hz, 30 ms gives 1440 samples. A delay of at least 1 is needed because the read
        // comes before the write: with 0 it would fetch the oldest sample, not the current one.
        const std::size_t delay = std::min(length_ - 1, std::max<std::size_t>(1, static_cast<std::size_t>(delayMs * GetSampleRate() / 1000.0f)));
        // At most 0.9, so each repeat is weaker than the one before and the echo dies away.
        const float feedback = std::isfinite(fb) ? std::fmin(std::fmax(fb, 0.0f), 90.0f) / 100.0f : 0.0f;
        // Modes 1 and 2 both drop the dry signal, and a fractional 0.5 still counts as mode 0.
        const bool wetOnly = std::isfinite(mode) && mode >= 1.0f;
        std::size_t write = write_;
        for (std::size_t i = 0; i < n; ++i) {
            // Adding length_ before subtracting keeps the unsigned result from wrapping: with
            // length 4802, write 10 and delay 1440 this reads slot 3372.
            const std::size_t read = (write + length_ - delay) % length_;
            for (std::size_t c = 0; c < channels; ++c) {
                float* line = line_.data() + c * length_;
                const float x = in[c][i];
                const float echoed = line[read];
                // Input and old echo are already held in locals, so neither this write nor the
                // output write can disturb them when processing in place.
                line[write] = x + feedback * echoed + 1e-25f;
                out[c][i] = wetOnly ? echoed : x + echoed;
            }
            write = (write + 1) % length_;
        }
        write_ = write;
        // A non-finite value in the line would repeat for good: it becomes silence.
        for (float& v : line_)
            if (!std::isfinite(v)) v = 0.0f;
        outFlags = SilenceFlags();
    }

private:
    void Resize()
    {
        // Each channel owns one stretch of length_ samples, one after another, and all share a
        // single write position.
        lineChannels_ = static_cast<std::size_t>(std::max(GetNumberOfInputChannels(), GetNumberOfOutputChannels()));
        const float rate = GetSampleRate();
        // The two extra samples leave room for the longest delay below length_ - 1: at 48000 Hz
        // the length is 4802 and 100 ms needs 4800. A zero, negative or non-finite rate gives 0,
        // which Process handles on its own path.
        length_ = rate > 0.0f && std::isfinite(rate) ? static_cast<std::size_t>(rate * kMaxDelayMs / 1000.0f) + 2 : 0;
        line_.assign(lineChannels_ * length_, 0.0f);
        write_ = 0;
    }

    std::atomic<float> dsp_[3] = {20.0f, 30.0f, 0.0f};
    zel::Vector<float> line_;
    std::size_t length_ = 0, lineChannels_ = 0, write_ = 0;
};

// Runs during static initialisation. The ID string must equal the one the constructor passes to
// its base.
const AudioFilterRegistrar sReferenceGainRegistrar(
    [] {
        return MakeDescriptor({"$$$/zeltest/ReferenceGain=Reference Gain", 28, true, true, true, true},
                              L"zel.selftest.Gain", zel::utility::Guid(0x5e1f7e57u, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1));
    },
    CreateEffect<ReferenceGain>);
const AudioFilterRegistrar sReferenceEchoRegistrar(
    [] {
        return MakeDescriptor({"$$$/zeltest/ReferenceEcho=Reference Echo", 30, true, true, true, true},
                              L"zel.selftest.Echo", zel::utility::Guid(0x5e1f7e57u, 1, 1, 0, 0, 0, 0, 0, 0, 0, 2));
    },
    CreateEffect<ReferenceEcho>);

}  // namespace zeltest::reference

namespace zeltest::reference {
namespace {
// An older name of the gain, as stored projects may still use it.
const bool sLegacyGainID = [] {
    // The old ID comes first and the current one second. The lambda is run for this call; the bool
    // only gives it a place in static initialisation.
    zelaudiofilterhost::AudioFilterDescriptorManager::GetInstance().AddLegacyToCurrentIDMapping(L"zel.selftest.Gain Stereo",
                                                                                                L"zel.selftest.Gain");
    return true;
}();
}  // namespace
}  // namespace zeltest::reference
