/*
 * A multi-channel feedback delay whose echoes are filtered, saturated and modulated more strongly
 * as Trash rises. Process works in sub-blocks: it reads the delay lines, colours the echo, writes
 * input plus feedback back into the lines through a soft limit, and mixes dry and wet sound. The
 * percent, delay and mode setters store atomics that the next Process call picks up. SetSampleRate
 * and SetChannelCount reallocate the buffers Process uses, with no lock, so they must not run
 * alongside it.
 */
#include "zelaudiodsp/analogdelay/AnalogDelayDSP.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/denormal.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dsp::analogdelay {
namespace {

using modulation::Sanitize;
using modulation::SinTwoPi;

// Extra room beyond 8 s for the wow and drift offsets and one sub-block.
constexpr double kMaxModulationSeconds = 0.004;
// Length of the crossfade between an old and a new delay time: 2400 samples at 48000 Hz.
constexpr double kFadeSeconds = 0.05;

int ClampChannels(int channels)
{
    // At least one channel, so the means over channels never divide by zero.
    return std::clamp(channels, 1, AnalogDelayDSP::kMaxChannels);
}

float ClampRate(float rate)
{
    // A rate that is not finite or lies below 1000 becomes 44100 rather than 1000; one that is too
    // high is cut to 768000.
    return std::isfinite(rate) && rate >= 1000.0f ? std::min(rate, 768000.0f) : 44100.0f;
}

}  // namespace

AnalogDelayDSP::AnalogDelayDSP(float sampleRate, int channels, int blockSize, bool monoInput, bool invertWet)
    : rate_(ClampRate(sampleRate)),
      channels_(ClampChannels(channels)),
      blockSize_(std::max(blockSize, 1)),
      monoInput_(monoInput),
      invertWet_(invertWet)
{
    // Relies on rate_ and channels_ being set by the initialisers above.
    Allocate();
}

void AnalogDelayDSP::SetSampleRate(float rate)
{
    const float r = ClampRate(rate);
    // Returning here keeps the echoes, which Allocate would erase.
    if (r == rate_) return;
    rate_ = r;
    Allocate();
}

void AnalogDelayDSP::SetBlockSize(int frames)
{
    // Processing runs in sub-blocks of its own size; any block size is taken.
    blockSize_ = std::max(frames, 1);
}

void AnalogDelayDSP::SetChannelCount(int channels)
{
    const int n = ClampChannels(channels);
    if (n == channels_ && !state_.empty()) return;
    channels_ = n;
    Allocate();
}

// Sizes the lines and work buffers for rate_ and channels_, then resets the state, so every echo
// is lost.
void AnalogDelayDSP::Allocate()
{
    // The longest delay plus the modulation room, in samples: for 8 s at 48000 Hz about 384192, to
    // which one sub-block and a small margin are added.
    const auto maxDelay = static_cast<std::size_t>(
        std::ceil((kMaxDelayMs / 1000.0 + kMaxModulationSeconds) * rate_) + kSubBlock + 8);
    state_.clear();
    state_.resize(static_cast<std::size_t>(channels_));
    for (auto& ch : state_) ch.line.Allocate(maxDelay);
    // One plane per channel; channel c starts at c * kSubBlock, and mod_ is laid out the same way.
    loop_.assign(kSubBlock * static_cast<std::size_t>(channels_), 0.0f);
    mid_.assign(kSubBlock, 0.0f);
    feed_.assign(kSubBlock, 0.0f);
    mod_.assign(kSubBlock * static_cast<std::size_t>(channels_), 0.0);
    delays_.assign(kSubBlock, 0.0);
    next_.assign(kSubBlock, 0.0f);
    fadeGain_.assign(kSubBlock, 0.0f);
    segmentFrom_.assign(static_cast<std::size_t>(channels_), 0.0);
    segmentTo_.assign(static_cast<std::size_t>(channels_), 0.0);
    // The floor of 64 samples keeps the fade from becoming too short at very low rates: 1000 Hz
    // would give just 50.
    fadeLength_ = std::max<std::size_t>(64, static_cast<std::size_t>(kFadeSeconds * rate_));
    // SetDistortionMode cannot store this value, so the next UpdateColour sees a change and does
    // not return early.
    colour_.mode = ~0u;  // coefficients follow the new rate
    Reset();
}

