/*
 * Turns the loudest channel of a band into a smoothed gain and applies it to the same band delayed
 * by the look-ahead. Setters keep a value twice: as an atomic in user units for the getters, and
 * as a plain factor or coefficient that ProcessBand reads, so a setter must not run while a block
 * is being processed. Changes of rate, channel count or block size reconfigure the delays and end
 * in Reset. The bands share one detector and one gain buffer and are therefore processed one after
 * another, while envelopes, gains and delays are kept per band.
 */
#include "zelaudiofilters/dynamics/MultiBandCompressorDSP.h"

#include <algorithm>
#include <cmath>

namespace zelaudiofilters {
namespace {

// ln(10) / 20, so that exp(dB x kDbToFactor) is 10^(dB / 20): -20 dB gives 0.1.
constexpr float kDbToFactor = 0.115129255f;
constexpr float kEnvelopeFloor = 1e-10f;
constexpr float kDetectorFloor = 1e-5f;
constexpr float kAntiDenormal = 2e-10f;

// An unusable rate becomes 44100 and a huge one is cut to 1 MHz, which keeps the divisions and
// integer casts that use the rate within range.
float HeldRate(float rate)
{
    return rate > 0.0f && std::isfinite(rate) ? std::min(rate, 1e6f) : 44100.0f;
}

// Per-sample coefficient of a time in ms; 0 for a time of 0 or less.
float TimeCoefficient(float ms, float rate)
{
    // Written as a negated comparison so that NaN also ends here. A coefficient of 0 makes the
    // smoothing reach its target in one sample.
    if (!(ms > 0.0f)) return 0.0f;
    // Halving the rate makes the time constant half of ms: 10 ms at 44100 Hz gives exp(-100 /
    // 22050) = 0.9955, and after 441 samples about 13.5 % of a step is left.
    return std::exp(-1000.0f / ms / (0.5f * rate));
}

// A gain in dB as a factor, held to -120 .. 60 dB so that no value overflows.
float GainFactor(float dB)
{
    return std::exp(std::clamp(dB, -120.0f, 60.0f) * kDbToFactor);
}

}  // namespace

MultiBandCompressorDSP::MultiBandCompressorDSP(float sampleRate, unsigned channels, unsigned maxBlockSize)
    : sampleRate_(HeldRate(sampleRate)), channels_(std::min(channels, 256u)), maxBlock_(std::max(maxBlockSize, 1u))
{
    // One millisecond in samples, 44 at 44100 Hz, for a look-ahead of 43. It has to be set before
    // ConfigureBand, which sizes the delay from it.
    tailLength_ = static_cast<unsigned>(std::lround(sampleRate_ * 0.001f));
    // The factor that, multiplied in once per sample, leaves 3 % after 50 ms, which is 2205
    // samples at 44100 Hz.
    envelopeRelease_ = static_cast<float>(std::pow(0.03, 1.0 / (0.05 * static_cast<double>(sampleRate_))));
    for (Band& band : bands_) {
        ConfigureBand(band);
        UpdateTimes(band);
    }
    ResizeBuffers();
    ApplySolo();
    Reset();
}

MultiBandCompressorDSP::~MultiBandCompressorDSP() = default;

void MultiBandCompressorDSP::ConfigureBand(Band& band)
{
    band.delay.SetTailMode(static_cast<int>(channels_), static_cast<int>(sampleRate_), static_cast<int>(maxBlock_),
                           static_cast<int>(tailLength_), true);
    band.levels.resize(channels_, 0.0f);
}

void MultiBandCompressorDSP::UpdateTimes(Band& band)
{
    const float attack = band.attack.load(std::memory_order_relaxed);
    const float release = band.release.load(std::memory_order_relaxed);
    band.a = TimeCoefficient(attack, sampleRate_);
    band.aComplement = static_cast<float>(1.0 - static_cast<double>(band.a));
    band.r = TimeCoefficient(release, sampleRate_);
    band.rComplement = static_cast<float>(1.0 - static_cast<double>(band.r));
    // The second stage runs at half the shorter of the two times. Attack 10 and release 100 at
    // 44100 Hz give m = 5 and k = 0.009, about twice the attack step of 0.0045. With either time
    // at 0, k is 1 and g2 simply equals g1.
    const float m = 0.5f * std::min(attack, release);
    band.k = m > 0.0f ? 1.0f - std::exp(-1000.0f / m / (0.5f * sampleRate_)) : 1.0f;
}

void MultiBandCompressorDSP::ResizeBuffers()
{
    detector_.assign(maxBlock_, 0.0f);
    gain_.assign(maxBlock_, 1.0f);
}

void MultiBandCompressorDSP::SetSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
    sampleRate_ = HeldRate(rate);
    tailLength_ = static_cast<unsigned>(std::lround(sampleRate_ * 0.001f));
    envelopeRelease_ = static_cast<float>(std::pow(0.03, 1.0 / (0.05 * static_cast<double>(sampleRate_))));
    for (Band& band : bands_) {
        ConfigureBand(band);
        UpdateTimes(band);
    }
    Reset();
}

