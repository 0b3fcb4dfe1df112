/*
 * Averages the input channels to mono and runs the result through a predelay, a bandwidth filter
 * and four all-passes into two recirculating loops that feed each other. Seven taps per side form
 * a stereo wet signal, which is filtered, widened and mixed into the caller's buffers. Allocate
 * sizes the lines for the sample rate and clears their history, so the constructor and
 * SetSampleRate both end in it. Levels and tank settings are read once per block, while the cut
 * filters are redesigned only when flagged.
 */
#include "zelaudiodsp/reverb/PlateReverb.h"

#include <algorithm>
#include <cmath>

namespace dsp::PlateReverb {
namespace {

// Lengths in samples of the tank's reference rate.
constexpr double kReferenceRate = 29761.0;
constexpr std::size_t kDiffuser[4] = {142, 107, 379, 277};
constexpr float kDiffusion[4] = {0.75f, 0.75f, 0.625f, 0.625f};
constexpr std::size_t kModulated[2] = {672, 908};
constexpr std::size_t kDecayDiffuser[2] = {1800, 2656};
constexpr std::size_t kDelay[4] = {4453, 3720, 4217, 3163};
constexpr double kExcursion = 16.0;
constexpr double kLfoHz = 1.0;
constexpr double kMaxPredelayMs = 200.0;
constexpr float kOutputGain = 0.6f;

std::size_t NextPowerOfTwo(std::size_t n)
{
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

float Clean(float v, float fallback)
{
    // A NaN would pass straight through std::clamp, because its comparisons with the bounds are
    // false, so settings go through here before they are clamped.
    return std::isfinite(v) ? v : fallback;
}

}  // namespace

void PlateReverb::Line::Init(std::size_t length)
{
    // A power-of-two size makes the mask all ones, so an index can wrap with a bitwise AND: length
    // 142 asks for 144 samples and gets 256, with mask 255.
    data.assign(NextPowerOfTwo(length + 2), 0.0f);
    mask = data.size() - 1;
    position = 0;
}

void PlateReverb::Line::Clear()
{
    std::fill(data.begin(), data.end(), 0.0f);
    position = 0;
}

PlateReverb::PlateReverb(float sampleRate, int channels, int /*maxFrames*/)
    : sampleRate_(sampleRate > 0.0f ? sampleRate : 44100.0f), channels_(static_cast<std::size_t>(std::max(channels, 0)))
{
    Allocate();
}

void PlateReverb::SetSampleRate(float rate)
{
    // Written as a negated comparison so that NaN is rejected too. An unchanged rate returns
    // early, because Allocate would cut off the sounding tail.
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
    sampleRate_ = rate;
    Allocate();
}

void PlateReverb::Allocate()
{
    scale_ = sampleRate_ / kReferenceRate;
    // At 44100 Hz the scale is about 1.482, so 142 becomes 210. The floor of 1 keeps very low
    // rates from rounding a length to zero.
    auto scaled = [&](std::size_t n) { return std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(double(n) * scale_))); };
    predelayLine_.Init(static_cast<std::size_t>(kMaxPredelayMs * 0.001 * sampleRate_) + 1);
    for (int i = 0; i < 4; ++i) {
        diffusers_[i].length = scaled(kDiffuser[i]);
        diffusers_[i].line.Init(diffusers_[i].length);
        delayLengths_[i] = scaled(kDelay[i]);
        delays_[i].Init(delayLengths_[i]);
    }
    for (int i = 0; i < 2; ++i) {
        modulated_[i].length = scaled(kModulated[i]);
        modulated_[i].line.Init(modulated_[i].length + static_cast<std::size_t>(kExcursion * scale_) + 2);
        decayDiffusers_[i].length = scaled(kDecayDiffuser[i]);
        decayDiffusers_[i].line.Init(decayDiffusers_[i].length);
    }
    // Output taps in reference lengths, in the order they are summed: loop B feeds the left
    // side, loop A the right.
    struct Reference {
        int line;  // 0-3 a loop delay, 4-5 decay diffuser 0-1
        std::size_t length;
    };
    constexpr Reference kLeft[7] = {{2, 266}, {2, 2974}, {5, 1913}, {3, 1996}, {0, 1990}, {4, 187}, {1, 1066}};
    constexpr Reference kRight[7] = {{0, 353}, {0, 3627}, {4, 1228}, {1, 2673}, {2, 2111}, {5, 335}, {3, 121}};
    auto place = [&](const Reference& r) {
        OutputTap t;
        if (r.line < 4) {
            t.line = &delays_[r.line];
            // The tap keeps a pointer to a member line, so it survives a resize of that line's
            // buffer but is tied to this object's address. The min keeps the tap within the loop
            // delay.
            t.length = std::min(delayLengths_[r.line], scaled(r.length));
        } else {
            t.line = &decayDiffusers_[r.line - 4].line;
            t.length = std::min(decayDiffusers_[r.line - 4].length, scaled(r.length));
        }
        return t;
    };
    for (int i = 0; i < 7; ++i) {
        leftTaps_[i] = place(kLeft[i]);
        rightTaps_[i] = place(kRight[i]);
    }
    // The coefficients depend on the sample rate, so the next block with a wet signal must design
    // them again.
    cutsDirty_.store(true);
    Reset();
}

