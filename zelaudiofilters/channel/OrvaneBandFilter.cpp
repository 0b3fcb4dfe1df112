/*
 * Runs a second-order filter section over the channels, as a band-pass for kPass and as a notch
 * otherwise. Parameter changes are only stored; Process compares them with the cached pair and has
 * Update redesign the coefficients when they differ. Each channel keeps its own history in state_,
 * while all channels share one coefficient set.
 */
#include "zelaudiofilters/channel/OrvaneBandFilter.h"

#include <cmath>

#include "zelaudiofilters/channel/SimpleFilterSupport.h"
#include "zelaudiofilters/framework/DisplayParameterInfo.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {
using namespace simplefilter;

OrvaneBandFilter::OrvaneBandFilter(const WString& id, const WString& title, Kind kind,
                                   const OrvaneAudioFilterPresets& presets)
    : OrvaneSectionFilter(id, title, presets, 4), kind_(kind)
{
    Reset();
}

OrvaneBandFilter::~OrvaneBandFilter() = default;

OrvaneBandFilter::Coefficients OrvaneBandFilter::Design(float n, float q, Kind kind)
{
    const float m = FrequencyTerm(n);
    // For a term m from 0 to 1, omega stays above 0 and ends at about 0.9904 pi, so its sine, and
    // with it alpha, stays positive and a2 stays below 1.
    const float omega = kPiF * (m * m * 0.99f + 0.000416666f);
    const float Q = 9.9f * q * q + 0.1f;
    const float alpha = std::sin(omega) / (Q + Q);
    const float a1 = (std::cos(omega) * -2.0f) / (1.0f + alpha);
    const float a2 = (1.0f - alpha) / (1.0f + alpha);
    // The notch needs b0 = 1 / (1 + alpha) for unity gain at DC: alpha 0.25 gives b0 0.8 and a2
    // 0.6, so 2 b0 equals 1 + a2.
    const float b0 = kind == Kind::kPass ? alpha / (1.0f + alpha) : 1.0f / (1.0f + alpha);
    return {b0, a1, a2};
}

void OrvaneBandFilter::ResetCache()
{
    // Below the normalised range, so the next comparison fails and the coefficients are computed
    // again.
    cachedFrequency_ = -1.0f;
    cachedQ_ = -1.0f;
}

void OrvaneBandFilter::Update()
{
    // Design works from the cached copies, so a value stored meanwhile still differs from the
    // cache and is caught at the next comparison.
    cachedFrequency_ = Load(frequency_);
    cachedQ_ = Load(q_);
    c_ = Design(cachedFrequency_, cachedQ_, kind_);
}

void OrvaneBandFilter::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    const auto rate = static_cast<double>(GetSampleRate());
    infos.push_back(MakeFrequencyInfo("$$$/zelaudiofilters/filters/orvane/Cutoff=Cutoff", rate));
    const WString q = Localize("$$$/zelaudiofilters/filters/orvane/Q=Q");
    // The 9.9 and 0.1 are the pair Design uses for Q; change both places together.
    infos.push_back(std::make_shared<QuadraticParameterInfo>(q, q, 9.9f, 0.1f, 1, 0.1f, 10.0f, 0.1f));
    infos_.swap(infos);
}

int OrvaneBandFilter::GetParameterCount()
{
    return 2;
}

void OrvaneBandFilter::SetParameter(int index, float value)
{
    if (index < 0) return;
    if (index == 0) StoreParameter(frequency_, value);
    if (index == 1) StoreParameter(q_, value);
    AudioFilter::SetParameter(index, value);
}

float OrvaneBandFilter::GetParameter(int index)
{
    if (index == 0) return Load(frequency_);
    if (index == 1) return Load(q_);
    return 0.0f;
}

void OrvaneBandFilter::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    const std::size_t channels = ChannelsToProcess(std::min(channelCount_, state_.GetNumChannels()));
    if (frames <= 0) {
        // An empty block still brings the coefficients up to date.
        if (channels > 0 && (cachedFrequency_ != Load(frequency_) || cachedQ_ != Load(q_))) Update();
        return;
    }
    const auto n = static_cast<std::size_t>(frames);
    // The cache is checked before each pair of channels; a NaN never compares equal.
    const auto coefficients = [this] {
        if (cachedFrequency_ != Load(frequency_) || cachedQ_ != Load(q_)) Update();
        return c_;
    };
    if (kind_ == Kind::kPass) {
        // The offset goes to every fourth sample, counted from the end of the block.
        RunChannelPairs<SectionState>(in, out, channels, n, state_, coefficients,
                                      [n](const Coefficients& k, SectionState& s, float x, std::size_t i) {
                                          // In a block of 8, samples 3 and 7 get the offset, which
                                          // keeps the decaying feedback out of the slow denormal
                                          // range.
                                          const float d = ((n - 1 - i) & 3u) == 0 ? kDenormalOffset : 0.0f;
                                          const float y = ((x - s.x2) * k.b0 - s.y1 * k.a1) - k.a2 * s.y2 + d;
                                          s.Push(x, y);
                                          return y;
                                      });
    } else {
        RunChannelPairs<SectionState>(in, out, channels, n, state_, coefficients,
                                      [](const Coefficients& k, SectionState& s, float x, std::size_t) {
                                          // In a notch the x1 coefficient equals a1, so one
                                          // multiplication serves both x1 and y1.
                                          const float y =
                                              ((s.x1 - s.y1) * k.a1 + (x + s.x2) * k.b0) - s.y2 * k.a2 + kDenormalOffset;
                                          s.Push(x, y);
                                          return y;
                                      });
    }
    ZeroOutputsFrom(out, channels, frames);
}

}  // namespace zelaudiofilters