void MultiBandCompressorDSP::SetChannelCount(unsigned channels)
{
    // Limited before the comparison, so asking for 300 channels while 256 are configured does not
    // reset the audio.
    channels = std::min(channels, 256u);
    if (channels == channels_) return;
    channels_ = channels;
    for (Band& band : bands_) ConfigureBand(band);
    ResizeBuffers();
    Reset();
}

void MultiBandCompressorDSP::SetMaxBlockSize(unsigned frames)
{
    if (frames == 0 || frames == maxBlock_) return;
    maxBlock_ = frames;
    ResizeBuffers();
    for (Band& band : bands_) ConfigureBand(band);
    Reset();
}

void MultiBandCompressorDSP::Reset()
{
    // The gains restart at 1, not 0: from 0 the first audio would fade in at the release speed.
    for (Band& band : bands_) {
        band.envelope = 0.0f;
        band.g1 = band.g2 = 1.0f;
        band.minGain = 1.0f;
        std::fill(band.levels.begin(), band.levels.end(), 0.0f);
        band.denormalPhase = 0;
        band.delay.Reset();
    }
}

void MultiBandCompressorDSP::SetOutputGain(float dB)
{
    if (!std::isfinite(dB)) return;
    outputGain_.store(dB, std::memory_order_relaxed);
    outputGainFactor_ = GainFactor(dB);
}

void MultiBandCompressorDSP::SetThreshold(unsigned band, float dB)
{
    if (band >= kBandCount || !std::isfinite(dB)) return;
    bands_[band].threshold.store(dB, std::memory_order_relaxed);
    bands_[band].thresholdFactor = GainFactor(dB);
}

// The slope is the output change in dB per dB above the threshold: ratio 4 gives 0.25, and ratio 1
// gives 1, for which ProcessBand skips the gain computer.
void MultiBandCompressorDSP::SetRatio(unsigned band, float ratio)
{
    if (band >= kBandCount || !std::isfinite(ratio)) return;
    bands_[band].ratio.store(ratio, std::memory_order_relaxed);
    // Ratios toward 0 would make the slope overflow; they are held at 1:100 of expansion.
    bands_[band].slope = static_cast<float>(1.0 / std::max(static_cast<double>(ratio), 0.01));
}

void MultiBandCompressorDSP::SetAttack(unsigned band, float ms)
{
    if (band >= kBandCount || !std::isfinite(ms)) return;
    bands_[band].attack.store(ms, std::memory_order_relaxed);
    // Recomputes the release values too, because k depends on the shorter of both times.
    UpdateTimes(bands_[band]);
}

void MultiBandCompressorDSP::SetRelease(unsigned band, float ms)
{
    if (band >= kBandCount || !std::isfinite(ms)) return;
    bands_[band].release.store(ms, std::memory_order_relaxed);
    UpdateTimes(bands_[band]);
}

void MultiBandCompressorDSP::SetGain(unsigned band, float dB)
{
    if (band >= kBandCount || !std::isfinite(dB)) return;
    bands_[band].gain.store(dB, std::memory_order_relaxed);
    bands_[band].gainFactor = GainFactor(dB);
}

