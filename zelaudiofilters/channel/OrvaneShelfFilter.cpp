/*
 * Boosts or cuts one end of the spectrum with a single second-order section per channel.
 * SetParameter stores the boost, Process calls Update when it differs from cachedBoost_, and
 * Update has Design compute c_ from the boost and the current sample rate. Because the rate is not
 * part of that comparison, a rate change depends on the base class's Reset to mark the cache
 * stale.
 */
#include "zelaudiofilters/channel/OrvaneShelfFilter.h"

#include <cmath>

#include "zelaudiofilters/channel/SimpleFilterSupport.h"
#include "zelaudiofilters/framework/DisplayParameterInfo.h"
#include "zelaudiofilters/framework/LocalizedText.h"

namespace zelaudiofilters {
using namespace simplefilter;

OrvaneShelfFilter::OrvaneShelfFilter(const WString& id, const WString& title, Kind kind,
                                     const OrvaneAudioFilterPresets& presets)
    : OrvaneSectionFilter(id, title, presets, 4), kind_(kind)
{
    Reset();
}

OrvaneShelfFilter::~OrvaneShelfFilter() = default;

OrvaneShelfFilter::Coefficients OrvaneShelfFilter::Design(float n, float fs, Kind kind)
{
    constexpr Coefficients kIdentity{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    // Written as a negated comparison so that a NaN rate is caught too.
    if (!(fs > 0.0f) || !std::isfinite(fs)) return kIdentity;
    const bool bass = kind == Kind::kBass;
    // The corner term uses twice the corner frequency: 400 Hz (200 Hz shelf), 8000 Hz (4000 Hz).
    // At a rate where that angle would reach Nyquist (treble at 8 kHz) the section degenerates
    // to a pole on the unit circle, so the angle is held at the top of the other simple
    // filters' range, where the shelf is still a stable shelf.
    const float omega = std::fmin((kPiF * (bass ? 400.0f : 8000.0f)) / fs, kPiF * kTopOfRange);
    // A is the square root of the shelf's gain. n = 1 means +24 dB and gives 10^0.6, about 3.98,
    // whose square is 15.8. n = 0.5 gives A = 1, where the feedforward and feedback terms cancel
    // and the section is flat.
    const auto A = static_cast<float>(std::pow(10.0, (static_cast<double>(n) - 0.5) * 48.0 * 0.025));
    const float c = std::cos(omega), s = std::sin(omega);
    const float Am = A - 1.0f, Ap = A + 1.0f;
    // The shelf-slope term, from the corner's angle rather than from A.
    const double S = bass ? 1.5 : 5.0;
    const double w = omega;
    // t stays positive for every angle used here, so the root is real: with S = 1.5 it expands to
    // 0.5w² + 2w + 0.5, with S = 5 to 4w² + 2w + 4.
    const double t = (static_cast<double>(omega * omega) + 1.0) * S - (w - 1.0) * (w - 1.0);
    const auto beta = static_cast<float>(std::sqrt(t));
    const float bs = beta * s;

    Coefficients k{};
    if (bass) {
        const float a0 = (Am * c + Ap) + bs;
        k.b0 = ((Ap - Am * c) + bs) * A / a0;
        k.b1 = (A + A) * (Am - Ap * c) / a0;
        k.b2 = ((Ap - Am * c) - bs) * A / a0;
        k.c1 = ((Ap * c + Am) + (Ap * c + Am)) / a0;
        // Dividing by -a0 folds the sign in, so Process adds this term instead of subtracting it.
        k.c2 = ((Am * c + Ap) - bs) / (-a0);
    } else {
        const float a0 = (Ap - Am * c) + bs;
        k.b0 = ((Am * c + Ap) + bs) * A / a0;
        k.b1 = (Ap * c + Am) * (A * -2.0f) / a0;
        k.b2 = ((Am * c + Ap) - bs) * A / a0;
        k.c1 = ((Am - Ap * c) + (Am - Ap * c)) / (-a0);
        k.c2 = ((Ap - Am * c) - bs) / (-a0);
    }
    // An infinite A turns these quotients into infinities or NaN. One bad value discards the whole
    // set, since a mixture of coefficients would be no shelf at all.
    for (float v : {k.b0, k.b1, k.b2, k.c1, k.c2})
        if (!std::isfinite(v)) return kIdentity;
    return k;
}

void OrvaneShelfFilter::ResetCache()
{
    cachedBoost_ = -1.0f;
}

void OrvaneShelfFilter::Update()
{
    cachedBoost_ = Load(boost_);
    c_ = Design(cachedBoost_, GetSampleRate(), kind_);
}

void OrvaneShelfFilter::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    // 48 and -24 are the numbers of Design's gain, (n - 0.5) * 48 = 48n - 24, so both places have
    // to change together.
    infos.push_back(std::make_shared<LinearParameterInfo>(Localize("$$$/zelaudiofilters/filters/orvane/Boost=Boost"),
                                                          Localize("$$$/zelaudiofilters/filters/orvane/dB=dB"), 48.0f,
                                                          -24.0f, 0, -24.0f, 24.0f, 0.1f, 0));
    infos_.swap(infos);
}

int OrvaneShelfFilter::GetParameterCount()
{
    return 1;
}

void OrvaneShelfFilter::SetParameter(int index, float value)
{
    if (index != 0) return;
    StoreParameter(boost_, value);
    AudioFilter::SetParameter(0, value);
}

float OrvaneShelfFilter::GetParameter(int index)
{
    return index == 0 ? Load(boost_) : 0.0f;
}

void OrvaneShelfFilter::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    if (cachedBoost_ != Load(boost_)) Update();
    const std::size_t channels = ChannelsToProcess(std::min(channelCount_, state_.GetNumChannels()));
    if (frames <= 0) return;
    const auto n = static_cast<std::size_t>(frames);
    // Copied once per block, so every channel pair uses the same boost even if a new one is stored
    // while the block runs.
    const Coefficients coefficients = c_;
    RunChannelPairs<SectionState>(in, out, channels, n, state_, [&] { return coefficients; },
                                  [](const Coefficients& k, SectionState& s, float x, std::size_t) {
                                      const float y = ((((k.b0 * x + k.b1 * s.x1) + k.c1 * s.y1) + k.b2 * s.x2) + k.c2 * s.y2) +
                                                      kDenormalOffset;
                                      // The history takes y with the offset included, which keeps
                                      // the feedback from decaying into denormals when the input
                                      // is silent.
                                      s.Push(x, y);
                                      return y;
                                  });
    ZeroOutputsFrom(out, channels, frames);
}

}  // namespace zelaudiofilters
