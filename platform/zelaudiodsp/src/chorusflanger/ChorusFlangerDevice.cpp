/*
 * Runs a modulated delay per channel and mixes it with the dry signal: three linearly read voices
 * for the chorus, one voice with feedback for the flanger. Delays and transient gains are set once
 * per segment of kControl samples and move linearly in between. Segment position, sine phase and
 * the started flag are shared by all channels and carried across calls, so blocks of any length
 * continue the sweep. Process computes the gains, then hands the chorus to a chunked path when its
 * delays are long enough, or else goes channel by channel. A changed rate or channel count
 * reallocates the lines and clears all history.
 */
#include "zelaudiodsp/chorusflanger/ChorusFlangerDevice.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/denormal.h"

namespace dsp::chorusflanger {
namespace {

using modulation::Sanitize;
using modulation::SinTwoPi;

// Seconds. With the full sweep of 0.006 the longest voice reaches 0.029 s, which has to stay below
// kLineSeconds.
constexpr double kChorusBase[ChorusFlangerDevice::kVoices] = {0.012, 0.0175, 0.023};
constexpr double kChorusVoicePhase[ChorusFlangerDevice::kVoices] = {0.0, 1.0 / 3.0, 2.0 / 3.0};
constexpr double kChorusSweep = 0.006;    // s at width 6
// The flanger delay therefore peaks at 0.00025 + 0.00675 = 0.007 s.
constexpr double kFlangerBase = 0.00025;  // s
constexpr double kFlangerSweep = 0.00675; // s at width 6
constexpr double kLineSeconds = 0.04;

// NaN, infinity and rates below 1000 become 44100, while rates above 768000 are capped, so the
// divisions by the rate and the line sizes stay bounded.
float ClampRate(float rate)
{
    return std::isfinite(rate) && rate >= 1000.0f ? std::min(rate, 768000.0f) : 44100.0f;
}

// An empty layout still counts as one channel, because Process reads state_[0] without checking.
int ChannelsOf(const zelmediatypes::AudioChannelLayout& layout)
{
    return std::clamp(static_cast<int>(layout.size()), 1, ChorusFlangerDevice::kMaxChannels);
}

// The factor by which a distance shrinks per sample, so that 1/e of it is left after the given
// time. For 0.010 s at 48000 Hz it is exp(-1/480), about 0.9979.
double OnePole(double seconds, double fs)
{
    return std::exp(-1.0 / (seconds * fs));
}

}  // namespace

// Any mode value other than kFlanger selects the chorus. The last argument is ignored.
ChorusFlangerDevice::ChorusFlangerDevice(int deviceMode, float sampleRate,
                                         const zelmediatypes::AudioChannelLayout& layout, int)
    : mode_(deviceMode == kFlanger ? kFlanger : kChorus), rate_(ClampRate(sampleRate)), channels_(ChannelsOf(layout))
{
    Allocate();
}

void ChorusFlangerDevice::SetSampleRate(float rate)
{
    const float r = ClampRate(rate);
    // The clamped values are compared, so a repeated or equally clamped rate keeps the delay
    // history instead of clearing it.
    if (r == rate_) return;
    rate_ = r;
    Allocate();
}

void ChorusFlangerDevice::SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout)
{
    const int n = ChannelsOf(layout);
    if (n == channels_) return;
    channels_ = n;
    Allocate();
}

// Everything sized or scaled by the rate or the channel count is rebuilt here, so both setters
// call it after storing their new value.
void ChorusFlangerDevice::Allocate()
{
    state_.clear();
    // Together with the clear above, this builds every channel anew rather than only the added
    // ones.
    state_.resize(static_cast<std::size_t>(channels_));
    for (auto& ch : state_) ch.line.Allocate(static_cast<std::size_t>(std::ceil(kLineSeconds * rate_)));
    // Channel c owns the kChunk floats from c * kChunk on; both chorus passes rely on this layout.
    voices_.assign(kChunk * state_.size(), 0.0f);
    fastAttack_ = OnePole(0.0005, rate_);
    fastRelease_ = OnePole(0.010, rate_);
    slowAttack_ = OnePole(0.020, rate_);
    slowRelease_ = OnePole(0.200, rate_);
    Reset();
}

void ChorusFlangerDevice::Reset()
{
    for (auto& ch : state_) {
        ch.line.Clear();
        ch.fast = ch.slow = 0.0;
        ch.gainFrom = ch.gainTo = 0.0f;
    }
    phase_ = 0.0;
    segmentPosition_ = 0;
    // The first segment after a reset then starts at its own target delay instead of gliding there
    // from a stale one.
    started_ = false;
}