void MultiBandCompressorDSP::SetBypass(unsigned band, bool on)
{
    if (band < kBandCount) bands_[band].bypass.store(on, std::memory_order_relaxed);
}

void MultiBandCompressorDSP::SetSolo(unsigned band, bool on)
{
    if (band >= kBandCount) return;
    bands_[band].solo.store(on, std::memory_order_relaxed);
    ApplySolo();
}

// One solo switch changes the state of the other bands, so all flags are recomputed: solo on band
// 2 alone mutes 0, 1 and 3, and clearing it unmutes them. ProcessBand does not look at the flag;
// whoever sums the bands has to ask IsMutedBySolo.
void MultiBandCompressorDSP::ApplySolo()
{
    bool any = false;
    for (const Band& band : bands_) any = any || band.solo.load(std::memory_order_relaxed);
    for (Band& band : bands_) band.mutedBySolo.store(any && !band.solo.load(std::memory_order_relaxed));
}

namespace {
template <class T>
T Load(const std::atomic<T>& a)
{
    return a.load(std::memory_order_relaxed);
}
}  // namespace

float MultiBandCompressorDSP::GetThreshold(unsigned band) const
{
    return band < kBandCount ? Load(bands_[band].threshold) : 0.0f;
}
float MultiBandCompressorDSP::GetRatio(unsigned band) const
{
    return band < kBandCount ? Load(bands_[band].ratio) : 0.0f;
}
float MultiBandCompressorDSP::GetAttack(unsigned band) const
{
    return band < kBandCount ? Load(bands_[band].attack) : 0.0f;
}
float MultiBandCompressorDSP::GetRelease(unsigned band) const
{
    return band < kBandCount ? Load(bands_[band].release) : 0.0f;
}
float MultiBandCompressorDSP::GetGain(unsigned band) const
{
    return band < kBandCount ? Load(bands_[band].gain) : 0.0f;
}
bool MultiBandCompressorDSP::GetBypass(unsigned band) const
{
    return band < kBandCount && Load(bands_[band].bypass);
}
bool MultiBandCompressorDSP::GetSolo(unsigned band) const
{
    return band < kBandCount && Load(bands_[band].solo);
}
bool MultiBandCompressorDSP::IsMutedBySolo(unsigned band) const
{
    return band < kBandCount && Load(bands_[band].mutedBySolo);
}

// Reading restarts the measurement, so two readers would take values from each other. minGain is
// not atomic, hence no call during ProcessBand.
float MultiBandCompressorDSP::GetGainReduction(unsigned band)
{
    if (band >= kBandCount) return 1.0f;
    const float g = bands_[band].minGain;
    bands_[band].minGain = 1.0f;
    return g;
}

bool MultiBandCompressorDSP::GetLevels(unsigned band, zel::Vector<float>& levels)
{
    if (band >= kBandCount || levels.size() != channels_) return false;
    Band& b = bands_[band];
    std::copy(b.levels.begin(), b.levels.end(), levels.begin());
    std::fill(b.levels.begin(), b.levels.end(), 0.0f);
    return true;
}

bool MultiBandCompressorDSP::GetLevels(unsigned band, std::vector<float>& levels)
{
    if (band >= kBandCount || levels.size() != channels_) return false;
    Band& b = bands_[band];
    std::copy(b.levels.begin(), b.levels.end(), levels.begin());
    std::fill(b.levels.begin(), b.levels.end(), 0.0f);
    return true;
}

