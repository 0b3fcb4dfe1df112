/*
 * Runs a second-order recursive filter over the channels in pairs. Parameter writes just store
 * normalised values in atomics; Process compares them with a cached copy and has Design compute
 * new coefficients when one differs. Reset makes that cache stale and clears the sample history,
 * and it accompanies a new sample rate, a new channel count and a suspend, so that old samples
 * don't ring into the new signal. The history buffer has one row per channel and is resized
 * together with the channel count.
 */
#include "zelaudiofilters/channel/AudioParametricEQ.h"

#include <cmath>

#include "zelaudiofilters/channel/SimpleFilterSupport.h"
#include "zelaudiofilters/framework/DisplayParameterInfo.h"
#include "zelaudiofilters/framework/EffectRegistration.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {
using namespace simplefilter;

const zel::utility::ImmutableString kAudioParametricEQID =
    zel::utility::ImmutableString::_PrivateCreateStatic(L"Internal Parameteric EQ");

namespace audioparametriceq {
namespace {

const zel::utility::Guid kAudioParametricEQGuid(0x33C257CB, 0xECD8, 0x4847, 0xBA, 0x4B, 0x93, 0xDF, 0x78, 0xBB, 0x23, 0xF0);

const WString& Title()
{
    static const WString title = Localize("$$$/zelaudiofilters/AudioParametricEQTitle=Simple Parametric EQ");
    return title;
}

const OrvaneAudioFilterPresets kFactoryPresets = {{{0.25f, 0.5f, 0.5f}, kOrvaneDefaultPresetKey}};

[[maybe_unused]] const bool sLegacyIDs =
    AddLegacyIDs(kAudioParametricEQID, {L"Internal Parametric EQ Mono", L"Internal Parametric EQ Stereo",
                                        L"Internal Parametric EQ 16 Channel", L"Internal Parametric EQ 5.1"});

std::shared_ptr<AudioFilterDescriptor> CreateDescriptor()
{
    return MakeOrvaneDescriptor(Title(), kAudioParametricEQID, kAudioParametricEQGuid, {});
}

}  // namespace

AudioParametricEQ::AudioParametricEQ()
    : OrvaneAudioFilterBase(kAudioParametricEQID, Title(), 32, kFactoryPresets),
      channelCount_(static_cast<std::size_t>(GetNumberOfOutputChannels()))
{
    state_.Init(channelCount_, 4);
    Reset();
}

AudioParametricEQ::~AudioParametricEQ() = default;

// Turns three normalised values into a peaking section. With boost at 1.0 the exponent is 0.5 * 48
// * 0.025 = 0.6, so A is about 3.98 and the gain at the centre is A squared, about 15.85 or +24
// dB. At 0.5, A is 1, b0 becomes 1 and a2 becomes -b2, which leaves the signal flat.
AudioParametricEQ::Coefficients AudioParametricEQ::Design(float centre, float qn, float boost)
{
    const auto pi = static_cast<float>(std::acos(-1.0));
    const float m = FrequencyTerm(centre);
    const float w0 = pi * (m * m * 0.99f + 0.000416666f);
    // The added 0.1 keeps q above zero for the division below; 0.5 gives 19.9 * 0.25 + 0.1 =
    // 5.075. SetupParameterInfos describes Q with the same two constants, so they must change
    // together.
    const float q = 19.9f * qn * qn + 0.1f;
    const float alpha = std::sin(w0) / (2.0f * q);
    const auto A = static_cast<float>(std::pow(10.0, (static_cast<double>(boost) - 0.5) * 48.0 * 0.025));
    const float k = 1.0f / (alpha / A + 1.0f);
    Coefficients c{};
    c.b0 = (A * alpha + 1.0f) * k;
    c.b1 = static_cast<float>(static_cast<double>(std::cos(w0)) * -2.0 * static_cast<double>(k));
    c.b2 = (1.0f - A * alpha) * k;
    c.a2 = (1.0f - alpha / A) * (-k);
    // A very low boost can end here too: if A underflows to 0, k becomes 0 and a2 is no longer a
    // number.
    for (float v : {c.b0, c.b1, c.b2, c.a2})
        if (!std::isfinite(v)) return {1.0f, 0.0f, 0.0f, 0.0f};
    return c;
}

void AudioParametricEQ::Reset()
{
    // Normalised values lie in 0..1, so -1 matches none of them and the next Process recomputes
    // the coefficients.
    cachedCentre_ = -1.0f;
    cachedQ_ = -1.0f;
    cachedBoost_ = 0.0f;
    state_.Zero();
}

void AudioParametricEQ::Update()
{
    cachedCentre_ = Load(centre_);
    cachedQ_ = Load(q_);
    cachedBoost_ = Load(boost_);
    c_ = Design(cachedCentre_, cachedQ_, cachedBoost_);
}

void AudioParametricEQ::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    // This info is built from the sample rate, which is why SetSampleRate rebuilds the list after
    // storing the new rate.
    infos.push_back(MakeFrequencyInfo("$$$/zelaudiofilters/filters/orvane/Center=Center", static_cast<double>(GetSampleRate())));
    infos.push_back(std::make_shared<QuadraticParameterInfo>(Localize("$$$/zelaudiofilters/filters/orvane/Q=Q"), WString(),
                                                             19.9f, 0.1f, 1, 0.1f, 20.0f, 0.1f));
    infos.push_back(std::make_shared<LinearParameterInfo>(Localize("$$$/zelaudiofilters/filters/orvane/Boost=Boost"),
                                                          Localize("$$$/zelaudiofilters/filters/orvane/dB=dB"), 48.0f,
                                                          -24.0f, 2, -24.0f, 24.0f, 0.1f, 0));
    infos_.swap(infos);
}