// The four parameters are independent atomics that publish no other data, so relaxed order is
// enough. Process loads each once per call, and a new speed or width reaches the delays only at
// the next segment start.
void ChorusFlangerDevice::SetSpeed(float hz)
{
    speed_.store(Sanitize(hz, 0.01f, 20.0f, GetSpeed()), std::memory_order_relaxed);
}

void ChorusFlangerDevice::SetWidth(float width)
{
    width_.store(Sanitize(width, 0.0f, 6.0f, GetWidth()), std::memory_order_relaxed);
}

void ChorusFlangerDevice::SetIntensity(float intensity)
{
    intensity_.store(Sanitize(intensity, 0.0f, 6.0f, GetIntensity()), std::memory_order_relaxed);
}

void ChorusFlangerDevice::SetTransientEnhancement(float amount)
{
    transient_.store(Sanitize(amount, 0.0f, 10.0f, GetTransientEnhancement()), std::memory_order_relaxed);
}

// The voice delays at the end of the segment that starts at `phase`.
void ChorusFlangerDevice::NextSegment(std::size_t channel, Channel& ch, double phase, float width) const
{
    const double fs = rate_;
    // Each channel runs a quarter of a cycle ahead of the one before it, which spreads the sweep
    // across the channels.
    const double c = 0.25 * static_cast<double>(channel);
    const double w = width / 6.0;
    for (std::size_t v = 0; v < kVoices; ++v) {
        double d;
        if (mode_ == kFlanger) {
            // The flanger has a single voice; the from and to values of the others are left
            // untouched and do not enter its output.
            if (v > 0) break;
            // A width of 0 still leaves 2 % of the sweep: the delay then moves between 0.00025 and
            // 0.000385 s, or 12 to about 18.5 samples at 48000 Hz.
            d = (kFlangerBase + (0.02 + 0.98 * w) * kFlangerSweep * (0.5 + 0.5 * SinTwoPi(phase + c))) * fs;
        } else {
            // Here a width of 0 stops the movement altogether and leaves three fixed delays, 576,
            // 840 and 1104 samples at 48000 Hz.
            d = (kChorusBase[v] + w * kChorusSweep * (0.5 + 0.5 * SinTwoPi(phase + c + kChorusVoicePhase[v]))) * fs;
        }
        // Starting where the last segment ended keeps the delay continuous even when the width or
        // speed has jumped.
        ch.from[v] = started_ ? ch.to[v] : d;
        ch.to[v] = d;
    }
}

// Fills one channel's chunk of summed voices and then stores the input in the line. Each delay
// must be at least as long as the chunk, since the samples of the chunk itself are not yet in the
// line when the voices are read. The position and phase are advanced for the caller.
inline void ChorusFlangerDevice::ReadChorusChunk(std::size_t c, Channel& ch, const float* x, float* voices,
                                          std::size_t length, std::size_t& position, double& phase, double step,
                                          float width)
{
    constexpr double kInverse = 1.0 / static_cast<double>(kControl);
    // The voice delays of the chunk, segment by segment.
    double delays[kVoices][kChunk];
    std::size_t p = position;
    for (std::size_t j = 0; j < length;) {
        if (p == 0) {
            // The target belongs to the phase at the segment's end, so the phase is stepped only
            // afterwards, and wrapped to stay within one cycle.
            NextSegment(c, ch, phase + step, width);
            started_ = true;
            phase += step;
            phase -= std::floor(phase);
        }
        const std::size_t run = std::min(length - j, kControl - p);
        // Counting from 1 puts the last sample of a segment exactly on ch.to, which is where the
        // next segment starts from.
        const auto first = static_cast<double>(p + 1);
        const int count = static_cast<int>(run);
        for (std::size_t v = 0; v < kVoices; ++v) {
            const double from = ch.from[v], slope = (ch.to[v] - ch.from[v]) * kInverse;
            // A chunk may span several segments, so each run is appended at offset j.
            double* d = delays[v] + j;
            for (int i = 0; i < count; ++i) d[i] = from + slope * (first + static_cast<double>(i));
        }
        j += run;
        p = (p + run) % kControl;
    }

    // The voices, read linearly; every read lies inside the line and before the chunk.
    const float* buffer = ch.line.Data();
    const std::size_t mask = ch.line.Mask(), start = ch.line.WriteIndex();
    const int count = static_cast<int>(length);
        for (std::size_t v = 0; v < kVoices; ++v) {
        std::int32_t whole[kChunk];
        float fraction[kChunk], x0[kChunk], x1[kChunk];
        const double* d = delays[v];
        for (int j = 0; j < count; ++j) {
            // The delays are positive, so truncation rounds down and the fraction lies in 0 to 1.
            whole[j] = static_cast<std::int32_t>(d[j]);
            fraction[j] = static_cast<float>(d[j] - static_cast<double>(whole[j]));
        }
        for (int j = 0; j < count; ++j) {
            // Sample j of the chunk will be written at start + j, so its delay counts back from
            // there. The unsigned difference may wrap below zero and the mask brings it back into
            // the ring: with a mask of 4095, 5 - 576 lands on 3525.
            const std::size_t base = (start + static_cast<std::size_t>(j) - static_cast<std::size_t>(whole[j])) & mask;
            x0[j] = buffer[base];
            // One step further back is the older neighbour. A delay of 576.25 gives three quarters
            // of the sample 576 back and one quarter of the sample 577 back.
            x1[j] = buffer[(base - 1) & mask];
        }
        // The first voice overwrites what the previous chunk left in the buffer, and the others
        // add to it.
        if (v == 0) {
            for (int j = 0; j < count; ++j) voices[j] = x0[j] + fraction[j] * (x1[j] - x0[j]);
        } else {
            for (int j = 0; j < count; ++j) voices[j] += x0[j] + fraction[j] * (x1[j] - x0[j]);
        }
    }
    // in and out may be the same planes: the inputs go into the line before any output.
    ch.line.WriteBlock(x, length);

    position = p;
}

