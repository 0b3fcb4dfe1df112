/*
 * Distorts channel buffers in place with one of three curves, chosen at construction. Each sample
 * passes a drive gain, a high pass, the curve, a low pass and a DC blocker, and is then mixed with
 * the dry input. The setters store a clamped value and call Update, which derives the factors the
 * audio loops read. ProcessAll sends channels through singly or in pairs; both routes are meant to
 * give the same samples, so a change to one loop belongs in the other too.
 */
#include "zelaudiodsp/guitar/DistortionModel.h"

#include <algorithm>
#include <cmath>

namespace dsp::guitarsuite {
namespace {

// Both filters are designed for this rate, once, in the constructor; the setters here leave them
// alone.
constexpr double kDesignRate = 44100.0;
constexpr double kDriveDBPerUnit = 6.0;

double DBToGain(double dB) { return std::pow(10.0, dB / 20.0); }

// Rational approximation of tanh that meets its limits without a step: at x = 3 it gives 3 * 36 /
// 108 = 1. At x = 1 it gives 28 / 36, about 0.78.
inline double SoftClip(double x)
{
    if (x > 3.0) return 1.0;
    if (x < -3.0) return -1.0;
    const double x2 = x * x;
    return x * (27.0 + x2) / (27.0 + 9.0 * x2);
}

}  // namespace

DistortionModel::DistortionModel(const ChannelLayout& layout, Shape shape) : GuitarProcessor(layout), shape_(shape)
{
    // Pre-shaper high pass and tone low pass, by model.
    switch (shape_) {
    case Shape::kGarageFuzz:
        pre_ = filters::DesignFirstOrder(true, 90.0, kDesignRate);
        tone_ = filters::DesignBiquad(filters::BiquadType::kLowPass, 3800.0, kDesignRate, 0.8);
        break;
    case Shape::kSmoothOverdrive:
        pre_ = filters::DesignFirstOrder(true, 160.0, kDesignRate);
        tone_ = filters::DesignBiquad(filters::BiquadType::kLowPass, 5500.0, kDesignRate, 0.7071);
        break;
    case Shape::kStraightFuzz:
        pre_ = filters::DesignFirstOrder(true, 110.0, kDesignRate);
        tone_ = filters::DesignBiquad(filters::BiquadType::kLowPass, 7000.0, kDesignRate, 0.7071);
        break;
    }
    SetAudioChannelLayout(layout);
    Update();
}

// ProcessAll indexes state_ by channels_, so the two change together. The filter history is lost
// here even if the channel count stays the same.
void DistortionModel::SetAudioChannelLayout(const ChannelLayout& layout)
{
    channels_ = ChannelCountOf(layout);
    state_.assign(channels_, State{});
}

void DistortionModel::Reset()
{
    for (State& s : state_) s = State{};
}

void DistortionModel::SetInputGain(float dB)
{
    // std::clamp lets NaN through, and a NaN gain would lodge in the recursive filter states, so a
    // non-finite value leaves the old setting in place. The other setters do the same.
    if (!std::isfinite(dB)) return;
    inputGainDB_ = std::clamp(dB, -40.0f, 40.0f);
    Update();
}

void DistortionModel::SetOverdrive(float amount)
{
    if (!std::isfinite(amount)) return;
    overdrive_ = std::clamp(amount, 0.0f, 8.0f);
    Update();
}

void DistortionModel::SetTrash(float amount)
{
    if (!std::isfinite(amount)) return;
    trash_ = std::clamp(amount, 0.0f, 2.0f);
    Update();
}

void DistortionModel::SetMixPercent(float percent)
{
    if (!std::isfinite(percent)) return;
    mixPercent_ = std::clamp(percent, 0.0f, 100.0f);
    Update();
}

void DistortionModel::SetOutputGain(float dB)
{
    if (!std::isfinite(dB)) return;
    outputGainDB_ = std::clamp(dB, -60.0f, 40.0f);
    Update();
}

void DistortionModel::Update()
{
    // Input gain and overdrive add up in dB: 0 dB with overdrive 2 is 12 dB, a factor of about
    // 3.98. Both at their upper limits make 40 + 48 = 88 dB.
    drive_ = DBToGain(static_cast<double>(inputGainDB_) + kDriveDBPerUnit * static_cast<double>(overdrive_));
    outputGain_ = DBToGain(outputGainDB_);
    wet_ = static_cast<double>(mixPercent_) * 0.01;
    dry_ = 1.0 - wet_;
    bias_ = static_cast<double>(trash_);
    smoothBias_ = 0.2 * bias_;
    // The curve's output for a silent input. The loops subtract it so that silence stays at zero
    // despite the bias: trash 1 gives a bias of 0.2 and a rest value of about 0.198.
    smoothRest_ = SoftClip(smoothBias_);
    // Trash 1 blends in 0.3 of the octave signal. The cap takes hold from about 1.67, so the
    // direct part keeps at least half.
    octave_ = std::min(0.5, 0.3 * bias_);
}

namespace {

// A constant offset at the blocker's input fades by this factor per sample; after 1000 samples
// about 0.7 % of it is left.
constexpr double kDCPole = 0.995;

// Two channels in the lanes of one vector: each lane computes exactly what the one-channel
// loop does, operation for operation (no contraction into fused multiply-adds).
typedef double Lanes __attribute__((vector_size(16)));
typedef float FloatLanes __attribute__((vector_size(8)));
typedef long long Mask __attribute__((vector_size(16)));

inline Lanes Broadcast(double v) { return Lanes{v, v}; }

// Both lanes compute the fraction, then the limits replace it where needed. An infinite x makes
// the fraction NaN, but x > 3.0 still holds and the lane gets 1.0.
inline Lanes SoftClip(Lanes x)
{
    const Lanes x2 = x * x;
    Lanes y = x * (27.0 + x2) / (27.0 + 9.0 * x2);
    y = x > 3.0 ? Broadcast(1.0) : y;
    return x < -3.0 ? Broadcast(-1.0) : y;
}

// Clears the sign bit of each lane and leaves the other 63 bits alone.
inline Lanes Abs(Lanes x)
{
    return reinterpret_cast<Lanes>(reinterpret_cast<Mask>(x) & Mask{0x7fffffffffffffffll, 0x7fffffffffffffffll});
}

// Mirrors the static_cast<float> steps of the one-channel loop. Without it the lanes would carry
// extra precision from stage to stage and the two routes would differ.
inline Lanes RoundToFloat(Lanes x)
{
    return __builtin_convertvector(__builtin_convertvector(x, FloatLanes), Lanes);
}

}  // namespace

template <DistortionModel::Shape S>
void DistortionModel::ProcessChannel(std::uint32_t frames, float* plane, State& s) const
{
    const filters::BiquadCoefficients p = pre_, q = tone_;
    // The output gain scales the wet part only; the dry signal keeps its input level.
    const double drive = drive_, dryGain = dry_, wetGain = wet_ * outputGain_;
    const double bias = bias_, smoothBias = smoothBias_, smoothRest = smoothRest_;
    const double octave = octave_, direct = 1.0 - octave_;
    double p1 = s.pre1, p2 = s.pre2, t1 = s.tone1, t2 = s.tone2;
    double dcIn = s.dcIn, dcOut = s.dcOut, envelope = s.envelope;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double dry = plane[i];
        const double in = static_cast<float>(dry * drive);
        double y = p.b0 * in + p1;
        // Needs the previous p2, so it has to come before the p2 update. The tone filter below
        // keeps the same order.
        p1 = p.b1 * in - p.a1 * y + p2;
        p2 = p.b2 * in - p.a2 * y;
        const double x = static_cast<float>(y);
        double shapedIn;
        if constexpr (S == Shape::kGarageFuzz) {
            // The bias sags with the level (a starved transistor), which sputters on decays.
            envelope += (std::fabs(x) - envelope) * 0.002;
            // With trash 1 the offset runs from +0.25 at rest through 0 at envelope 0.5 to -0.25
            // at envelope 1 and above.
            const double v = x + bias * (0.25 - 0.5 * std::min(envelope, 1.0));
            // Both halves have slope 1 at zero and so join smoothly, but they level off at 1 and
            // -0.6.
            shapedIn = static_cast<float>(v >= 0.0 ? 1.0 - std::exp(-v) : -0.6 * (1.0 - std::exp(v / 0.6)));
        } else if constexpr (S == Shape::kSmoothOverdrive) {
            shapedIn = static_cast<float>(SoftClip(x + smoothBias) - smoothRest);
        } else {
            // The hold at 2, times 1.5, lands exactly on 3, where SoftClip reaches 1.
            const double clipped = SoftClip(1.5 * std::clamp(x, -2.0, 2.0));
            // Folding the negative half waves upwards doubles the pitch. Silence comes out as
            // -octave, for instance -0.5 at full trash, which the DC blocker takes away.
            shapedIn = static_cast<float>(direct * clipped + octave * (2.0 * std::fabs(clipped) - 1.0));
        }
        y = q.b0 * shapedIn + t1;
        t1 = q.b1 * shapedIn - q.a1 * y + t2;
        t2 = q.b2 * shapedIn - q.a2 * y;
        const double shaped = static_cast<float>(y);
        // DC blocker: the asymmetric shapers leave an offset.
        const double blocked = shaped - dcIn + kDCPole * dcOut;
        dcIn = shaped;
        dcOut = blocked;
        plane[i] = static_cast<float>(dryGain * dry + wetGain * blocked);
    }
    s.pre1 = p1;
    s.pre2 = p2;
    s.tone1 = t1;
    s.tone2 = t2;
    s.dcIn = dcIn;
    // A fading tail is cut to zero before it sinks into denormal numbers, which are slow on many
    // processors.
    s.dcOut = std::fabs(dcOut) < 1e-30 ? 0.0 : dcOut;
    s.envelope = envelope < 1e-30 ? 0.0 : envelope;
}

