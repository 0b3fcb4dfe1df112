/*
 * Mixes dry input with a copy sent through a feedback chain of second-order all-pass stages whose
 * coefficients an LFO sweeps. Setters store parameters in relaxed atomics, and Process picks them
 * up through StartSegment when a new segment begins. StartSegment sets targets for the segment's
 * end, and Process ramps towards them sample by sample. Filter history, LFO phases and segment
 * position carry over between calls until Reset. The sample rate, channel state and Reset are not
 * synchronised, so they must not run alongside Process.
 */
#include "zelaudiodsp/complexphaser/ComplexPhaser.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/denormal.h"
#include "zelaudiodsp/filters/Biquad.h"
#include "zelaudiodsp/modulation/ModulationTools.h"

namespace dsp::complexphaser {
namespace {

using modulation::Sanitize;

constexpr std::size_t kStepFrames = 16;

float ClampRate(float rate)
{
    // NaN, infinity and rates under 1000 become 44100, so the later divisions by the rate are well
    // defined.
    return std::isfinite(rate) && rate >= 1000.0f ? std::min(rate, 768000.0f) : 44100.0f;
}

int ChannelsOf(const zelmediatypes::AudioChannelLayout& layout)
{
    // An empty layout still counts as one channel, so Process then expects a valid in[0] and
    // out[0].
    return std::clamp(static_cast<int>(layout.size()), 1, ComplexPhaser::kMaxChannels);
}

}  // namespace

ComplexPhaser::ComplexPhaser(float sampleRate, const zelmediatypes::AudioChannelLayout& layout)
    : rate_(ClampRate(sampleRate)), channels_(ChannelsOf(layout))
{
    state_.resize(static_cast<std::size_t>(channels_));
    Reset();
}

void ComplexPhaser::SetSampleRate(float rate)
{
    const float r = ClampRate(rate);
    // Compares the clamped rate, so a call that changes nothing keeps the filter history and LFO
    // phase instead of interrupting the sound.
    if (r == rate_) return;
    rate_ = r;
    Reset();
}

void ComplexPhaser::SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout)
{
    const int n = ChannelsOf(layout);
    if (n == channels_) return;
    channels_ = n;
    state_.assign(static_cast<std::size_t>(n), Channel{});
    Reset();
}

void ComplexPhaser::SetSweepShape(unsigned shape)
{
    // Stored unchecked, because Sweep takes every value other than 1 as the squared sine.
    shape_.store(shape, std::memory_order_relaxed);
}

void ComplexPhaser::SetSweepStep(unsigned step)
{
    // Counted in units of kStepFrames: segments last 16 to 1024 samples.
    step_.store(std::clamp(step, 1u, 64u), std::memory_order_relaxed);
}

void ComplexPhaser::SetGain(float dB)
{
    gain_.store(Sanitize(dB, -60.0f, 24.0f, GetGain()), std::memory_order_relaxed);
}

void ComplexPhaser::SetDryoutPercent(float percent)
{
    dry_.store(Sanitize(percent, 0.0f, 100.0f, GetDryoutPercent()), std::memory_order_relaxed);
}

void ComplexPhaser::SetPhaseDiff(float degrees)
{
    phaseDiff_.store(Sanitize(degrees, -180.0f, 180.0f, GetPhaseDiff()), std::memory_order_relaxed);
}

void ComplexPhaser::SetNumStages(unsigned stages)
{
    stages_.store(std::clamp(stages, 1u, kMaxStages), std::memory_order_relaxed);
}

namespace {

// Section values: only section 0 exists.
void StoreSection(std::atomic<float>& member, unsigned section, float value, float lo, float hi)
{
    if (section != 0) return;
    member.store(Sanitize(value, lo, hi, member.load(std::memory_order_relaxed)), std::memory_order_relaxed);
}

float LoadSection(const std::atomic<float>& member, unsigned section)
{
    return section == 0 ? member.load(std::memory_order_relaxed) : 0.0f;
}

}  // namespace

void ComplexPhaser::SetWetOutPercent(unsigned section, float value)
{
    StoreSection(wet_, section, value, 0.0f, 100.0f);
}

float ComplexPhaser::GetWetOutPercent(unsigned section) const
{
    return LoadSection(wet_, section);
}

void ComplexPhaser::SetFeedbackPercent(unsigned section, float value)
{
    StoreSection(feedback_, section, value, -95.0f, 95.0f);
}