// Mixes N neighbouring channels from the voices that ReadChorusChunk has already prepared. The
// position passed in must be the one the chunk started at, not the advanced one, so that the gain
// segments fall on the same samples as the delay segments.
template <std::size_t N>
inline void ChorusFlangerDevice::MixChorusChunk(std::size_t c0, const float* const* in, float* const* out, std::size_t k,
                                         std::size_t length, std::size_t position, float enhance, float dryGain,
                                         float wetGain)
{
    // The channels run side by side so that their envelope recursions overlap.
    Channel* ch[N];
    const float* x[N];
    const float* voices[N];
    float* y[N];
    float fast[N], slow[N];
    for (std::size_t i = 0; i < N; ++i) {
        ch[i] = &state_[c0 + i];
        x[i] = in[c0 + i] + k;
        y[i] = out[c0 + i] + k;
        voices[i] = voices_.data() + (c0 + i) * kChunk;
        // The envelopes run in single precision here and are stored back in the channel at the
        // end.
        fast[i] = static_cast<float>(ch[i]->fast);
        slow[i] = static_cast<float>(ch[i]->slow);
    }
    const auto fastAttack = static_cast<float>(fastAttack_), fastRelease = static_cast<float>(fastRelease_);
    const auto slowAttack = static_cast<float>(slowAttack_), slowRelease = static_cast<float>(slowRelease_);
    std::size_t p = position;
    for (std::size_t j = 0; j < length;) {
        const std::size_t run = std::min(length - j, kControl - p);
        // The transient gains follow the envelopes at the grid points and move linearly in between.
        if (p == 0) {
            // The gain is the share by which the fast envelope exceeds the slow one, scaled by
            // enhance. With fast 0.5, slow 0.1 and enhance 0.5 it is 0.5 * 0.8 = 0.4. The small
            // addend pulls the ratio towards zero when the envelopes are almost silent.
            for (std::size_t i = 0; i < N; ++i) {
                float t = 0.0f;
                if (enhance > 0.0f && fast[i] > slow[i])
                    t = enhance * std::min((fast[i] - slow[i]) / (fast[i] + 1e-9f), 1.0f);
                // The old target becomes the new start, so the gain has no step at the segment
                // boundary.
                ch[i]->gainFrom = ch[i]->gainTo;
                ch[i]->gainTo = t;
            }
        }
        // in and out may be the same planes: each x[j] is read before y[j] is written.
        if (enhance > 0.0f) {
            float gainFrom[N], gainStep[N];
            for (std::size_t i = 0; i < N; ++i) {
                gainFrom[i] = ch[i]->gainFrom;
                gainStep[i] = (ch[i]->gainTo - ch[i]->gainFrom) / static_cast<float>(kControl);
            }
            const auto first = static_cast<double>(p + 1);
            for (std::size_t s = 0; s < run; ++s) {
                const auto at = static_cast<float>(first + static_cast<double>(s));
                for (std::size_t i = 0; i < N; ++i) {
                    const float input = x[i][j + s];
                    const float a = std::fabs(input);
                    // The coefficient is the part of the old distance that remains. At 48000 Hz a
                    // jump from 0 to 1 lifts the fast envelope to about 0.041 after one sample and
                    // the slow one to about 0.001, and that gap is what marks a transient.
                    fast[i] = a + (a > fast[i] ? fastAttack : fastRelease) * (fast[i] - a);
                    slow[i] = a + (a > slow[i] ? slowAttack : slowRelease) * (slow[i] - a);
                    const float t = gainFrom[i] + gainStep[i] * at;
                    // A rising t lifts the dry signal while it lowers the voices: at t = 1 the dry
                    // part is doubled and the wet part falls to a fifth.
                    y[i][j + s] = dryGain * (1.0f + t) * input + wetGain * (1.0f - 0.8f * t) * voices[i][j + s];
                }
            }
        } else {
            // Without enhancement the envelopes are not advanced and keep their last values.
            for (std::size_t i = 0; i < N; ++i)
                for (std::size_t s = 0; s < run; ++s) y[i][j + s] = dryGain * x[i][j + s] + wetGain * voices[i][j + s];
        }
        j += run;
        p = (p + run) % kControl;
    }
    for (std::size_t i = 0; i < N; ++i) {
        ch[i]->fast = fast[i];
        ch[i]->slow = slow[i];
    }
}