// Empties the lines and filters and takes the current settings at once, with neither crossfade nor
// gain ramp.
void AnalogDelayDSP::Reset()
{
    for (auto& ch : state_) {
        ch.line.Clear();
        ch.highPass.Reset();
        ch.lowPass1.Reset();
        ch.lowPass2.Reset();
    }
    // Milliseconds to samples: 500 ms at 48000 Hz is 24000. Equal values in both fields mean that
    // no change is under way.
    currentDelay_ = nextDelay_ = GetDelay() * rate_ / 1000.0;
    fading_ = false;
    fadePosition_ = 0;
    wowPhase_ = flutterPhase_ = 0.0;
    segmentPosition_ = 0;
    // FillModulation moves segmentTo_ into segmentFrom_ at the start of a segment, so with
    // position 0 the modulation sets out from zero.
    std::fill(segmentTo_.begin(), segmentTo_.end(), 0.0);
    dryGain_ = GetDryOutPercent() / 100.0f;
    wetGain_ = (invertWet_ ? -1.0f : 1.0f) * GetWetOutPercent() / 100.0f;
    // The lines have just been cleared, so an outstanding request is dropped.
    clearPending_.store(false, std::memory_order_relaxed);
}

void AnalogDelayDSP::SetDryOutPercent(float percent)
{
    // Relaxed order is enough here and in the other setters, as each value stands alone and
    // publishes no other data.
    dry_.store(Sanitize(percent, 0.0f, 100.0f, GetDryOutPercent()), std::memory_order_relaxed);
}

void AnalogDelayDSP::SetWetOutPercent(float percent)
{
    wet_.store(Sanitize(percent, 0.0f, 100.0f, GetWetOutPercent()), std::memory_order_relaxed);
}

void AnalogDelayDSP::SetDelay(float ms)
{
    delay_.store(Sanitize(ms, kMinDelayMs, kMaxDelayMs, GetDelay()), std::memory_order_relaxed);
}

// Values above 100 make the loop gain exceed 1; LimitBlock keeps the level in the lines bounded.
void AnalogDelayDSP::SetFeedback(float percent)
{
    feedback_.store(Sanitize(percent, 0.0f, 200.0f, GetFeedback()), std::memory_order_relaxed);
}

void AnalogDelayDSP::SetTrash(float percent)
{
    trash_.store(Sanitize(percent, 0.0f, 100.0f, GetTrash()), std::memory_order_relaxed);
}

// From 0 to 100 the echoes widen from their common mean to separate channels; from 100 to 200 the
// feedback crosses over to the neighbouring channel.
void AnalogDelayDSP::SetSpread(float percent)
{
    spread_.store(Sanitize(percent, 0.0f, 200.0f, GetSpread()), std::memory_order_relaxed);
}

void AnalogDelayDSP::SetDistortionMode(unsigned mode, bool keepEchoes)
{
    // Modes beyond the last one are taken as kAnalog.
    mode_.store(std::min(mode, static_cast<unsigned>(kAnalog)), std::memory_order_relaxed);
    // The lines are cleared by Process at its next block, not here, so this call does not touch
    // buffers that may be in use.
    if (!keepEchoes) clearPending_.store(true, std::memory_order_relaxed);
}

