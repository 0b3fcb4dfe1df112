#include "zelaudiodsp/dynamics/SingleBandCompressorDSP.h"

#include <algorithm>
#include <cmath>

namespace dsp::dynamics {
namespace {

double OnePoleCoefficient(double seconds, double sampleRate)
{
    const double samples = seconds * sampleRate;
    return samples > 1e-9 ? std::exp(-1.0 / samples) : 0.0;
}

void Store(std::atomic<float>& target, float value, float lo, float hi, std::atomic<unsigned>& version)
{
    if (!std::isfinite(value)) return;
    target.store(std::clamp(value, lo, hi), std::memory_order_relaxed);
    version.fetch_add(1, std::memory_order_release);
}

}  // namespace

SingleBandCompressorDSP::SingleBandCompressorDSP(double sampleRate, const zelmediatypes::AudioChannelLayout& layout)
    : sampleRate_(std::isfinite(sampleRate) && sampleRate > 0.0 ? sampleRate : 44100.0),
      channels_(std::min(layout.size(), kMaxChannels))
{
    Rebuild();
}

void SingleBandCompressorDSP::SetSampleRate(double sampleRate)
{
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0) return;
    sampleRate_ = sampleRate;
    Rebuild();
}

void SingleBandCompressorDSP::SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout)
{
    channels_ = std::min(layout.size(), kMaxChannels);
    Rebuild();
}

void SingleBandCompressorDSP::Rebuild()
{
    latency_ = static_cast<std::uint32_t>(std::lround(std::min(sampleRate_, 1e7) * kLookAheadSeconds));
    meanSquare_.assign(channels_, 0.0);
    delay_.assign(channels_ * latency_, 0.0f);
    peaks_.assign(channels_, 0.0f);
    appliedVersion_ = version_.load(std::memory_order_acquire) - 1;  // recompute at next block
    Reset();
}

void SingleBandCompressorDSP::Reset()
{
    std::fill(meanSquare_.begin(), meanSquare_.end(), 0.0);
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    std::fill(peaks_.begin(), peaks_.end(), 0.0f);
    delayPos_ = 0;
    reductionDB_ = 0.0;
    gainReduction_.store(0.0f, std::memory_order_relaxed);
}

void SingleBandCompressorDSP::SetThreshold(float dB) { Store(threshold_, dB, -100.0f, 0.0f, version_); }
void SingleBandCompressorDSP::SetRatio(float ratio) { Store(ratio_, ratio, 1.0f, 100.0f, version_); }
void SingleBandCompressorDSP::SetAttack(float ms) { Store(attack_, ms, 0.0f, 10000.0f, version_); }
void SingleBandCompressorDSP::SetRelease(float ms) { Store(release_, ms, 0.0f, 10000.0f, version_); }
void SingleBandCompressorDSP::SetOutputGain(float dB) { Store(outputGain_, dB, -60.0f, 60.0f, version_); }
void SingleBandCompressorDSP::SetAutoMakeupGain(bool on)
{
    autoMakeup_.store(on, std::memory_order_relaxed);
    version_.fetch_add(1, std::memory_order_release);
}

void SingleBandCompressorDSP::UpdateCoefficients()
{
    thresholdDB_ = GetThreshold();
    slope_ = 1.0 - 1.0 / static_cast<double>(GetRatio());
    // The make-up restores what a full-scale (0 dB RMS) level loses.
    makeupDB_ = static_cast<double>(GetOutputGain()) + (GetAutoMakeupGain() ? -thresholdDB_ * slope_ : 0.0);
    attackCoeff_ = OnePoleCoefficient(GetAttack() * 0.001, sampleRate_);
    releaseCoeff_ = OnePoleCoefficient(GetRelease() * 0.001, sampleRate_);
    detectorCoeff_ = OnePoleCoefficient(kDetectorSeconds, sampleRate_);
    thresholdPower_ = std::pow(10.0, thresholdDB_ / 10.0);
    makeupGain_ = std::pow(10.0, makeupDB_ / 20.0);
}

void SingleBandCompressorDSP::Process(float** in, float** out, std::uint32_t frames, SilenceFlags silence)
{
    if (channels_ == 0 || in == nullptr || out == nullptr) return;
    const unsigned version = version_.load(std::memory_order_acquire);
    if (version != appliedVersion_) {
        UpdateCoefficients();
        appliedVersion_ = version;
    }
    constexpr double kLn10Over20 = 2.302585092994046 / 20.0;
    constexpr double kTenLog10Of2 = 3.0102999566398120;  // 10 log10(x) = this x log2(x)
    const double detect = detectorCoeff_;
    const std::uint32_t latency = latency_;
    double reduction = reductionDB_;
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Linked detection: the loudest channel's short mean square.
        double loudest = 0.0;
        for (std::size_t c = 0; c < channels_; ++c) {
            const double x = silence.IsSet(c) ? 0.0 : static_cast<double>(in[c][i]);
            double& ms = meanSquare_[c];
            ms = x * x + (ms - x * x) * detect;
            loudest = std::max(loudest, ms);
        }
        // Below the threshold (the common case) no logarithm is needed; a finished release
        // snaps to no reduction, whose gain is the constant make-up.
        double target = 0.0;
        // Single precision is ample for a level in dB and a gain (errors near 1e-6 dB).
        if (loudest > thresholdPower_)
            target = (kTenLog10Of2 * static_cast<double>(std::log2(static_cast<float>(loudest))) - thresholdDB_) * slope_;
        const double coeff = target > reduction ? attackCoeff_ : releaseCoeff_;
        reduction = target + (reduction - target) * coeff;
        if (target == 0.0 && reduction < 1e-9) reduction = 0.0;
        const double gain =
            reduction == 0.0 ? makeupGain_ : static_cast<double>(std::exp(static_cast<float>((makeupDB_ - reduction) * kLn10Over20)));

        for (std::size_t c = 0; c < channels_; ++c) {
            const float x = silence.IsSet(c) ? 0.0f : in[c][i];
            float delayed = x;
            if (latency != 0) {
                float& slot = delay_[c * latency + delayPos_];
                delayed = slot;
                slot = x;
            }
            const float y = static_cast<float>(delayed * gain);
            out[c][i] = y;
            peaks_[c] = std::max(peaks_[c], std::fabs(y));
        }
        if (latency != 0 && ++delayPos_ == latency) delayPos_ = 0;
    }
    // Keep the detector out of the denormal range during silence.
    for (double& ms : meanSquare_)
        if (ms < 1e-30) ms = 0.0;
    reductionDB_ = reduction < 1e-12 ? 0.0 : reduction;
    gainReduction_.store(static_cast<float>(reductionDB_), std::memory_order_relaxed);
}

void SingleBandCompressorDSP::GetLevels(zel::Vector<float>& levels)
{
    const std::size_t n = std::min(levels.size(), peaks_.size());
    for (std::size_t c = 0; c < n; ++c) {
        levels[c] = peaks_[c] > 0.0f ? std::max(-144.0f, 20.0f * std::log10(peaks_[c])) : -144.0f;
        peaks_[c] = 0.0f;
    }
}

}  // namespace dsp::dynamics