void ChorusFlangerDevice::ProcessChorus(const float* const* in, float* const* out, std::size_t total, double step,
                                        float width, float enhance, float dryGain, float wetGain)
{
#if defined(__x86_64__) && defined(__GNUC__)
    // The same code with AVX2 vector lanes where the processor has them. No instruction that
    // rounds differently is used (no fused multiply-add), so the output is the same.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // The processor is queried once, on the first call, and the answer is kept.
    if (avx2) {
        ProcessChorusAvx2(in, out, total, step, width, enhance, dryGain, wetGain);
        return;
    }
#endif
    ProcessChorusBody(in, out, total, step, width, enhance, dryGain, wetGain);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The shared body gains the wider lanes only where the compiler inlines it into this function,
// since the target attribute does not reach into a separately built callee.
__attribute__((target("avx2"))) void ChorusFlangerDevice::ProcessChorusAvx2(const float* const* in, float* const* out,
                                                                            std::size_t total, double step,
                                                                            float width, float enhance,
                                                                            float dryGain, float wetGain)
{
    ProcessChorusBody(in, out, total, step, width, enhance, dryGain, wetGain);
}
#endif

// Works through the block in chunks of at most kChunk samples, first reading the voices of all
// channels and then mixing them. The shared segment state is kept in locals and stored back once
// at the end.
inline void ChorusFlangerDevice::ProcessChorusBody(const float* const* in, float* const* out, std::size_t total,
                                                   double step, float width, float enhance, float dryGain,
                                                   float wetGain)
{
    const std::size_t n = state_.size();
    std::size_t position = segmentPosition_;
    double phase = phase_;
    bool started = started_;
    for (std::size_t k = 0; k < total;) {
        const std::size_t length = std::min(kChunk, total - k);
        std::size_t endPosition = position;
        double endPhase = phase;
        for (std::size_t c = 0; c < n; ++c) {
            // Every channel replays the same stretch of time, so position, phase and the started
            // flag are set back before each one. Without resetting the flag, the second channel
            // would glide from a cleared delay in its first segment after a reset.
            endPosition = position;
            endPhase = phase;
            started_ = started;
            ReadChorusChunk(c, state_[c], in[c] + k, voices_.data() + c * kChunk, length, endPosition, endPhase, step,
                            width);
        }
        std::size_t c = 0;
        // Pairs first, then the one left over: three channels run as 0 and 1 together, then 2
        // alone.
        for (; c + 1 < n; c += 2) MixChorusChunk<2>(c, in, out, k, length, position, enhance, dryGain, wetGain);
        if (c < n) MixChorusChunk<1>(c, in, out, k, length, position, enhance, dryGain, wetGain);
        // All channels end at the same values, so those of the last one serve for the next chunk.
        position = endPosition;
        phase = endPhase;
        started = started_;
        k += length;
    }
    segmentPosition_ = position;
    phase_ = phase;
    started_ = started;
}

void ChorusFlangerDevice::Process(const float* const* in, float* const* out, int frames,
                                  zel::utility::Flags<std::uint64_t>)
{
    // Nothing is written to the output in this case, and no state moves.
    if (frames <= 0 || !in || !out) return;
    accelerate::ScopedNoDenormals noDenormals;
    const float width = GetWidth();
    const float intensity = GetIntensity() / 6.0f;
    const float enhance = GetTransientEnhancement() / 10.0f;
    // The part of a sine cycle that passes during one segment of kControl samples.
    const double step = GetSpeed() * static_cast<double>(kControl) / rate_;
    const auto total = static_cast<std::size_t>(frames);
    const bool flanger = mode_ == kFlanger;
    // Chorus: dry against the mean of the voices. Flanger: half and half, feedback from intensity.
    const float dryGain = flanger ? 0.5f : 1.0f - 0.4f * intensity;
    // At most 0.9, so the loop gain stays below one even at full intensity.
    const float feedback = flanger ? 0.9f * intensity : 0.0f;
    // At full intensity the chorus has a dry gain of 0.6 and 0.8 / 3 for each voice, and the
    // flanger a wet gain of 0.5 * (1 - 0.45) = 0.275. At zero intensity the chorus passes only the
    // dry signal, while the flanger still mixes half and half.
    const float wetGain = flanger ? 0.5f * (1.0f - 0.5f * feedback) : 0.8f * intensity / static_cast<float>(kVoices);
    const auto fastAttack = static_cast<float>(fastAttack_), fastRelease = static_cast<float>(fastRelease_);
    const auto slowAttack = static_cast<float>(slowAttack_), slowRelease = static_cast<float>(slowRelease_);
    constexpr double kInverse = 1.0 / static_cast<double>(kControl);

    // The chorus lines take no feedback, and at usual rates every voice delay exceeds a chunk:
    // then a chunk's reads all precede its writes and it runs in passes.
    const bool chunked = !flanger && kChorusBase[0] * rate_ >= static_cast<double>(kChunk) + 4.0 &&
                         (kChorusBase[kVoices - 1] + kChorusSweep) * rate_ + 4.0 <= state_[0].line.MaxDelay();

    // The shortest base delay is 576 samples at 48000 Hz but only 12 at 1000 Hz, so low rates can
    // fail the test and take the loop below, which checks each run for itself.
    if (chunked) {
        ProcessChorus(in, out, total, step, width, enhance, dryGain, wetGain);
        return;
    }

    // Each channel starts from these copies, because the loop finishes one channel over the whole
    // block before it turns to the next.
    const std::size_t startPosition = segmentPosition_;
    const double startPhase = phase_;
    const bool wasStarted = started_;
    for (std::size_t c = 0; c < state_.size(); ++c) {
        Channel& ch = state_[c];
        std::size_t position = startPosition;
        double phase = startPhase;
        started_ = wasStarted;
        const float* x = in[c];
        float* y = out[c];
        float fast = static_cast<float>(ch.fast), slow = static_cast<float>(ch.slow);
        for (std::size_t k = 0; k < total;) {
            if (position == 0) {
                NextSegment(c, ch, phase + step, width);
                started_ = true;
                phase += step;
                phase -= std::floor(phase);
            }
            // The voice delays move linearly over the segment, from its grid position on.
            const std::size_t run = std::min(total - k, kControl - position);
            // Position 0 holds the first sample after the grid point, hence the 1; the last sample
            // of the segment lands on ch.to.
            const auto first = static_cast<double>(position + 1);
            std::array<double, kVoices> from{}, slope{};
            for (std::size_t v = 0; v < kVoices; ++v) {
                from[v] = ch.from[v];
                slope[v] = (ch.to[v] - ch.from[v]) * kInverse;
            }
            // The transient gains follow the envelopes at the grid points and move linearly
            // in between.
            if (position == 0) {
                float t = 0.0f;
                if (enhance > 0.0f && fast > slow) t = enhance * std::min((fast - slow) / (fast + 1e-9f), 1.0f);
                ch.gainFrom = ch.gainTo;
                ch.gainTo = t;
            }
            const float gainStep = (ch.gainTo - ch.gainFrom) / static_cast<float>(kControl);
            // The modulated copies of the run first, then the mix.
            float voices[kControl];
            const double last = first + static_cast<double>(run - 1);
            // The flanger feeds its output back into the line and its delay can be shorter than a
            // run, so it must go sample by sample.
            bool block = !flanger;
            for (std::size_t v = 0; block && v < kVoices; ++v) {
                // The delay is linear over the run, so its extremes lie at the two ends and
                // checking those covers every sample.
                const double a = from[v] + slope[v] * first, b = from[v] + slope[v] * last;
                // Every read within the line without clamping, and older than the run, so
                // that the run's writes can follow its reads.
                block = std::min(a, b) >= std::max(static_cast<double>(run), 2.0) && std::max(a, b) <= ch.line.MaxDelay();
            }
            if (block) {
                // Pass by pass over the run, so that the delay arithmetic runs in vector lanes;
                // only the two line reads per voice and sample are scalar.
                const float* buffer = ch.line.Data();
                // Taken before the block is written, so that the offsets count from the first
                // sample of the run.
                const std::size_t mask = ch.line.Mask(), start = ch.line.WriteIndex();
                const int count = static_cast<int>(run);
                float read[kVoices][kControl];
                for (std::size_t v = 0; v < kVoices; ++v) {
                    std::int32_t whole[kControl];
                    float fraction[kControl], x0[kControl], x1[kControl];
                    // The delays lie within the line, far inside the int32 range.
                    for (int j = 0; j < count; ++j) {
                        const double d = from[v] + slope[v] * (first + static_cast<double>(j));
                        whole[j] = static_cast<std::int32_t>(d);
                        fraction[j] = static_cast<float>(d - static_cast<double>(whole[j]));
                    }
                    for (int j = 0; j < count; ++j) {
                        const std::size_t base =
                            (start + static_cast<std::size_t>(j) - static_cast<std::size_t>(whole[j])) & mask;
                        x0[j] = buffer[base];
                        x1[j] = buffer[(base - 1) & mask];
                    }
                    for (int j = 0; j < count; ++j) read[v][j] = x0[j] + fraction[j] * (x1[j] - x0[j]);
                }
                // Spelled out for three voices, so a different kVoices needs a change here and in
                // the scalar branch.
                for (int j = 0; j < count; ++j) voices[j] = read[0][j] + read[1][j] + read[2][j];
                ch.line.WriteBlock(x + k, run);
            } else {
                // Reading comes before writing for each sample, so a delay shorter than the run
                // can still pick up samples written earlier in the same run.
                for (std::size_t j = 0; j < run; ++j) {
                    const double at = first + static_cast<double>(j);
                    const float input = x[k + j];
                    if (flanger) {
                        voices[j] = ch.line.Read(from[0] + slope[0] * at);
                        // The line stores the input plus feedback, passed through the limiter, so
                        // echoes recirculate; the dry part of the mix uses the untouched input.
                        ch.line.Write(modulation::SoftLimit(input + feedback * voices[j], 1.0f, 2.0f));
                    } else {
                        voices[j] = ch.line.ReadLinear(from[0] + slope[0] * at) + ch.line.ReadLinear(from[1] + slope[1] * at) +
                                    ch.line.ReadLinear(from[2] + slope[2] * at);
                        ch.line.Write(input);
                    }
                }
            }
            // in and out may be the same planes: each x[k] is read before y[k] is written.
            if (enhance > 0.0f) {
                // k moves on only in the mixing loops; until then it marks the start of the run,
                // which the reads of x above depend on.
                for (std::size_t j = 0; j < run; ++j, ++k) {
                    const double at = first + static_cast<double>(j);
                    const float input = x[k];
                    const float a = std::fabs(input);
                    fast = a + (a > fast ? fastAttack : fastRelease) * (fast - a);
                    slow = a + (a > slow ? slowAttack : slowRelease) * (slow - a);
                    const float t = ch.gainFrom + gainStep * static_cast<float>(at);
                    y[k] = dryGain * (1.0f + t) * input + wetGain * (1.0f - 0.8f * t) * voices[j];
                }
            } else {
                for (std::size_t j = 0; j < run; ++j, ++k) y[k] = dryGain * x[k] + wetGain * voices[j];
            }
            // A full segment brings the position back to 0, which makes the next pass compute new
            // delays and gains. A run cut short by the end of the block leaves it in between, and
            // the next call resumes there.
            position = (position + run) % kControl;
        }
        ch.fast = fast;
        ch.slow = slow;
        // Only the last channel stores the shared state, so it advances once per block and not
        // once per channel.
        if (c + 1 == state_.size()) {
            segmentPosition_ = position;
            phase_ = phase;
        }
    }
    started_ = started_ || wasStarted;
}

}  // namespace dsp::chorusflanger