// Recomputes drive, modulation and filters from Trash and mode, and returns early when neither has
// changed. Depths are in samples, rates in Hz.
void AnalogDelayDSP::UpdateColour()
{
    const float trash = GetTrash();
    const unsigned mode = GetDistortionMode();
    if (trash == colour_.trash && mode == colour_.mode) return;
    colour_.trash = trash;
    colour_.mode = mode;

    const double t = trash / 100.0;
    const double fs = rate_;
    double highPass = 20.0, lowPass = 18000.0;
    switch (mode) {
    case kTape:
        highPass = 20.0 + 100.0 * t;
        // A geometric sweep, even in pitch: Trash 50 gives the square root of 18000 * 3200, about
        // 7589 Hz.
        lowPass = 18000.0 * std::pow(3200.0 / 18000.0, t);
        colour_.drive = static_cast<float>(1.0 + 4.0 * t);
        // At full Trash wow and flutter add up to 1.92 ms, the largest of the modes. Deeper
        // settings must stay within kMaxModulationSeconds, for which the lines are sized.
        colour_.wowDepth = 0.0018 * t * fs;
        colour_.flutterDepth = 0.00012 * t * fs;
        colour_.wowRate = 0.6;
        colour_.flutterRate = 7.3;
        colour_.secondLowPass = false;
        break;
    case kTapeTube:
        highPass = 20.0 + 120.0 * t;
        lowPass = 15000.0 * std::pow(2500.0 / 15000.0, t);
        colour_.drive = static_cast<float>(1.0 + 6.0 * t);
        colour_.wowDepth = 0.0015 * t * fs;
        colour_.flutterDepth = 0.0001 * t * fs;
        colour_.wowRate = 0.5;
        colour_.flutterRate = 6.1;
        colour_.secondLowPass = false;
        break;
    default:  // bucket-brigade: darker, steeper, a slow clock drift instead of wow
        highPass = 20.0 + 180.0 * t;
        lowPass = 10000.0 * std::pow(1500.0 / 10000.0, t);
        colour_.drive = static_cast<float>(1.0 + 5.0 * t);
        colour_.wowDepth = 0.0004 * t * fs;
        colour_.flutterDepth = 0.0;
        colour_.wowRate = 0.25;
        colour_.flutterRate = 0.0;
        colour_.secondLowPass = true;
        break;
    }
    // At Trash 0 the low-pass is skipped altogether, leaving just the 20 Hz high-pass in the loop.
    colour_.lowPass = t > 0.0;
    // The channels share one design but keep their own filter histories.
    const auto hp = filters::DesignFirstOrder(true, highPass, fs);
    const auto lp = filters::DesignBiquad(filters::BiquadType::kLowPass, lowPass, fs, M_SQRT1_2);
    for (auto& ch : state_) {
        ch.highPass.SetCoefficients(hp);
        ch.lowPass1.SetCoefficients(lp);
        ch.lowPass2.SetCoefficients(lp);
    }
}

namespace {

// The saturation of the echo path, blended in with Trash so that Trash 0 is linear. One pass
// per sub-block with the mode fixed, so that the loop vectorises.
template <class Curve>
[[gnu::always_inline]] inline void ShapeBlock(float* v, std::size_t n, float trash, float drive, Curve curve)
{
    // Dividing by drive makes up for the gain before the curve. The curves have slope 1 at zero,
    // so quiet sound keeps its level: with trash 0.5 and drive 3, 0.5 + 0.5 / 3 * 3 = 1.
    const float dry = 1.0f - trash, wet = trash / drive;
    for (std::size_t k = 0; k < n; ++k) v[k] = dry * v[k] + wet * curve(drive * v[k]);
}

// The loop's soft limit (modulation::SoftLimit with knee 1 and ceiling 2) over a block; a NaN
// counts as a huge value and comes out near +-2. Four lanes at a time where SSE is there.
[[gnu::always_inline]] inline void LimitBlock(float* v, std::size_t n)
{
    std::size_t k = 0;
#if defined(__SSE2__)
    const __m128 huge = _mm_set1_ps(1e30f), one = _mm_set1_ps(1.0f), zero = _mm_setzero_ps();
    const __m128 signMask = _mm_set1_ps(-0.0f);
    for (; k + 4 <= n; k += 4) {
        const __m128 x = _mm_loadu_ps(v + k);
        // The operand order matters: this instruction returns its second operand when one is NaN,
        // so huge must come second. Infinity is cut to 1e30 too, which keeps the division below
        // finite.
        const __m128 a = _mm_min_ps(_mm_andnot_ps(signMask, x), huge);  // NaN -> huge
        const __m128 over = _mm_max_ps(_mm_sub_ps(a, one), zero);
        // Up to 1 the value passes unchanged; above, the excess is bent towards 1 more. An input
        // of 1.5 gives 1 + 0.5 / 1.5, about 1.33.
        const __m128 y = _mm_add_ps(_mm_min_ps(a, one), _mm_div_ps(over, _mm_add_ps(one, over)));
        // y is never negative, so putting the sign bit back restores the sign of the input.
        _mm_storeu_ps(v + k, _mm_or_ps(y, _mm_and_ps(signMask, x)));
    }
#endif
    // Takes the last one to three samples, or the whole block where SSE2 is absent.
    for (; k < n; ++k) {
        const float a = std::isnan(v[k]) ? 1e30f : std::fabs(v[k]);
        const float over = std::max(a - 1.0f, 0.0f);
        v[k] = std::copysign(std::min(a, 1.0f) + over / (1.0f + over), v[k]);
    }
}

}  // namespace