void PlateReverb::Reset()
{
    predelayLine_.Clear();
    for (auto& d : diffusers_) d.line.Clear();
    for (auto& d : modulated_) d.line.Clear();
    for (auto& d : decayDiffusers_) d.line.Clear();
    for (auto& d : delays_) d.Clear();
    bandwidthState_ = 0.0f;
    for (int i = 0; i < 2; ++i) {
        damp_[i] = lowState_[i] = feedback_[i] = 0.0f;
        cuts_[i][0].Reset();
        cuts_[i][1].Reset();
    }
    lfoPhase_ = 0.0;
}

void PlateReverb::UpdateCuts()
{
    const double fs = sampleRate_;
    // The upper bound keeps the design below half the sample rate: at 44100 Hz it is 19845, which
    // also lowers a 20000 Hz high cut.
    const double low = std::clamp(double(Clean(lowCut_.load(), 20.0f)), 1.0, 0.45 * fs);
    const double high = std::clamp(double(Clean(highCut_.load(), 20000.0f)), 1.0, 0.45 * fs);
    // The factor is 1/(2√2), so a setting of 2 gives a Q of 0.7071, the maximally flat response.
    const double lowQ = std::clamp(double(Clean(lowQ_.load(), 2.0f)), 0.2, 20.0) * 0.35355339;
    const double highQ = std::clamp(double(Clean(highQ_.load(), 2.0f)), 0.2, 20.0) * 0.35355339;
    const auto hp = filters::DesignBiquad(filters::BiquadType::kHighPass, low, fs, lowQ);
    const auto lp = filters::DesignBiquad(filters::BiquadType::kLowPass, high, fs, highQ);
    for (auto& side : cuts_) {
        side[0].SetCoefficients(hp);
        side[1].SetCoefficients(lp);
    }
}

