/*
 * Compresses all channels of a signal with one shared gain, which is worked out from the undelayed
 * input and applied to audio held back by a short look-ahead. Setters hold their values in range
 * in atomics and raise a version count; Process compares that count with the one it last applied
 * and derives the working values again when they differ. Each block then goes through linked
 * mean-square detection, the gain law smoothed in dB, and the delayed output. Detector, reduction
 * and delay position carry over from call to call, so blocks must be processed in order. A change
 * of rate or layout resizes the buffers and clears that history.
 */
#include "zelaudiodsp/dynamics/SingleBandCompressorDSP.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace dsp::dynamics {
namespace {

double OnePoleCoefficient(double seconds, double sampleRate)
{
    // The time constant in samples: after that many, 1/e of a difference is left. 10 ms at 48000
    // Hz is 480 samples and gives exp(-1/480), about 0.9979. A zero time gives 0, so the smoothed
    // value jumps straight to its target.
    const double samples = seconds * sampleRate;
    return samples > 1e-9 ? std::exp(-1.0 / samples) : 0.0;
}

// log2 of a positive normal float to about 1e-7: the exponent from the bits, the mantissa
// taken into [sqrt(1/2), sqrt(2)) and its logarithm from the atanh series in
// t = (m - 1) / (m + 1). Branch-free, so that loops of it vectorise.
float Log2(float x)
{
    // For x = 3 the mantissa 1.5 is above sqrt(2), so high is 1, exponent is 2 and m is 0.75; 2 +
    // log2(0.75) gives 1.585. Keeping m near 1 keeps t small, which lets four series terms do.
    const auto bits = std::bit_cast<std::uint32_t>(x);
    const auto high = static_cast<std::uint32_t>((bits & 0x007FFFFFu) > 0x3504F3u);  // mantissa above sqrt(2)
    const auto exponent = static_cast<float>(static_cast<std::int32_t>(bits >> 23) - 127 + static_cast<std::int32_t>(high));
    const float m = std::bit_cast<float>((bits & 0x007FFFFFu) | ((127u - high) << 23));
    const float t = (m - 1.0f) / (m + 1.0f), t2 = t * t;
    const float series = t * (2.0f + t2 * (0.666666667f + t2 * (0.4f + t2 * 0.285714286f)));
    return exponent + series * 1.44269504f;
}

// 2^y for y within -126 .. 127 (held there) to about 2e-7 relative: 2^round(y) from the bits,
// the rest by its Taylor series. Branch-free.
float Exp2(float y)
{
    // The range keeps n + 127 within 1 .. 254, the exponent field of a normal float.
    y = std::clamp(y, -126.0f, 127.0f);
    // The cast truncates toward zero, so a half with the sign of y makes it round to nearest. For
    // y = -1.7, shifted is -2.2, n is -2 and f is 0.3 ln 2; the result is 1.231 / 4, about 0.308.
    const float shifted = y + (y >= 0.0f ? 0.5f : -0.5f);
    const auto n = static_cast<std::int32_t>(shifted);
    const float f = (y - static_cast<float>(n)) * 0.693147181f;
    const float p = 1.0f + f * (1.0f + f * (0.5f + f * (0.166666667f + f * (0.0416666667f + f * (0.00833333333f + f * 0.00138888889f)))));
    return p * std::bit_cast<float>(static_cast<std::uint32_t>(n + 127) << 23);
}

// A value that is not finite leaves both setting and version as they were. The value is stored
// before the release increment, so a Process call that sees the new version also sees the value.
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

// Needs sampleRate_ and channels_ already set, since they size the buffers. The delay buffer holds
// latency_ samples per channel, one channel after the other.
void SingleBandCompressorDSP::Rebuild()
{
    latency_ = static_cast<std::uint32_t>(std::lround(std::min(sampleRate_, 1e7) * kLookAheadSeconds));
    meanSquare_.assign(channels_, 0.0);
    delay_.assign(channels_ * latency_, 0.0f);
    peaks_.assign(channels_, 0.0f);
    // One less than the current count always differs from it, even at 0, where the unsigned value
    // wraps.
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
// A ratio of at least 1 keeps the slope within 0 .. 0.99 and the division by it defined.
void SingleBandCompressorDSP::SetRatio(float ratio) { Store(ratio_, ratio, 1.0f, 100.0f, version_); }
void SingleBandCompressorDSP::SetAttack(float ms) { Store(attack_, ms, 0.0f, 10000.0f, version_); }
void SingleBandCompressorDSP::SetRelease(float ms) { Store(release_, ms, 0.0f, 10000.0f, version_); }
void SingleBandCompressorDSP::SetOutputGain(float dB) { Store(outputGain_, dB, -60.0f, 60.0f, version_); }
void SingleBandCompressorDSP::SetAutoMakeupGain(bool on)
{
    autoMakeup_.store(on, std::memory_order_relaxed);
    version_.fetch_add(1, std::memory_order_release);
}

// With threshold -20 dB and ratio 4 the slope is 0.75: a level of -10 dB loses 7.5 dB, and the
// automatic make-up is 15 dB. Threshold and slope must be set before the make-up that uses them.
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

// The level array is scratch space, and reduction is carried in and out in positive dB. With above
// false the levels are not computed and each target is 0, so the call just runs the release.
void SingleBandCompressorDSP::ComputeGains(const float* power, float* level, float* gain, std::uint32_t m,
                                           double& reduction, bool above) const
{
    constexpr float kTenLog10Of2 = 3.01029995664f;     // 10 log10(x) = this x log2(x)
    constexpr float kLog2Of10Over20 = 0.166096404744f;  // 10^(dB / 20) = 2^(this x dB)
    // The floor keeps Log2 on positive normal floats when the power is 0.
    if (above)
        for (std::uint32_t i = 0; i < m; ++i) level[i] = kTenLog10Of2 * Log2(std::max(power[i], 1e-30f));
    // The static law above the threshold, smoothed in dB; a finished release snaps to no
    // reduction, whose gain is the constant make-up.
    bool reducing = false;
    for (std::uint32_t i = 0; i < m; ++i) {
        const double target =
            above && static_cast<double>(power[i]) > thresholdPower_ ? (level[i] - thresholdDB_) * slope_ : 0.0;
        // Reduction is positive, so a rising target means more compression and takes the attack
        // time.
        const double coeff = target > reduction ? attackCoeff_ : releaseCoeff_;
        reduction = target + (reduction - target) * coeff;
        // An exponential release only creeps toward 0. Process tests for exactly 0 before taking
        // its constant-gain path, so the remainder has to be cut off.
        if (target == 0.0 && reduction < 1e-9) reduction = 0.0;
        level[i] = static_cast<float>(makeupDB_ - reduction);
        reducing = reducing || reduction != 0.0;
    }
    if (reducing)
        for (std::uint32_t i = 0; i < m; ++i) gain[i] = Exp2(level[i] * kLog2Of10Over20);
    else
        std::fill(gain, gain + m, static_cast<float>(makeupGain_));
}

void SingleBandCompressorDSP::Process(float** in, float** out, std::uint32_t frames, SilenceFlags silence)
{
    if (channels_ == 0 || in == nullptr || out == nullptr) return;
    const unsigned version = version_.load(std::memory_order_acquire);
    // The applied version is the one loaded before the settings are read. A setter running during
    // the update therefore leaves a difference, and the next call updates again.
    if (version != appliedVersion_) {
        UpdateCoefficients();
        appliedVersion_ = version;
    }
    const double detect = detectorCoeff_;
    const std::uint32_t latency = latency_;
    double reduction = reductionDB_;
    std::array<float, kBlock> power{}, level{}, gain{};

    // Blocks of kBlock frames: the detector, the levels (a vector loop), the gain law and its
    // smoothing, the gains (a vector loop), then the delayed output of every channel.
    for (std::uint32_t start = 0; start < frames; start += kBlock) {
        const std::uint32_t m = std::min<std::uint32_t>(kBlock, frames - start);
        // Linked detection: the loudest channel's short mean square.
        std::fill(power.begin(), power.begin() + m, 0.0f);
        std::size_t c = 0;
        // Two channels side by side, so that their recursions overlap.
        for (; c + 1 < channels_; c += 2) {
            // A silent channel ends the pairing, and the single loop goes on from the same c. With
            // five channels and channel 2 silent, 0 and 1 run as a pair and 2, 3 and 4 singly.
            if (silence.IsSet(c) || silence.IsSet(c + 1)) break;
            const float* x0 = in[c] + start;
            const float* x1 = in[c + 1] + start;
            double ms0 = meanSquare_[c], ms1 = meanSquare_[c + 1];
            for (std::uint32_t i = 0; i < m; ++i) {
                const double v0 = static_cast<double>(x0[i]) * x0[i];
                const double v1 = static_cast<double>(x1[i]) * x1[i];
                ms0 = v0 + (ms0 - v0) * detect;
                ms1 = v1 + (ms1 - v1) * detect;
                power[i] = std::max(power[i], static_cast<float>(std::max(ms0, ms1)));
            }
            meanSquare_[c] = ms0;
            meanSquare_[c + 1] = ms1;
        }
        for (; c < channels_; ++c) {
            // The input counts as zeros without being read. The mean square still decays and takes
            // part in the linked power, so the reduction does not drop abruptly when a loud
            // channel falls silent.
            if (silence.IsSet(c)) {
                double& ms = meanSquare_[c];
                for (std::uint32_t i = 0; i < m; ++i) {
                    ms *= detect;
                    power[i] = std::max(power[i], static_cast<float>(ms));
                }
                continue;
            }
            const float* x = in[c] + start;
            double ms = meanSquare_[c];
            for (std::uint32_t i = 0; i < m; ++i) {
                const double v = static_cast<double>(x[i]) * x[i];
                ms = v + (ms - v) * detect;
                power[i] = std::max(power[i], static_cast<float>(ms));
            }
            meanSquare_[c] = ms;
        }
        const auto threshold = static_cast<float>(thresholdPower_);
        bool above = false;
        for (std::uint32_t i = 0; i < m; ++i) above = above || power[i] > threshold;
        // Below the threshold with no reduction left (the common case) the gain is the
        // constant make-up, and no level is needed.
        if (!above && reduction == 0.0) {
            const auto makeup = static_cast<float>(makeupGain_);
            std::fill(gain.begin(), gain.begin() + m, makeup);
        } else {
            ComputeGains(power.data(), level.data(), gain.data(), m, reduction, above);
        }

        for (c = 0; c < channels_; ++c) {
            const float* x = in[c] + start;
            float* y = out[c] + start;
            const bool silent = silence.IsSet(c);
            float peak = peaks_[c];
            // Without look-ahead the delay buffer is empty, so there is no ring to index.
            if (latency == 0) {
                for (std::uint32_t i = 0; i < m; ++i) {
                    y[i] = silent ? 0.0f : x[i] * gain[i];
                    peak = std::max(peak, std::fabs(y[i]));
                }
            } else {
                float* ring = delay_.data() + c * latency;
                // Each channel starts from the same position, and delayPos_ moves once after all
                // of them. With a latency of 100, position 90 and 20 frames, both the loop and the
                // modulo end at 10.
                std::uint32_t pos = delayPos_;
                for (std::uint32_t i = 0; i < m; ++i) {
                    const float delayed = ring[pos];
                    // A silent channel feeds zeros but still plays out the audio already in its
                    // ring. The old sample is taken out first, and the input is read before y is
                    // written, so in and out may share a buffer.
                    ring[pos] = silent ? 0.0f : x[i];
                    y[i] = delayed * gain[i];
                    peak = std::max(peak, std::fabs(y[i]));
                    if (++pos == latency) pos = 0;
                }
            }
            peaks_[c] = peak;
        }
        if (latency != 0) delayPos_ = static_cast<std::uint32_t>((delayPos_ + m) % latency);
    }
    // Keep the detector out of the denormal range during silence.
    for (double& ms : meanSquare_)
        if (ms < 1e-30) ms = 0.0;
    // Dropping a tiny remainder lets the next call start on the constant-gain path.
    reductionDB_ = reduction < 1e-12 ? 0.0 : reduction;
    gainReduction_.store(static_cast<float>(reductionDB_), std::memory_order_relaxed);
}

// Gives each channel's output peak since the last call and clears it. A peak of 0.5 reads about -6
// dB; 0 reads -144 without reaching the logarithm. Entries beyond the channel count are left
// alone.
void SingleBandCompressorDSP::GetLevels(zel::Vector<float>& levels)
{
    const std::size_t n = std::min(levels.size(), peaks_.size());
    for (std::size_t c = 0; c < n; ++c) {
        levels[c] = peaks_[c] > 0.0f ? std::max(-144.0f, 20.0f * std::log10(peaks_[c])) : -144.0f;
        peaks_[c] = 0.0f;
    }
}

}  // namespace dsp::dynamics
