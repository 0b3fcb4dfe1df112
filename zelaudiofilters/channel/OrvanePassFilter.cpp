/*
 * Turns one normalised frequency into three coefficients and runs each sample through the same
 * second-order recursion twice. SetParameter only stores the atomic value. Process compares it
 * with cachedFrequency_ and calls Update, which refills c_ through Design, before a channel pair
 * is filtered. The sample history lives in state_ between blocks, and PassState carries it through
 * the loop.
 */
#include "zelaudiofilters/channel/OrvanePassFilter.h"

#include <cmath>

#include "zelaudiofilters/channel/SimpleFilterSupport.h"

namespace zelaudiofilters {
using namespace simplefilter;

// The 6 is the number of floats in PassState. Reset is called here because it reaches ResetCache,
// which is pure virtual in the base class.
OrvanePassFilter::OrvanePassFilter(const WString& id, const WString& title, Kind kind,
                                   const OrvaneAudioFilterPresets& presets)
    : OrvaneSectionFilter(id, title, presets, 6), kind_(kind)
{
    Reset();
}

OrvanePassFilter::~OrvanePassFilter() = default;

OrvanePassFilter::Coefficients OrvanePassFilter::Design(float n, Kind kind)
{
    // The square law gives fine control at low frequencies. For n = 0.25, 0.0625 * 0.99 +
    // 0.000416666 is about 0.0623 of Nyquist, or 1374 Hz at 44100 Hz. The added constant keeps the
    // angle above zero, where alpha would be 0, k1 would be 1 and the poles would sit on the unit
    // circle.
    const float m = FrequencyTerm(n);
    const auto omega = static_cast<float>(static_cast<double>(kPiF) * (static_cast<double>(m * m * 0.99f) + 0.000416666));
    const float s = std::sin(omega);
    const auto alpha = static_cast<float>(static_cast<double>(s) * (std::sqrt(2.0) * 0.5));
    const float k1 = (1.0f - alpha) / (1.0f + alpha);
    const float c = std::cos(omega);
    if (kind == Kind::kHighPass) {
        const float k2 = c * (k1 + 1.0f);
        const float k3 = (k2 + (k1 + 1.0f)) * 0.25f;
        return {k1, k2, k3};
    }
    const auto k2 = static_cast<float>(static_cast<double>(c) * static_cast<double>(k1 + 1.0f));
    // k1 + 1 equals 2 / a0, so the numerator needs no further division. For n = 0.25, k1 is about
    // 0.758, k2 1.725 and k3 0.0084. 4 * k3 equals 1 - k2 + k1, which makes the gain at DC exactly
    // one.
    const float k3 = ((k1 + 1.0f) - k2) * 0.25f;
    return {k1, k2, k3};
}

void OrvanePassFilter::ResetCache()
{
    // A frequency in 0..1 never equals -1, so the next comparison in Process leads to Update.
    cachedFrequency_ = -1.0f;
}

void OrvanePassFilter::Update()
{
    // The atomic is read once and Design uses that copy. A store arriving meanwhile leaves the
    // cache different from frequency_, and the next check picks it up.
    cachedFrequency_ = Load(frequency_);
    c_ = Design(cachedFrequency_, kind_);
}

void OrvanePassFilter::SetupParameterInfos()
{
    zel::Vector<ParameterInfoPtr> infos;
    infos.push_back(MakeFrequencyInfo("$$$/zelaudiofilters/filters/orvane/Cutoff=Cutoff", static_cast<double>(GetSampleRate())));
    infos_.swap(infos);
}

int OrvanePassFilter::GetParameterCount()
{
    return 1;
}

void OrvanePassFilter::SetParameter(int index, float value)
{
    if (index != 0) return;
    StoreParameter(frequency_, value);
    AudioFilter::SetParameter(0, value);
}

float OrvanePassFilter::GetParameter(int index)
{
    return index == 0 ? Load(frequency_) : 0.0f;
}

namespace {

// Input, first-section and second-section history of one channel.
struct PassState {
    // y is the first section's output and z the second's. The y history is also the second
    // section's input history, so six values are enough for two sections.
    float x1, x2, y1, y2, z1, z2;
    void Load(const float* s) { x1 = s[0], x2 = s[1], y1 = s[2], y2 = s[3], z1 = s[4], z2 = s[5]; }
    void Store(float* s) const { s[0] = x1, s[1] = x2, s[2] = y1, s[3] = y2, s[4] = z1, s[5] = z2; }
    void Push(float x, float y, float z) { x2 = x1, x1 = x, y2 = y1, y1 = y, z2 = z1, z1 = z; }
};

}  // namespace

void OrvanePassFilter::Process(float** in, float** out, int frames, SilenceFlags, SilenceFlags&)
{
    const std::size_t channels = ChannelsToProcess(std::min(channelCount_, state_.GetNumChannels()));
    if (frames <= 0) {
        if (channels > 0 && cachedFrequency_ != Load(frequency_)) Update();
        return;
    }
    const auto n = static_cast<std::size_t>(frames);
    // RunChannelPairs calls this once per pair, so with three channels it runs at channels 0 and
    // 2. A change during the block can reach the later pair, but never splits a pair.
    const auto coefficients = [this] {
        if (cachedFrequency_ != Load(frequency_)) Update();
        return c_;
    };
    if (kind_ == Kind::kHighPass) {
        // The offset goes to every other sample, counted from the end of the block.
        RunChannelPairs<PassState>(in, out, channels, n, state_, coefficients,
                                   [n](const Coefficients& k, PassState& s, float x, std::size_t i) {
                                       // The second section's second difference cancels a
                                       // constant, so the offset alternates. With n = 4, samples 1
                                       // and 3 receive it.
                                       const float d = ((n - 1 - i) & 1u) == 0 ? kDenormalOffset : 0.0f;
                                       const float y = ((x - 2.0f * s.x1) + s.x2) * k.k3 + s.y1 * k.k2 - k.k1 * s.y2 + d;
                                       const float z = ((y - 2.0f * s.y1) + s.y2) * k.k3 + k.k2 * s.z1 - k.k1 * s.z2;
                                       s.Push(x, y, z);
                                       return z;
                                   });
    } else {
        RunChannelPairs<PassState>(in, out, channels, n, state_, coefficients,
                                   [](const Coefficients& k, PassState& s, float x, std::size_t) {
                                       const float y =
                                           ((2.0f * s.x1 + x) + s.x2) * k.k3 + s.y1 * k.k2 - k.k1 * s.y2 + kDenormalOffset;
                                       const float z = ((2.0f * s.y1 + y) + s.y2) * k.k3 + k.k2 * s.z1 - k.k1 * s.z2;
                                       s.Push(x, y, z);
                                       return z;
                                   });
    }
    ZeroOutputsFrom(out, channels, frames);
}

}  // namespace zelaudiofilters
