#include "zelaudiofilters/channel/DryWetMixer.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"
#include "zelcore/strings.h"

namespace zelaudiofilters {

const WString kDryWetMixerID =
    zel::utility::Guid(0x7F446972, 0x835B, 0x422E, 0xA8, 0xA3, 0xD6, 0x40, 0x28, 0x83, 0x9B, 0xA2).AsString();

namespace {

const zel::utility::Guid kDryWetMixerGuid(0x849B1E7E, 0x7210, 0x4687, 0xAE, 0x35, 0x1C, 0xE7, 0xBE, 0x45, 0xC1, 0xEF);
constexpr const char* kTitleKey = "$$$/zelaudiofilters/DryWetMixerTitle=Dry/Wet Mixer";
constexpr float kRampTime = 0.005f;

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeDescriptor({.titleKey = kTitleKey,
                           .category = 28,
                           .mono = true,
                           .stereo = true,
                           .surround51 = true,
                           .multi = true,
                           .hidden = true},
                          kDryWetMixerID, kDryWetMixerGuid);
}

}  // namespace

DryWetMixer::DryWetMixer() : MultiChannelAudioFilterBase(kDryWetMixerID, Localize(kTitleKey), 32)
{
    infos_.push_back(std::make_shared<GenericParameterInfo>(Localize("$$$/Effects/DryWetMixer/Mix=Mix"), WString(L"%"), 4, 0,
                                                            0.0f, 1.0f, true, false, 1, 2));
}

DryWetMixer::~DryWetMixer() = default;

void DryWetMixer::RequestBusConfiguration(const BusList& inputs, const BusList& outputs)
{
    if (inputs.size() != 2 || outputs.size() != 1) return;
    const int channels = outputs[0].GetChannelCount();
    if (inputs[0].GetChannelCount() != channels || inputs[1].GetChannelCount() != channels) return;
    ClearBusConfiguration();
    for (const auto& bus : inputs) AddInputBus(bus);
    AddOutputBus(outputs[0]);
}

bool DryWetMixer::CanUseChannelMap()
{
    return false;
}

void DryWetMixer::Resume()
{
    AudioFilter::Resume();
    const auto& inputs = GetInputBuses();
    const auto& outputs = GetOutputBuses();
    inputBusCount_ = inputs.size();
    channelCount_ = inputs.empty() ? 0 : static_cast<std::size_t>(inputs.front().GetChannelCount());
    // Process mixes as many channels as the dry, the wet and the output bus all hold.
    if (inputBusCount_ == 2) {
        const auto smaller = [](std::size_t a, int b) { return std::min(a, static_cast<std::size_t>(std::max(0, b))); };
        channelCount_ = smaller(channelCount_, inputs[1].GetChannelCount());
        channelCount_ = outputs.empty() ? 0 : smaller(channelCount_, outputs.front().GetChannelCount());
    }
    // Sized for the host's block, no larger than the ramp takes in one pass; an unknown block
    // size gets a moderate buffer. Longer blocks are mixed in pieces.
    const int block = GetBlockSize();
    const std::size_t size = block > 0 ? std::min(static_cast<std::size_t>(block), kMaxPiece) : 512;
    wetGains_.assign(size, 0.0f);
    dryGains_.assign(size, 0.0f);
    ramp_ = std::make_shared<dsp::GainRamp>(GetSampleRate(), 1.0f, kRampTime);
}

void DryWetMixer::Suspend()
{
    AudioFilter::Suspend();
    ramp_.reset();
}

int DryWetMixer::GetParameterCount()
{
    return static_cast<int>(infos_.size());
}

void DryWetMixer::SetParameter(int index, float value)
{
    if (index < 0) return;
    // A mix that is not finite keeps the previous one (it would make every output sample NaN);
    // the host still hears of the call.
    if (index == 0 && std::isfinite(value)) mix_.store(value, std::memory_order_relaxed);
    AudioFilter::SetParameter(index, value);
}

float DryWetMixer::GetParameter(int index)
{
    return index == 0 ? mix_.load(std::memory_order_relaxed) : 0.0f;
}

ParameterInfoPtr DryWetMixer::GetParameterInfo(int index)
{
    return static_cast<unsigned>(index) < infos_.size() ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString DryWetMixer::GetParameterString(int index)
{
    const auto info = GetParameterInfo(index);
    if (!info) return {};
    return zel::string::NumberToString(static_cast<double>(info->FromNormalized(GetParameter(index))), 1, 2, {}, 31);
}

void DryWetMixer::Mix(float** in, float** out, std::size_t wetBase, std::size_t channels, std::size_t offset,
                      std::size_t frames, const float* wetGain, const float* dryGain, float constantGain) const
{
    const float constantDry = 1.0f - constantGain;
    for (std::size_t k = 0; k < channels; ++k) {
        const float* dry = in[k] + offset;
        const float* wet = in[wetBase + k] + offset;
        float* o = out[k] + offset;
        // Both inputs are read before the output sample is written: the output may alias either.
        if (wetGain) {
            for (std::size_t i = 0; i < frames; ++i) o[i] = wet[i] * wetGain[i] + dry[i] * dryGain[i];
        } else {
            for (std::size_t i = 0; i < frames; ++i) o[i] = wet[i] * constantGain + dry[i] * constantDry;
        }
    }
}

void DryWetMixer::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    // Only what Resume took is read here: a configuration requested since then rebuilds the bus
    // lists on the main thread and applies at the next Resume.
    if (inputBusCount_ != 2) {
        // Without its two-input configuration there is nothing to mix: the signal passes as
        // through the host's plain filter (what both sides have is copied, other outputs are
        // zeroed), rather than leaving the outputs unwritten.
        SilenceFlags flags;
        AudioFilter::Process(in, out, frames, {}, flags);
        return;
    }
    if (channelCount_ == 0 || frames <= 0) return;
    const std::size_t wetBase = channelCount_;
    const std::size_t channels = channelCount_;
    const auto n = static_cast<std::size_t>(frames);

    const float m = mix_.load(std::memory_order_relaxed);
    if (m == 0.0f || m == 1.0f) {
        const std::size_t source = m == 0.0f ? 0 : wetBase;
        for (std::size_t k = 0; k < channels; ++k) accelerate::Copy(n, in[source + k], out[k]);
        return;
    }
    if (!ramp_ || wetGains_.empty()) {
        // Not resumed: no ramp to glide with, so the mix applies as it stands.
        Mix(in, out, wetBase, channels, 0, n, nullptr, nullptr, m);
        return;
    }
    ramp_->SetTargetGain(m);
    const std::size_t piece = wetGains_.size();
    for (std::size_t done = 0; done < n; done += piece) {
        const std::size_t count = std::min(piece, n - done);
        float* g = wetGains_.data();
        accelerate::Set(count, 1.0f, g);
        ramp_->Process(&g, 1, static_cast<int>(count));
        accelerate::SubConstantRev(count, g, 1.0f, dryGains_.data());
        Mix(in, out, wetBase, channels, done, count, g, dryGains_.data(), m);
    }
}

namespace {
const AudioFilterRegistrar sDryWetMixerRegistrar(CreateDescriptor, CreateEffect<DryWetMixer>);
}  // namespace

}  // namespace zelaudiofilters