template <DistortionModel::Shape S>
void DistortionModel::ProcessChannelPair(std::uint32_t frames, float* a, float* b, State& s, State& t) const
{
    static_assert(S != Shape::kGarageFuzz, "the garage fuzz runs one channel at a time");
    const Lanes pb0 = Broadcast(pre_.b0), pb1 = Broadcast(pre_.b1), pb2 = Broadcast(pre_.b2);
    const Lanes pa1 = Broadcast(pre_.a1), pa2 = Broadcast(pre_.a2);
    const Lanes qb0 = Broadcast(tone_.b0), qb1 = Broadcast(tone_.b1), qb2 = Broadcast(tone_.b2);
    const Lanes qa1 = Broadcast(tone_.a1), qa2 = Broadcast(tone_.a2);
    const Lanes drive = Broadcast(drive_), dryGain = Broadcast(dry_), wetGain = Broadcast(wet_ * outputGain_);
    const Lanes smoothBias = Broadcast(smoothBias_), smoothRest = Broadcast(smoothRest_);
    const Lanes octave = Broadcast(octave_), direct = Broadcast(1.0 - octave_);
    Lanes p1{s.pre1, t.pre1}, p2{s.pre2, t.pre2}, t1{s.tone1, t.tone1}, t2{s.tone2, t.tone2};
    Lanes dcIn{s.dcIn, t.dcIn}, dcOut{s.dcOut, t.dcOut};
    for (std::uint32_t i = 0; i < frames; ++i) {
        const Lanes dry{a[i], b[i]};
        const Lanes in = RoundToFloat(dry * drive);
        Lanes y = pb0 * in + p1;
        p1 = pb1 * in - pa1 * y + p2;
        p2 = pb2 * in - pa2 * y;
        const Lanes x = RoundToFloat(y);
        Lanes shapedIn;
        if constexpr (S == Shape::kSmoothOverdrive) {
            shapedIn = RoundToFloat(SoftClip(x + smoothBias) - smoothRest);
        } else {
            // Same comparisons as std::clamp, made lane by lane.
            Lanes held = x < -2.0 ? Broadcast(-2.0) : x;
            held = 2.0 < x ? Broadcast(2.0) : held;
            const Lanes clipped = SoftClip(1.5 * held);
            shapedIn = RoundToFloat(direct * clipped + octave * (2.0 * Abs(clipped) - 1.0));
        }
        y = qb0 * shapedIn + t1;
        t1 = qb1 * shapedIn - qa1 * y + t2;
        t2 = qb2 * shapedIn - qa2 * y;
        const Lanes shaped = RoundToFloat(y);
        const Lanes blocked = shaped - dcIn + kDCPole * dcOut;
        dcIn = shaped;
        dcOut = blocked;
        const FloatLanes out = __builtin_convertvector(dryGain * dry + wetGain * blocked, FloatLanes);
        a[i] = out[0];
        b[i] = out[1];
    }
    State* states[2] = {&s, &t};
    for (int k = 0; k < 2; ++k) {
        State& st = *states[k];
        st.pre1 = p1[k];
        st.pre2 = p2[k];
        st.tone1 = t1[k];
        st.tone2 = t2[k];
        st.dcIn = dcIn[k];
        st.dcOut = std::fabs(dcOut[k]) < 1e-30 ? 0.0 : dcOut[k];
        // These shapes do not move the envelope, but the one-channel loop applies this cut for
        // them too, so it is repeated to leave equal state.
        st.envelope = st.envelope < 1e-30 ? 0.0 : st.envelope;
    }
}