void MultiBandCompressorDSP::ProcessBand(unsigned bandIndex, unsigned frames, float* const* planes)
{
    if (bandIndex >= kBandCount || !planes) return;
    Band& band = bands_[bandIndex];
    // Frames beyond the maximum block size stay as they were, so callers split longer blocks
    // themselves.
    const std::size_t n = std::min(frames, maxBlock_);
    if (n == 0) return;
    float* detector = detector_.data();
    float* gain = gain_.data();

    // The linked detector: the loudest channel at every sample.
    std::fill(detector, detector + n, 0.0f);
    for (unsigned c = 0; c < channels_; ++c) {
        const float* x = planes[c];
        float level = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            const float v = std::fabs(x[i]);
            level = std::max(level, v);
            detector[i] = std::max(detector[i], v);
        }
        // Replaced in each block rather than accumulated: a peak from a block before the last one
        // is lost if nobody read it.
        band.levels[c] = level;
    }

    // Hard-knee gain computer on the peak envelope, then the two smoothing stages.
    float envelope = band.envelope, g1 = band.g1, g2 = band.g2, minGain = band.minGain;
    const float release = envelopeRelease_, thresholdFactor = band.thresholdFactor, slope = band.slope;
    // With threshold 0.1 (-20 dB), ratio 4 and a level of 1.0, the gain is 10^(0.25 - 1) = 0.178
    // or -15 dB: 20 dB above the threshold become 5 dB.
    const float exponent = slope - 1.0f;
    const bool unity = slope == 1.0f;
    const float aComplement = band.aComplement, r = band.r, rComplement = band.rComplement, k = band.k;
    for (std::size_t i = 0; i < n; ++i) {
        const float x = detector[i];
        if (x > envelope)
            envelope = x;
        else
            envelope = envelope < kEnvelopeFloor ? 0.0f : envelope * release;
        const float d = std::max(kDetectorFloor, envelope);
        float s = 1.0f;
        if (d >= thresholdFactor && !unity) s = std::pow(d / thresholdFactor, exponent);
        // The attack moves towards the wanted gain s, but the release moves towards 1 whatever s
        // is. Under a steady level g1 therefore hovers at s, pulled down again as soon as it rises
        // above it.
        if (g1 > s)
            g1 = g1 + (s - g1) * aComplement;
        else
            g1 = g1 * r + rComplement;
        g2 = g2 + (g1 - g2) * k;
        // Taken before the make-up gain, so the meter shows the reduction alone.
        minGain = std::min(minGain, g2);
        gain[i] = g2;
    }
    band.envelope = envelope;
    band.g1 = g1;
    band.g2 = g2;
    band.minGain = minGain;

    // The gain was computed for a bypassed band as well, so leaving bypass continues from a
    // current envelope.
    const bool bypass = band.bypass.load(std::memory_order_relaxed);
    if (!bypass) {
        const float makeup = band.gainFactor * outputGainFactor_;
        for (std::size_t i = 0; i < n; ++i) gain[i] *= makeup;
    }

    // The look-ahead: the band leaves delayed by tail length - 1 samples.
    const int count = static_cast<int>(n);
    // Must follow the detector loop, because the extraction overwrites the planes it read. For 512
    // frames and a tail length of 44 the read position is -555, which is 43 samples before the
    // start of this block.
    band.delay.AppendCircular(planes, count, 0);
    band.delay.ExtractCircular(planes, count, 1 - static_cast<int>(tailLength_) - count, 0, ~0u);

    for (unsigned c = 0; c < channels_; ++c) {
        float* x = planes[c];
        // A bypassed band keeps the delay and the output gain and stays aligned with the other
        // bands.
        if (bypass) {
            const float factor = outputGainFactor_;
            for (std::size_t i = 0; i < n; ++i) x[i] *= factor;
        } else {
            for (std::size_t i = 0; i < n; ++i) x[i] *= gain[i];
        }
    }

    // Anti-denormal offset on the odd channels: +-2e-10 in runs of 128 samples, the sign
    // following the band's position in a 256-sample cycle.
    if (channels_ >= 2) {
        for (unsigned c = 1; c < channels_; c += 2) {
            float* x = planes[c];
            // Each channel starts from the stored phase, which advances once after the loop, so
            // the odd channels get the same signs. From phase 100, 64 frames split into 28
            // positive and 36 negative offsets.
            unsigned phase = band.denormalPhase;
            for (std::size_t i = 0; i < n;) {
                const std::size_t run = std::min<std::size_t>(128 - (phase % 128), n - i);
                const float offset = (phase & 128) ? -kAntiDenormal : kAntiDenormal;
                for (std::size_t j = 0; j < run; ++j) x[i + j] += offset;
                i += run;
                phase = (phase + static_cast<unsigned>(run)) % 256;
            }
        }
        band.denormalPhase = static_cast<std::uint8_t>((band.denormalPhase + n) % 256);
    }
}

}  // namespace zelaudiofilters