float ComplexPhaser::GetFeedbackPercent(unsigned section) const
{
    return LoadSection(feedback_, section);
}

void ComplexPhaser::SetFreq(unsigned section, float value)
{
    // The range ignores the sample rate. StartSegment applies the 0.49 fs limit, so at 44100 a
    // stored 96000 acts as 21609 while GetFreq still returns 96000.
    StoreSection(freq_, section, value, 10.0f, 96000.0f);
}

float ComplexPhaser::GetFreq(unsigned section) const
{
    return LoadSection(freq_, section);
}

void ComplexPhaser::SetR(unsigned section, float value)
{
    StoreSection(r_, section, value, 0.0f, 0.99f);
}

float ComplexPhaser::GetR(unsigned section) const
{
    return LoadSection(r_, section);
}

void ComplexPhaser::SetDepth(unsigned section, float value)
{
    StoreSection(depth_, section, value, 0.0f, 100.0f);
}

float ComplexPhaser::GetDepth(unsigned section) const
{
    return LoadSection(depth_, section);
}

void ComplexPhaser::SetRate(unsigned section, float value)
{
    StoreSection(lfoRate_, section, value, 0.0f, 20.0f);
}

float ComplexPhaser::GetRate(unsigned section) const
{
    return LoadSection(lfoRate_, section);
}


void ComplexPhaser::Reset()
{
    // Parameters survive; with started_ false, the next segment holds its targets from the first
    // sample instead of ramping from old ones.
    for (std::size_t c = 0; c < state_.size(); ++c) {
        state_[c] = Channel{};
    }
    phase_ = 0.0;
    segmentPosition_ = 0;
    started_ = false;
}

double ComplexPhaser::Sweep(double phase, unsigned shape) const
{
    // Keeps the fraction even for negative phases: -0.25 becomes 0.75.
    const double p = phase - std::floor(phase);
    // Triangle: 0.25 and 0.75 both give 0.5, and the peak of 1 is at 0.5.
    if (shape == 1) return p < 0.5 ? 2.0 * p : 2.0 - 2.0 * p;
    const float s = modulation::SinTwoPi(p * 0.5);  // sin(pi p): 0 -> 1 -> 0 over a cycle
    return static_cast<double>(s) * s;
}

// Sets the coefficient and gain targets for the end of the next segment of `length` samples
// and advances the LFOs by that length.
void ComplexPhaser::StartSegment(std::size_t length)
{
    const double fs = rate_;
    const double upper = std::clamp(static_cast<double>(freq_.load(std::memory_order_relaxed)), 10.0, 0.49 * fs);
    const double depth = depth_.load(std::memory_order_relaxed) / 100.0;
    // With a frequency of 1280 and depth 100, span is log2(20 / 1280) = -6, so the sweep runs from
    // 1280 down to 20 Hz; depth 50 stops at 160. At 20 Hz or below, span is 0 and nothing moves.
    const double span = std::log2(std::min(20.0, upper) / upper) * depth;  // octaves, <= 0
    const double r = r_.load(std::memory_order_relaxed);
    const double advance = static_cast<double>(lfoRate_.load(std::memory_order_relaxed)) * static_cast<double>(length) / fs;
    const bool sync = GetSyncChannelsEnable();
    const double diff = GetPhaseDiff() / 360.0;
    const unsigned shape = GetSweepShape();

    // Advancing before the design makes the targets belong to the segment's end. At 1 Hz, 48
    // samples at 48000 add 0.001 cycle.
    phase_ += advance;
    phase_ -= std::floor(phase_);
    for (std::size_t c = 0; c < state_.size(); ++c) {
        Channel& ch = state_[c];
        double phase;
        if (sync) {
            // A difference of 90 degrees puts each channel a quarter cycle past the previous one.
            phase = phase_ + static_cast<double>(c) * diff;
        } else {
            // Each channel runs 5% of the base rate faster than the one before, so unsynchronised
            // sweeps drift apart. These phases stand still while sync is on.
            ch.phase += advance * (1.0 + 0.05 * static_cast<double>(c));
            ch.phase -= std::floor(ch.phase);
            phase = ch.phase;
        }
        const double f = upper * std::exp2(span * Sweep(phase, shape));
        const auto coefficients = filters::DesignPoleAllPass(r, 2.0 * M_PI * f / fs);
        // Starting from the previous target keeps the coefficients continuous across segments.
        ch.a1From = started_ ? ch.a1To : coefficients.a1;
        ch.a2From = started_ ? ch.a2To : coefficients.a2;
        ch.a1To = coefficients.a1;
        ch.a2To = coefficients.a2;
    }
    const double gain = std::pow(10.0, GetGain() / 20.0);
    const double dry = GetDryoutPercent() / 100.0, wet = GetWetOutPercent(0) / 100.0;
    gainFrom_ = started_ ? gainTo_ : gain;
    dryFrom_ = started_ ? dryTo_ : dry;
    wetFrom_ = started_ ? wetTo_ : wet;
    gainTo_ = gain;
    dryTo_ = dry;
    wetTo_ = wet;
    // Not ramped: a new feedback value applies in full from the segment's first sample.
    feedbackGain_ = GetFeedbackPercent(0) / 100.0;

    const unsigned stages = GetNumStages();
    if (stages > activeStages_) {
        // Stages that join start from rest.
        for (auto& ch : state_)
            for (unsigned s = activeStages_; s < stages; ++s) ch.x1[s] = ch.x2[s] = ch.y1[s] = ch.y2[s] = 0.0;
    }
    activeStages_ = stages;
    started_ = true;
}