inline void AnalogDelayDSP::Shape(float* v, std::size_t n) const
{
    const float t = colour_.trash / 100.0f;
    // Trash 0 leaves the echo untouched and saves the pass.
    if (t <= 0.0f) return;
    const float drive = colour_.drive;
    switch (colour_.mode) {
    case kTape: ShapeBlock(v, n, t, drive, [](float x) { return x / (1.0f + std::fabs(x)); }); break;
    case kTapeTube:  // even harmonics from the asymmetric part
        // The squared term is positive for both signs: 1 gives 0.5 + 0.1 = 0.6, while -1 gives
        // -0.5 + 0.1 = -0.4.
        ShapeBlock(v, n, t, drive, [](float x) { return x / (1.0f + std::fabs(x)) + 0.2f * x * x / (1.0f + x * x); });
        break;
    default: ShapeBlock(v, n, t, drive, [](float x) { return x / std::sqrt(1.0f + x * x); }); break;
    }
}

// Returns the extra delay in samples for one channel, with phases counted in turns. Each sine is
// shifted to run from 0 to its depth, so the result is not negative; ProcessBody relies on this
// when it works out how far a sub-block may reach. The channel number shifts the phase, so that
// channels drift apart.
double AnalogDelayDSP::Modulation(std::size_t channel, double phaseWow, double phaseFlutter) const
{
    const double c = static_cast<double>(channel);
    double m = 0.0;
    if (colour_.wowDepth > 0.0) m += colour_.wowDepth * (0.5 + 0.5 * SinTwoPi(phaseWow + 0.23 * c));
    if (colour_.flutterDepth > 0.0) m += colour_.flutterDepth * (0.5 + 0.5 * SinTwoPi(phaseFlutter + 0.41 * c));
    return m;
}