void PlateReverb::ProcessInPlace(int frames, float* const* planes)
{
    if (frames <= 0 || !planes || channels_ == 0) return;
    const float wet = Clean(GetWetOutPercent(), 0.0f) * 0.01f;
    const float dry = Clean(GetDryOutPercent(), 100.0f) * 0.01f;
    // Returning here leaves cutsDirty_ set, so a cut changed while idle still takes effect in the
    // first wet block. idle_ limits the clearing to the first idle block.
    if (wet == 0.0f) {
        // The tank idles; it starts from silence when the wet level returns.
        if (!idle_) Reset();
        idle_ = true;
        if (dry != 1.0f)
            for (std::size_t c = 0; c < channels_; ++c)
                for (int i = 0; i < frames; ++i) planes[c][i] *= dry;
        return;
    }
    idle_ = false;
    // The flag is cleared before the settings are read, so a change flagged during the design
    // stays pending for the next block.
    if (cutsDirty_.exchange(false, std::memory_order_acq_rel)) UpdateCuts();

    // Applied twice on each side, hence four times around both loops: room size 0.5 gives 0.55, or
    // about 0.09 per full trip. The cap of 0.95 keeps this gain below one.
    const float decay = std::clamp(0.2f + 0.7f * Clean(GetRoomSize(), 0.5f), 0.0f, 0.95f);
    const float dampHF = 0.05f + 0.6f * std::clamp(Clean(GetDampingHF(), 0.5f), 0.0f, 1.0f);
    const float lfCoef = std::clamp(Clean(GetDampingLF(), 0.0f), 0.0f, 1.0f) *
                         static_cast<float>(1.0 - std::exp(-2.0 * M_PI * 200.0 / sampleRate_));
    const float width = std::clamp(Clean(GetWidth(), 1.0f), 0.0f, 2.0f);
    const std::size_t predelay = static_cast<std::size_t>(
        std::clamp(double(Clean(GetReflectionsDelay(), 0.0f)), 0.0, kMaxPredelayMs) * 0.001 * sampleRate_);
    const float bandwidth = 0.9995f;
    const double excursion = kExcursion * scale_;
    const double lfoStep = 2.0 * M_PI * kLfoHz / sampleRate_;
    const float inverseChannels = 1.0f / static_cast<float>(channels_);

    // The LFO as a rotating phasor, restarted from the exact phase every block (the rotation's
    // rounding then stays near 1e-12 of the modulation depth).
    double lfoSin = std::sin(lfoPhase_), lfoCos = std::cos(lfoPhase_);
    const double stepSin = std::sin(lfoStep), stepCos = std::cos(lfoStep);

    for (int i = 0; i < frames; ++i) {
        float mono = 0.0f;
        for (std::size_t c = 0; c < channels_; ++c) mono += planes[c][i];
        mono *= inverseChannels;

        // Pushed even when the predelay is zero, so that real history is there once the predelay
        // is raised.
        predelayLine_.Push(mono);
        float x = predelay ? predelayLine_.Tap(predelay) : mono;
        bandwidthState_ += bandwidth * (x - bandwidthState_);
        x = bandwidthState_;
        for (int d = 0; d < 4; ++d) x = diffusers_[d].Process(x, kDiffusion[d]);

        const double lfo = lfoSin;
        // Held in a temporary because the cosine update still needs the old sine.
        const double nextSin = lfoSin * stepCos + lfoCos * stepSin;
        lfoCos = lfoCos * stepCos - lfoSin * stepSin;
        lfoSin = nextSin;
        lfoPhase_ += lfoStep;
        if (lfoPhase_ > 2.0 * M_PI) lfoPhase_ -= 2.0 * M_PI;
        for (int side = 0; side < 2; ++side) {
            // Modulated all-pass with a fractional, slowly moving length.
            AllPass& ap = modulated_[side];
            const double len = double(ap.length) + excursion * (side ? -lfo : lfo) + excursion;
            const float delayed = ap.line.TapFractional(len);
            // Each side takes the other's output. Side 0 runs first, so it sees side 1's value
            // from the previous sample, while side 1 sees side 0's from this one; swapping the
            // order would shift that one-sample offset.
            const float in = x + feedback_[1 - side];
            const float v = in - 0.7f * delayed;  // decay diffusion 1 is -0.7
            ap.line.Push(v);
            float y = delayed + 0.7f * v;
            delays_[2 * side].Push(y);
            y = delays_[2 * side].Tap(delayLengths_[2 * side]);
            damp_[side] += (1.0f - dampHF) * (y - damp_[side]);
            y = damp_[side];
            // lowState_ follows the content below roughly 200 Hz, and subtracting it next thins
            // the bass on every pass; a coefficient of 0 stops it from following.
            lowState_[side] += lfCoef * (y - lowState_[side]);
            y = (y - lowState_[side]) * decay;
            y = decayDiffusers_[side].Process(y, 0.5f);
            delays_[2 * side + 1].Push(y);
            feedback_[side] = delays_[2 * side + 1].Tap(delayLengths_[2 * side + 1]) * decay;
        }
        const OutputTap* l = leftTaps_;
        const OutputTap* r = rightTaps_;
        // Signs go by position, so reordering kLeft or kRight in Allocate changes which taps are
        // subtracted.
        float left = l[0].Read() + l[1].Read() - l[2].Read() + l[3].Read() - l[4].Read() - l[5].Read() - l[6].Read();
        float right = r[0].Read() + r[1].Read() - r[2].Read() + r[3].Read() - r[4].Read() - r[5].Read() - r[6].Read();
        left = cuts_[0][1].ProcessSample(cuts_[0][0].ProcessSample(left * kOutputGain));
        right = cuts_[1][1].ProcessSample(cuts_[1][0].ProcessSample(right * kOutputGain));
        // Width 0 collapses both sides to mid and 1 leaves them unchanged. With left 1, right 0
        // and width 2, mid is 0.5 and sideLevel 1, giving 1.5 and -0.5.
        const float mid = 0.5f * (left + right), sideLevel = 0.5f * (left - right) * width;
        const float wetLeft = mid + sideLevel, wetRight = mid - sideLevel;

        if (channels_ == 1) {
            planes[0][i] = dry * planes[0][i] + wet * mid;
            continue;
        }
        // Even channels take the left signal and odd ones the right. Overwriting in place works
        // because this frame's mono sum was taken beforehand.
        for (std::size_t c = 0; c < channels_; ++c) planes[c][i] = dry * planes[c][i] + wet * ((c & 1u) ? wetRight : wetLeft);
    }
}

}  // namespace dsp::PlateReverb