template <DistortionModel::Shape S>
void DistortionModel::ProcessAll(std::uint32_t frames, float** planes, SilenceFlags silence)
{
    // A silent or null channel is skipped whole: its buffer and its filter state stay as they
    // were.
    const auto runs = [&](std::size_t c) { return !silence.IsSet(c) && planes[c] != nullptr; };
    for (std::size_t c = 0; c < channels_; ++c) {
        if (!runs(c)) continue;
        if constexpr (S != Shape::kGarageFuzz) {
            // Two entries may point at one buffer. A pair would read both inputs before writing,
            // while single runs feed the first channel's output to the second, so a shared buffer
            // is handled one channel at a time.
            if (c + 1 < channels_ && runs(c + 1) && planes[c + 1] != planes[c]) {
                ProcessChannelPair<S>(frames, planes[c], planes[c + 1], state_[c], state_[c + 1]);
                // Steps past the partner. Three running channels go as 0 with 1, then 2 alone.
                ++c;
                continue;
            }
        }
        ProcessChannel<S>(frames, planes[c], state_[c]);
    }
}

void DistortionModel::ProcessInPlace(std::uint32_t frames, float** planes, SilenceFlags silence)
{
    if (planes == nullptr) return;
    switch (shape_) {
    case Shape::kGarageFuzz: ProcessAll<Shape::kGarageFuzz>(frames, planes, silence); break;
    case Shape::kSmoothOverdrive: ProcessAll<Shape::kSmoothOverdrive>(frames, planes, silence); break;
    case Shape::kStraightFuzz: ProcessAll<Shape::kStraightFuzz>(frames, planes, silence); break;
    }
}

}  // namespace dsp::guitarsuite