// Writes the delay offsets of a sub-block into mod_. The sines are computed once per kControl
// samples and joined by straight lines. segmentPosition_ lives on between calls, so the grid does
// not depend on how the audio is cut up.
inline void AnalogDelayDSP::FillModulation(std::size_t length)
{
    const std::size_t n = state_.size();
    // Phase advance per segment, in turns.
    const double wowStep = colour_.wowRate / rate_ * kControl, flutterStep = colour_.flutterRate / rate_ * kControl;
    constexpr double kInverse = 1.0 / static_cast<double>(kControl);
    for (std::size_t k = 0; k < length;) {
        if (segmentPosition_ == 0) {
            // wowPhase_ and flutterPhase_ stand at the start of the segment.
            for (std::size_t c = 0; c < n; ++c) {
                // Each segment starts where the last one ended, so the delay does not jump even
                // when the depth has just changed.
                segmentFrom_[c] = segmentTo_[c];
                segmentTo_[c] = Modulation(c, wowPhase_ + wowStep, flutterPhase_ + flutterStep);
            }
            wowPhase_ += wowStep;
            flutterPhase_ += flutterStep;
            // Keeps the phases between 0 and 1, so they do not lose precision over long playback.
            wowPhase_ -= std::floor(wowPhase_);
            flutterPhase_ -= std::floor(flutterPhase_);
        }
        const std::size_t run = std::min(length - k, kControl - segmentPosition_);
        // Counting from 1 puts the last sample of a segment exactly on segmentTo_.
        const auto first = static_cast<double>(segmentPosition_ + 1);
        for (std::size_t c = 0; c < n; ++c) {
            const double from = segmentFrom_[c], slope = (segmentTo_[c] - from) * kInverse;
            double* m = mod_.data() + c * kSubBlock + k;
            const int count = static_cast<int>(run);
            for (int j = 0; j < count; ++j) m[j] = from + slope * (first + static_cast<double>(j));
        }
        k += run;
        segmentPosition_ = (segmentPosition_ + run) % kControl;
    }
}

void AnalogDelayDSP::Process(const float* const* in, float* const* out, int frames,
                             zel::utility::Flags<std::uint64_t>)
{
    if (frames <= 0 || !in || !out || state_.empty()) return;
#if defined(__x86_64__) && defined(__GNUC__)
    // The same code with AVX2 vector lanes where the processor has them. No instruction that
    // rounds differently is used (no fused multiply-add), so the output is the same.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        ProcessAvx2(in, out, frames);
        return;
    }
#endif
    ProcessBody(in, out, frames);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The wider lanes apply to code compiled inside this function, so ProcessBody has to be inlined
// here to gain from them.
__attribute__((target("avx2"))) void AnalogDelayDSP::ProcessAvx2(const float* const* in, float* const* out, int frames)
{
    ProcessBody(in, out, frames);
}
#endif