void ComplexPhaser::Process(const float* const* in, float* const* out, int frames, zel::utility::Flags<std::uint64_t>)
{
    if (frames <= 0 || !in || !out) return;
    accelerate::ScopedNoDenormals noDenormals;
    const std::size_t n = state_.size();
    const auto total = static_cast<std::size_t>(frames);
    for (std::size_t k = 0; k < total; ++k) {
        if (segmentPosition_ == 0) {
            // Read only here, so the length cannot change while a ramp is under way, even when the
            // segment spans several calls.
            segmentLength_ = kStepFrames * GetSweepStep();
            StartSegment(segmentLength_);
        }
        // Runs from 1/length to exactly 1, so the last sample lands on the targets the next
        // segment starts from.
        const double f = static_cast<double>(segmentPosition_ + 1) / static_cast<double>(segmentLength_);
        const double gain = gainFrom_ + f * (gainTo_ - gainFrom_);
        const double dry = gain * (dryFrom_ + f * (dryTo_ - dryFrom_));
        const double wet = gain * (wetFrom_ + f * (wetTo_ - wetFrom_));
        for (std::size_t c = 0; c < n; ++c) {
            Channel& ch = state_[c];
            const double a1 = ch.a1From + f * (ch.a1To - ch.a1From);
            const double a2 = ch.a2From + f * (ch.a2To - ch.a2From);
            const double x = in[c][k];
            // The loop is bounded by a soft limiter well above normal levels.
            double v = modulation::SoftLimit(static_cast<float>(x + feedbackGain_ * ch.last), 4.0f, 8.0f);
            for (unsigned s = 0; s < activeStages_; ++s) {
                // The feedforward coefficients mirror the feedback ones, which makes the stage
                // all-pass while a1 and a2 are steady. The histories must shift after y is
                // computed, older value first.
                const double y = a2 * (v - ch.y2[s]) + a1 * (ch.x1[s] - ch.y1[s]) + ch.x2[s];
                ch.x2[s] = ch.x1[s];
                ch.x1[s] = v;
                ch.y2[s] = ch.y1[s];
                ch.y1[s] = y;
                v = y;
            }
            // Taken before the wet and output gains, so those never alter the loop.
            ch.last = v;
            // x was read before this write, so a channel may be processed in place.
            out[c][k] = static_cast<float>(dry * x + wet * v);
        }
        if (++segmentPosition_ >= segmentLength_) segmentPosition_ = 0;
    }
    // A NaN or an infinity in the input would circulate in the feedback loop for good: a
    // channel whose stages are no longer finite restarts them from rest.
    for (Channel& ch : state_) {
        // One sum tests everything, since a NaN or infinity in any term leaves it non-finite.
        // Inactive stages are included; LFO phase and ramps are left alone.
        double sum = ch.last;
        for (unsigned s = 0; s < kMaxStages; ++s) sum += ch.x1[s] + ch.x2[s] + ch.y1[s] + ch.y2[s];
        if (!std::isfinite(sum)) {
            ch.x1.fill(0.0), ch.x2.fill(0.0), ch.y1.fill(0.0), ch.y2.fill(0.0);
            ch.last = 0.0;
        }
    }
}

}  // namespace dsp::complexphaser