void AudioParametricEQ::SetSampleRate(float rate)
{
    if (rate == GetSampleRate()) return;
    AudioFilter::SetSampleRate(rate);
    Reset();
    SetupParameterInfos();
}

void AudioParametricEQ::Suspend()
{
    Reset();
    AudioFilter::Suspend();
}

void AudioParametricEQ::Resume()
{
    AudioFilter::Resume();
}

int AudioParametricEQ::GetParameterCount()
{
    return 3;
}

void AudioParametricEQ::SetParameter(int index, float value)
{
    if (index == 0) StoreParameter(centre_, value);
    if (index == 1) StoreParameter(q_, value);
    if (index == 2) StoreParameter(boost_, value);
}

float AudioParametricEQ::GetParameter(int index)
{
    if (index == 0) return Load(centre_);
    if (index == 1) return Load(q_);
    if (index == 2) return Load(boost_);
    return 0.0f;
}

ParameterInfoPtr AudioParametricEQ::GetParameterInfo(int index)
{
    return IsIndexBelow(index, infos_.size()) ? infos_[static_cast<std::size_t>(index)] : nullptr;
}

WString AudioParametricEQ::GetParameterString(int index)
{
    return FormatParameterValue(GetParameterInfo(index), GetParameter(index));
}

bool AudioParametricEQ::LoadParams(const PresetData& data)
{
    const bool result = AudioFilter::LoadParams(data);
    // Sent whether or not the load succeeded; the caller learns of a failure from the return
    // value.
    SendPresetChanged();
    return result;
}

void AudioParametricEQ::OnNumberOfChannelsChanged(std::size_t count)
{
    OrvaneAudioFilterBase::OnNumberOfChannelsChanged(count);
    channelCount_ = count;
    state_.Init(count, 4);
    Reset();
}

void AudioParametricEQ::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    // The smaller count wins, so no channel is run without a history row of its own.
    const std::size_t channels = ChannelsToProcess(std::min(channelCount_, state_.GetNumChannels()));
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    // The cache is checked before each pair of channels.
    const auto coefficients = [this] {
        // Returning a copy gives a pair one fixed set of coefficients. A parameter changed in
        // mid-block can reach a later pair at once, while the earlier pairs pick it up in the next
        // block.
        if (cachedCentre_ != Load(centre_) || cachedQ_ != Load(q_) || cachedBoost_ != Load(boost_)) Update();
        return c_;
    };
    RunChannelPairs<SectionState>(in, out, channels, n, state_, coefficients,
                                  [](const Coefficients& k, SectionState& s, float x, std::size_t) {
                                      // The tiny constant keeps a decaying tail out of the
                                      // denormal range, where arithmetic can be very slow. The
                                      // push comes after y is computed, since the sum needs the
                                      // two previous samples of both signals.
                                      const float y = (((s.x1 - s.y1) * k.b1 + k.b0 * x) + s.x2 * k.b2) + s.y2 * k.a2 +
                                                      kDenormalOffset;
                                      s.Push(x, y);
                                      return y;
                                  });
    ZeroOutputsFrom(out, channels, frames);
}

namespace {
const AudioFilterRegistrar sAudioParametricEQRegistrar(CreateDescriptor, CreateEffect<AudioParametricEQ>);
}  // namespace

}  // namespace audioparametriceq
}  // namespace zelaudiofilters