inline void AnalogDelayDSP::ProcessBody(const float* const* in, float* const* out, int frames)
{
    accelerate::ScopedNoDenormals noDenormals;
    // Consumes the request from SetDistortionMode before any line is read in this block.
    if (clearPending_.exchange(false, std::memory_order_relaxed))
        for (auto& ch : state_) ch.line.Clear();
    UpdateColour();

    const std::size_t n = state_.size();
    // The lower bound of 4 samples leaves room for the margin of 3 used below. The upper bound
    // keeps the full modulation depth free, so a modulated read stays within the line.
    const double target = std::clamp(static_cast<double>(GetDelay()) * rate_ / 1000.0, 4.0,
                                     state_[0].line.MaxDelay() - colour_.wowDepth - colour_.flutterDepth);
    const float feedback = GetFeedback() / 100.0f;
    const float spread = GetSpread() / 100.0f;
    // Spread 50 gives width 0.5 and cross 0; Spread 150 gives width 1 and cross 0.5. The two do
    // not act together.
    const float width = std::min(spread, 1.0f);
    const float cross = std::clamp(spread - 1.0f, 0.0f, 1.0f);
    const float dryTarget = GetDryOutPercent() / 100.0f;
    const float wetTarget = (invertWet_ ? -1.0f : 1.0f) * GetWetOutPercent() / 100.0f;
    // Keep the grid running once modulation was on, so that it fades out smoothly.
    modulated_ = modulated_ || colour_.wowDepth > 0.0 || colour_.flutterDepth > 0.0;
    const bool narrow = width < 1.0f && n > 1;

    const auto total = static_cast<std::size_t>(frames);
    for (std::size_t done = 0; done < total;) {
        // A new delay time waits until a running crossfade has ended; the next sub-block then
        // starts another fade towards it.
        if (!fading_ && std::fabs(target - currentDelay_) > 1e-6) {
            nextDelay_ = target;
            fading_ = true;
            fadePosition_ = 0;
        }
        // Both delays are read during a fade, so the shorter one sets the limit.
        const double shortest = fading_ ? std::min(currentDelay_, nextDelay_) : currentDelay_;
        // Reads of a sub-block must not reach samples it is about to write.
        std::size_t length = std::min({kSubBlock, total - done, static_cast<std::size_t>(shortest) - 3});
        // Ends the sub-block together with the fade, so the switch to the new delay falls on a
        // sub-block boundary.
        if (fading_) length = std::min(length, fadeLength_ - fadePosition_);
        length = std::max<std::size_t>(length, 1);
        if (modulated_) FillModulation(length);

        if (fading_) {
            // The crossfade gains, the same for every channel.
            for (std::size_t k = 0; k < length; ++k) {
                const double x = (static_cast<double>(fadePosition_) + static_cast<double>(k) + 1.0) /
                                 static_cast<double>(fadeLength_);
                // The gain follows a squared sine from near 0 to 1 and is 0.5 at the middle. It
                // ends on 1, so replacing the old delay afterwards causes no jump.
                const float s = SinTwoPi(0.25 * x);
                fadeGain_[k] = s * s;
            }
        }
        for (std::size_t c = 0; c < n; ++c) {
            Channel& ch = state_[c];
            float* loop = loop_.data() + c * kSubBlock;
            const double* offsets = mod_.data() + c * kSubBlock;
            // The read positions first, then the interpolated reads as one block.
            double* delays = delays_.data();
            const int count = static_cast<int>(length);
            if (modulated_) {
                // The line is written after the whole sub-block has been read, so the distance
                // from its write position shrinks by one per sample: a delay of 100 reads 100 back
                // at k = 0 and 90 back at k = 10.
                for (int k = 0; k < count; ++k) delays[k] = currentDelay_ + offsets[k] - static_cast<double>(k);
            } else {
                for (int k = 0; k < count; ++k) delays[k] = currentDelay_ + 0.0 - static_cast<double>(k);
            }
            ch.line.ReadBlock(delays, loop, length);
            if (fading_) {
                float* next = next_.data();
                if (modulated_) {
                    // The same modulation offsets serve both reads, so they differ just by the
                    // delay time.
                    for (int k = 0; k < count; ++k) delays[k] = nextDelay_ + offsets[k] - static_cast<double>(k);
                } else {
                    for (int k = 0; k < count; ++k) delays[k] = nextDelay_ + 0.0 - static_cast<double>(k);
                }
                ch.line.ReadBlock(delays, next, length);
                const float* g = fadeGain_.data();
                for (int k = 0; k < count; ++k) loop[k] += g[k] * (next[k] - loop[k]);
            }
        }
        // The colouring filters run over whole sub-blocks, two channels at a time.
        for (std::size_t c = 0; c < n; c += 2) {
            float* a = loop_.data() + c * kSubBlock;
            // Pairs adjacent planes; with an odd count the last channel takes the single path
            // below. Both paths must run the same filters in the same order, or channels would
            // sound different.
            if (c + 1 < n) {
                Channel &x = state_[c], &y = state_[c + 1];
                float* b = a + kSubBlock;
                using filters::Biquad;
                if (!colour_.lowPass) {
                    x.highPass.ProcessPair(y.highPass, a, b, length);
                } else if (!colour_.secondLowPass) {
                    Biquad* const first[] = {&x.highPass, &x.lowPass1};
                    Biquad* const second[] = {&y.highPass, &y.lowPass1};
                    Biquad::ProcessPairCascade(first, second, a, b, length);
                } else {
                    Biquad* const first[] = {&x.highPass, &x.lowPass1, &x.lowPass2};
                    Biquad* const second[] = {&y.highPass, &y.lowPass1, &y.lowPass2};
                    Biquad::ProcessPairCascade(first, second, a, b, length);
                }
            } else {
                Channel& x = state_[c];
                x.highPass.Process(a, a, length);
                if (colour_.lowPass) {
                    x.lowPass1.Process(a, a, length);
                    if (colour_.secondLowPass) x.lowPass2.Process(a, a, length);
                }
            }
        }
        // Shaping comes before the feedback is taken, so every trip round the loop filters and
        // saturates the echo again.
        for (std::size_t c = 0; c < n; ++c) Shape(loop_.data() + c * kSubBlock, length);
        if (narrow || monoInput_) {
            // mid_ holds the mean echo (narrowing); the mean input is taken per sample below.
            for (std::size_t k = 0; k < length; ++k) {
                float sum = 0.0f;
                for (std::size_t c = 0; c < n; ++c) sum += loop_[c * kSubBlock + k];
                mid_[k] = sum / static_cast<float>(n);
            }
        }

        // The gains move linearly over the sub-block to their targets. From 0 to 1 in four samples
        // they are 0.25, 0.5, 0.75 and 1, which avoids clicks.
        const float dryStep = (dryTarget - dryGain_) / static_cast<float>(length);
        const float wetStep = (wetTarget - wetGain_) / static_cast<float>(length);
        // With a mono input every line takes the mean of the inputs, gathered before any
        // output is written (in and out may be the same planes).
        float monoIn[kSubBlock];
        if (monoInput_) {
            for (std::size_t k = 0; k < length; ++k) {
                float sum = 0.0f;
                for (std::size_t c = 0; c < n; ++c) sum += in[c][done + k];
                monoIn[k] = sum / static_cast<float>(n);
            }
        }
        for (std::size_t c = 0; c < n; ++c) {
            Channel& ch = state_[c];
            const float* loop = loop_.data() + c * kSubBlock;
            // The channel before this one, wrapping round: with two channels each takes the other,
            // and a single channel takes itself, so crossing has no effect there.
            const float* other = loop_.data() + ((c + n - 1) % n) * kSubBlock;
            const float* x = in[c] + done;
            float* y = out[c] + done;
            // What goes back into the line: the input and the returned echo, bounded.
            float* feed = feed_.data();
            const float* source = monoInput_ ? monoIn : x;
            // loop_ is not changed in this pass, so the result does not depend on the order of the
            // channels.
            if (cross > 0.0f) {
                for (std::size_t k = 0; k < length; ++k)
                    feed[k] = source[k] + feedback * (loop[k] + cross * (other[k] - loop[k]));
            } else {
                for (std::size_t k = 0; k < length; ++k) feed[k] = source[k] + feedback * loop[k];
            }
            // Bounds what is stored to about +-2, so feedback above 100 percent cannot grow
            // without limit.
            LimitBlock(feed, length);
            // Comes after this channel's reads for the sub-block, whose delays were counted from
            // the old write position.
            ch.line.WriteBlock(feed, length);
            // in and out may be the same planes: x[k] is read before y[k] is written.
            const float dry0 = dryGain_, wet0 = wetGain_;
            const float* mid = mid_.data();
            const int count = static_cast<int>(length);
            if (narrow) {
                for (int k = 0; k < count; ++k) {
                    const auto g = static_cast<float>(k + 1);
                    // Width blends each echo with the mean: 0 gives every channel the same wet
                    // sound, 1 would give its own. This affects the output alone; the feedback
                    // above keeps the channels' own echoes.
                    y[k] = (dry0 + dryStep * g) * x[k] + (wet0 + wetStep * g) * (mid[k] + width * (loop[k] - mid[k]));
                }
            } else {
                for (int k = 0; k < count; ++k) {
                    const auto g = static_cast<float>(k + 1);
                    y[k] = (dry0 + dryStep * g) * x[k] + (wet0 + wetStep * g) * loop[k];
                }
            }
        }
        // Updated after the channel loop, because each channel must start its ramp from the same
        // gains.
        dryGain_ = dryTarget;
        wetGain_ = wetTarget;

        if (fading_) {
            fadePosition_ += length;
            if (fadePosition_ >= fadeLength_) {
                // The new delay has full gain by now and becomes the sole read position from the
                // next sub-block on.
                currentDelay_ = nextDelay_;
                fading_ = false;
            }
        }
        done += length;
    }
}

}  // namespace dsp::analogdelay
