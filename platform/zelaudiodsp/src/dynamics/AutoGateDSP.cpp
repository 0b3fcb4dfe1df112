/*
 * Turns down audio that falls below a threshold, either as a gate with a hold time or as a
 * downward expander. Setters clamp values into atomics and bump a version counter; Process
 * compares that counter once per block and recomputes its coefficients when it has moved. For
 * every frame, one detector fed by the loudest channel drives a single smoothed gain, which is
 * applied to all channels after a short delay so the gain can start moving before the sound that
 * caused it comes out. Rebuild resizes the non-atomic delay buffer, so rate and layout changes
 * must not overlap Process.
 */
#include "zelaudiodsp/dynamics/AutoGateDSP.h"

#include <algorithm>
#include <cmath>

namespace dsp::dynamics {
namespace {

constexpr double kLookAheadSeconds = 0.001;
constexpr double kDetectorSeconds = 0.01;
constexpr double kFloorDB = -80.0;
constexpr double kClosed = 1e-6;

double HeldRate(double rate)
{
    // NaN fails the first comparison, so NaN, infinite, zero and negative rates all become 44100.
    return rate > 0.0 && std::isfinite(rate) ? std::min(rate, 1e6) : 44100.0;
}

double Coefficient(double seconds, double rate)
{
    // One-pole smoothing factor: 10 ms at 48000 Hz gives exp(-1/480), about 0.998. Zero seconds
    // gives 0, which makes the smoothed value jump straight to its target.
    return seconds > 0.0 ? std::exp(-1.0 / (seconds * rate)) : 0.0;
}

void Store(std::atomic<float>& a, float v, float lo, float hi, std::atomic<unsigned>& version)
{
    // A non-finite value is dropped, leaving the previous setting and version in place; std::clamp
    // would let NaN through.
    if (!std::isfinite(v)) return;
    a.store(std::clamp(v, lo, hi), std::memory_order_relaxed);
    version.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

AutoGateDSP::AutoGateDSP(double sampleRate, const zelmediatypes::AudioChannelLayout& layout, unsigned maxBlockSize,
                         bool expander)
    : sampleRate_(HeldRate(sampleRate)),
      channels_(std::min(layout.size(), kMaxChannels)),
      maxBlock_(maxBlockSize),
      expander_(expander)
{
    Rebuild();
}

void AutoGateDSP::SetSampleRate(double sampleRate)
{
    const double rate = HeldRate(sampleRate);
    if (rate == sampleRate_) return;
    sampleRate_ = rate;
    Rebuild();
}

void AutoGateDSP::SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout)
{
    channels_ = std::min(layout.size(), kMaxChannels);
    Rebuild();
}

void AutoGateDSP::Rebuild()
{
    // 48 frames at 48000 Hz. Rates below 500 Hz round to 0, which Process handles as no delay.
    latency_ = static_cast<unsigned>(std::llround(kLookAheadSeconds * sampleRate_));
    delay_.assign(channels_ * latency_, 0.0f);
    // Any nonzero version_ now differs, so the next Process recomputes the coefficients for the
    // new rate.
    applied_ = 0;
    Reset();
}

void AutoGateDSP::Reset()
{
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    delayPos_ = 0;
    detector_ = 0.0;
    // gain_ is in decibels for the expander and linear for the gate, so both starting values mean
    // unity gain.
    gain_ = expander_ ? 0.0 : 1.0;
    holdLeft_ = 0;
    state_.store(kAutoGateStateNone, std::memory_order_relaxed);
    reduction_.store(0.0f, std::memory_order_relaxed);
}

void AutoGateDSP::SetThreshold(float dB)
{
    Store(threshold_, dB, -120.0f, 0.0f, version_);
}
void AutoGateDSP::SetAttack(float ms)
{
    Store(attack_, ms, 0.0f, 10000.0f, version_);
}
void AutoGateDSP::SetRelease(float ms)
{
    Store(release_, ms, 0.0f, 10000.0f, version_);
}
void AutoGateDSP::SetHold(float ms)
{
    Store(hold_, ms, 0.0f, 10000.0f, version_);
}
void AutoGateDSP::SetRatio(float ratio)
{
    Store(ratio_, ratio, 1.0f, 100.0f, version_);
}

void AutoGateDSP::UpdateCoefficients()
{
    thresholdDB_ = GetThreshold();
    thresholdLinear_ = std::pow(10.0, thresholdDB_ / 20.0);
    thresholdSquare_ = thresholdLinear_ * thresholdLinear_;
    attackCoeff_ = Coefficient(GetAttack() * 0.001, sampleRate_);
    releaseCoeff_ = Coefficient(GetRelease() * 0.001, sampleRate_);
    detectorCoeff_ = Coefficient(kDetectorSeconds, sampleRate_);
    holdFrames_ = static_cast<std::uint64_t>(std::llround(GetHold() * 0.001 * sampleRate_));
}

void AutoGateDSP::Process(unsigned frames, float** in, float** out, SilenceFlags silence)
{
    if (!frames || !in || !out) return;
    for (std::size_t c = 0; c < channels_; ++c)
        if (!in[c] || !out[c]) return;
    const unsigned version = version_.load(std::memory_order_relaxed);
    if (version != applied_) {
        applied_ = version;
        UpdateCoefficients();
    }
    const bool rms = GetRMSDetection();
    const double dc = detectorCoeff_, attack = attackCoeff_, release = releaseCoeff_;
    const double ratioLess1 = static_cast<double>(GetRatio()) - 1.0;
    const std::size_t d = latency_;
    AutoGateState state = state_.load(std::memory_order_relaxed);
    double lowest = 1.0;

    for (unsigned i = 0; i < frames; ++i) {
        float peak = 0.0f;
        for (std::size_t c = 0; c < channels_; ++c)
            if (!silence.IsSet(c)) peak = std::max(peak, std::fabs(in[c][i]));
        const double x = peak;
        // RMS mode smooths the squared peak and compares it with the squared threshold, avoiding a
        // square root. Peak mode rises at once and decays exponentially.
        if (rms)
            detector_ = detector_ * dc + (1.0 - dc) * x * x;
        else
            detector_ = std::max(x, detector_ * dc);
        if (detector_ < 1e-30) detector_ = 0.0;
        const bool above = rms ? detector_ >= thresholdSquare_ : detector_ >= thresholdLinear_;

        double linear;
        if (!expander_) {
            bool open = true;
            if (above) {
                // Refilled on every loud frame, so the countdown starts only once the level drops:
                // 50 ms at 48000 Hz keeps the gate open for 2400 more frames.
                holdLeft_ = holdFrames_;
                state = kAutoGateStateOpen;
            } else if (holdLeft_ > 0) {
                --holdLeft_;
                state = kAutoGateStateHold;
            } else {
                open = false;
                state = kAutoGateStateClosed;
            }
            // Opening glides toward 1 with the attack, closing toward 0 with the release.
            if (open)
                gain_ = 1.0 - (1.0 - gain_) * attack;
            else
                gain_ *= release;
            if (gain_ < kClosed) gain_ = 0.0;
            linear = gain_;
        } else {
            double target = 0.0;
            if (!above) {
                const double levelDB = rms ? 10.0 * std::log10(std::max(detector_, 1e-30))
                                           : 20.0 * std::log10(std::max(detector_, 1e-15));
                // With a threshold of -40 dB, ratio 3 and level -50 dB, the target is -10 * 2 =
                // -20 dB, a gain of 0.1. Ratio 1 gives 0 dB, so nothing is reduced.
                target = std::max(kFloorDB, (levelDB - thresholdDB_) * ratioLess1);
            }
            gain_ = target + (gain_ - target) * (target > gain_ ? attack : release);
            // Smoothing only approaches 0 dB, so a tiny remainder counts as exact unity and skips
            // the pow.
            linear = gain_ >= -1e-9 ? 1.0 : std::pow(10.0, gain_ / 20.0);
        }
        lowest = std::min(lowest, linear);

        const auto g = static_cast<float>(linear);
        for (std::size_t c = 0; c < channels_; ++c) {
            const float v = silence.IsSet(c) ? 0.0f : in[c][i];
            if (d == 0) {
                out[c][i] = v * g;
                continue;
            }
            // Each channel owns a run of d samples and all share delayPos_. Reading the slot
            // before overwriting it yields the sample from d frames ago.
            float& slot = delay_[c * d + delayPos_];
            const float delayed = slot;
            slot = v;
            out[c][i] = delayed * g;
        }
        if (d > 0) delayPos_ = delayPos_ + 1 == d ? 0 : delayPos_ + 1;
    }
    // Only the last frame's state is published; in expander mode it keeps the value set by Reset.
    if (!expander_) state_.store(state, std::memory_order_relaxed);
    // Reports the block's deepest reduction as positive decibels: a lowest gain of 0.1 gives 20.
    // The 1e-4 floor caps it at 80 and avoids log10(0) when the gate is shut.
    if (measure_.load(std::memory_order_relaxed))
        reduction_.store(static_cast<float>(-20.0 * std::log10(std::max(lowest, 1e-4))), std::memory_order_relaxed);
}

}  // namespace dsp::dynamics
