#include "zelaudiodsp/restoration/SingleChannelAdaptiveNoise.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zelaccelerate/denormal.h"
#include "zelaccelerate/fft.h"
#include "zelaccelerate/vector.h"

namespace dsp {
namespace {

struct Bounds {
    float low, high;
};

bool Bounded(int id, Bounds& b)
{
    switch (id) {
    case SingleChannelAdaptiveNoise::kReduceNoiseBy: b = {0, 40}; return true;
    case SingleChannelAdaptiveNoise::kNoiseFloorOffset: b = {-15, 10}; return true;
    case SingleChannelAdaptiveNoise::kSignalThreshold: b = {-12, 12}; return true;
    case SingleChannelAdaptiveNoise::kNoisiness: b = {0, 100}; return true;
    case SingleChannelAdaptiveNoise::kBroadbandPreservation: b = {0, 500}; return true;
    case SingleChannelAdaptiveNoise::kFFTSize: b = {256, 16384}; return true;
    case SingleChannelAdaptiveNoise::kSpectralDecayRate: b = {30, 760}; return true;
    case SingleChannelAdaptiveNoise::kHighQuality:
    case SingleChannelAdaptiveNoise::kIsProcessing: b = {0, 1}; return true;
    default: b = {0, 1}; return false;
    }
}

// The power of two nearest to size (on a log scale) within the supported sizes.
int PowerOfTwoSize(float size)
{
    const float clamped = std::clamp(size, float(SingleChannelAdaptiveNoise::kMinFFTSize),
                                     float(SingleChannelAdaptiveNoise::kMaxFFTSize));
    return 1 << static_cast<int>(std::lround(std::log2(clamped)));
}

std::size_t SizeIndex(std::size_t size)
{
    std::size_t index = 0;
    for (std::size_t s = SingleChannelAdaptiveNoise::kMinFFTSize; s < size; s *= 2) ++index;
    return index;
}

// Exponential integral E1(x) for x > 0 (Abramowitz and Stegun 5.1.53 and 5.1.56).
float ExpIntegral(float x)
{
    if (x <= 0.0f) return 30.0f;
    if (x <= 1.0f) {
        return -std::log(x) - 0.57721566f +
               x * (0.99999193f + x * (-0.24991055f + x * (0.05519968f + x * (-0.00976004f + x * 0.00107857f))));
    }
    if (x > 60.0f) return 0.0f;
    const float num = x * x + 2.334733f * x + 0.250621f;
    const float den = x * x + 3.330657f * x + 1.681534f;
    return std::exp(-x) / x * (num / den);
}

constexpr float kToneCap = 7.943282f;  // 9 dB
constexpr float kMinimumBias = 2.0f;

// Smoothing factor per step of `step` seconds for a time constant of tau seconds.
float Smoothing(double step, double tau)
{
    return static_cast<float>(std::exp(-step / tau));
}

}  // namespace

SingleChannelAdaptiveNoise::SingleChannelAdaptiveNoise()
{
    for (std::size_t i = 0, s = kMinFFTSize; s <= kMaxFFTSize; ++i, s *= 2)
        ffts_[i] = std::make_unique<accelerate::RealFFT>(s);
    const std::size_t bins = kMaxFFTSize / 2 + 1;
    window_.assign(kMaxFFTSize, 0.0f);
    input_.assign(kMaxFFTSize, 0.0f);
    ola_.assign(kMaxFFTSize, 0.0f);
    output_.assign(kMaxFFTSize, 0.0f);
    frame_.assign(kMaxFFTSize, 0.0f);
    spectrum_.assign(bins, {});
    for (auto* v : {&power_, &smooth_, &minimum_, &lastSmooth_, &presence_, &noise_, &lastClean_, &gain_})
        v->assign(bins, 0.0f);
    boxed_.assign(bins + 1, 0.0f);
}

SingleChannelAdaptiveNoise::~SingleChannelAdaptiveNoise() = default;

void SingleChannelAdaptiveNoise::SetSampleRate(int rate)
{
    if (rate >= 1) rate_.store(rate, std::memory_order_relaxed);
}

int SingleChannelAdaptiveNoise::GetLatency() const
{
    return size_.load(std::memory_order_relaxed);
}

void SingleChannelAdaptiveNoise::SetParameter(int id, float value)
{
    Bounds b;
    if (!Bounded(id, b) || std::isnan(value)) return;
    const float v = std::clamp(value, b.low, b.high);
    switch (id) {
    case kReduceNoiseBy: reduce_.store(v, std::memory_order_relaxed); break;
    case kNoiseFloorOffset: offset_.store(v, std::memory_order_relaxed); break;
    case kSignalThreshold: threshold_.store(v, std::memory_order_relaxed); break;
    case kNoisiness: noisiness_.store(v, std::memory_order_relaxed); break;
    case kBroadbandPreservation: broadband_.store(v, std::memory_order_relaxed); break;
    case kFFTSize: size_.store(PowerOfTwoSize(v), std::memory_order_relaxed); break;
    case kSpectralDecayRate: decay_.store(v, std::memory_order_relaxed); break;
    case kHighQuality: highQuality_.store(v > 0.5f, std::memory_order_relaxed); break;
    default: break;
    }
}

float SingleChannelAdaptiveNoise::GetParameter(int id) const
{
    switch (id) {
    case kReduceNoiseBy: return reduce_.load(std::memory_order_relaxed);
    case kNoiseFloorOffset: return offset_.load(std::memory_order_relaxed);
    case kSignalThreshold: return threshold_.load(std::memory_order_relaxed);
    case kNoisiness: return noisiness_.load(std::memory_order_relaxed);
    case kBroadbandPreservation: return broadband_.load(std::memory_order_relaxed);
    case kFFTSize: return static_cast<float>(size_.load(std::memory_order_relaxed));
    case kSpectralDecayRate: return decay_.load(std::memory_order_relaxed);
    case kHighQuality: return highQuality_.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
    case kIsProcessing: return isProcessing_.load(std::memory_order_relaxed);
    default: return 0.0f;
    }
}

void SingleChannelAdaptiveNoise::GetBounds(int id, float& low, float& high) const
{
    Bounds b;
    Bounded(id, b);
    low = b.low;
    high = b.high;
}

void SingleChannelAdaptiveNoise::Resume()
{
    restart_.store(true, std::memory_order_relaxed);
}

SingleChannelAdaptiveNoise::Settings SingleChannelAdaptiveNoise::ReadSettings() const
{
    Settings s;
    s.size = static_cast<std::size_t>(size_.load(std::memory_order_relaxed));
    s.rate = rate_.load(std::memory_order_relaxed);
    s.highQuality = highQuality_.load(std::memory_order_relaxed);
    s.reduce = reduce_.load(std::memory_order_relaxed);
    s.offset = offset_.load(std::memory_order_relaxed);
    s.threshold = threshold_.load(std::memory_order_relaxed);
    s.noisiness = noisiness_.load(std::memory_order_relaxed);
    s.broadband = broadband_.load(std::memory_order_relaxed);
    s.decay = decay_.load(std::memory_order_relaxed);
    return s;
}

void SingleChannelAdaptiveNoise::Configure(const Settings& s)
{
    const bool layout = !configured_ || s.size != active_.size || s.highQuality != active_.highQuality;
    active_ = s;
    if (layout) {
        n_ = s.size;
        hop_ = n_ / (s.highQuality ? 8 : 4);
        bins_ = n_ / 2 + 1;
        fft_ = ffts_[SizeIndex(n_)].get();
        for (std::size_t i = 0; i < n_; ++i)
            window_[i] = static_cast<float>(std::sqrt(0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(n_))));
        // Analysis times synthesis window is a Hann window; its shifts by the hop sum to n / (2 hop).
        olaScale_ = 2.0f * float(hop_) / float(n_);
        Restart();
        configured_ = true;
    }
    const double rate = std::max(1, s.rate);
    const double step = double(hop_) / rate;
    floorGain_ = static_cast<float>(std::pow(10.0, -s.reduce / 20.0));
    offsetGain_ = static_cast<float>(std::pow(10.0, s.offset / 10.0));
    delta_ = static_cast<float>(std::pow(10.0, (s.threshold + 5.0) / 10.0));
    priorAbsence_ = std::clamp(s.noisiness / 100.0f, 0.0f, 0.95f);
    decayStep_ = static_cast<float>(std::pow(10.0, -3.0 * step / (s.decay / 1000.0)));
    alphaP_ = Smoothing(step, 0.028);
    gammaMin_ = Smoothing(step, 5.0);
    betaMin_ = Smoothing(step, 0.245);
    alphaPresence_ = Smoothing(step, 0.0062);
    alphaNoise_ = Smoothing(step, 0.5);
    alphaDD_ = static_cast<float>(std::pow(0.98, std::min(1.0, step / 0.008)));
    const double binHz = rate / double(n_);
    smoothBins_ = std::min<std::size_t>(64, static_cast<std::size_t>(0.5 * s.broadband / binHz));
    toneBins_ = std::clamp<std::size_t>(static_cast<std::size_t>(150.0 / binHz), 3, 24);
}

void SingleChannelAdaptiveNoise::Restart()
{
    accelerate::Zero(kMaxFFTSize, input_.data());
    accelerate::Zero(kMaxFFTSize, ola_.data());
    accelerate::Zero(kMaxFFTSize, output_.data());
    fill_ = 0;
    frames_ = 0;
    isProcessing_.store(0.0f, std::memory_order_relaxed);
}

void SingleChannelAdaptiveNoise::Process(const float* in, float* out, int frames)
{
    if (frames <= 0) return;
    accelerate::ScopedNoDenormals noDenormals;
    const Settings s = ReadSettings();
    if (restart_.exchange(false, std::memory_order_relaxed) && configured_) Restart();
    if (!configured_ || !(s == active_)) Configure(s);

    const auto total = static_cast<std::size_t>(frames);
    for (std::size_t done = 0; done < total;) {
        const std::size_t n = std::min(hop_ - fill_, total - done);
        // The input is taken before the output is written: in and out may be one buffer.
        accelerate::Copy(n, in + done, input_.data() + (n_ - hop_) + fill_);
        accelerate::Copy(n, output_.data() + fill_, out + done);
        fill_ += n;
        done += n;
        if (fill_ == hop_) {
            ProcessFrame();
            fill_ = 0;
        }
    }
}

void SingleChannelAdaptiveNoise::ProcessFrame()
{
    accelerate::Mul(n_, input_.data(), window_.data(), frame_.data());
    std::memmove(input_.data(), input_.data() + hop_, (n_ - hop_) * sizeof(float));
    fft_->Forward(frame_.data(), spectrum_.data());
    for (std::size_t k = 0; k < bins_; ++k) power_[k] = std::norm(spectrum_[k]);

    // The detection looks at the power smoothed over the broadband-preservation width.
    const std::size_t b = smoothBins_;
    boxed_[0] = 0.0f;
    for (std::size_t k = 0; k < bins_; ++k) boxed_[k + 1] = boxed_[k] + power_[k];
    const auto localPower = [&](std::size_t k) {
        const std::size_t lo = k >= b ? k - b : 0, hi = std::min(bins_, k + b + 1);
        return std::max(0.0f, (boxed_[hi] - boxed_[lo]) / float(hi - lo));
    };

    // The first frames reach back into the zeros before the input began; the estimates start
    // with the first frame that holds input only.
    const std::size_t warmUp = n_ / hop_ - 1;
    if (frames_ < warmUp) {
        ++frames_;
    } else if (frames_++ == warmUp) {
        for (std::size_t k = 0; k < bins_; ++k) {
            const float p = localPower(k);
            smooth_[k] = minimum_[k] = lastSmooth_[k] = p;
            noise_[k] = power_[k];
            presence_[k] = 0.0f;
            lastClean_[k] = 0.0f;
            gain_[k] = 1.0f;
        }
    } else {
        for (std::size_t k = 0; k < bins_; ++k) {
            const float S = alphaP_ * smooth_[k] + (1.0f - alphaP_) * localPower(k);
            // Continuous minimum tracking: follows the smoothed power down at once, up slowly.
            if (minimum_[k] < S)
                minimum_[k] = gammaMin_ * minimum_[k] + (1.0f - gammaMin_) / (1.0f - betaMin_) * (S - betaMin_ * lastSmooth_[k]);
            else
                minimum_[k] = S;
            lastSmooth_[k] = S;
            smooth_[k] = S;
            const float signal = S > delta_ * minimum_[k] ? 1.0f : 0.0f;
            presence_[k] = alphaPresence_ * presence_[k] + (1.0f - alphaPresence_) * signal;
            const float a = alphaNoise_ + (1.0f - alphaNoise_) * presence_[k];
            noise_[k] = a * noise_[k] + (1.0f - a) * power_[k];
            // The tracked minimum sits below the mean noise power; the estimate may exceed it by
            // that bias but no more, so that signal leaking past the detection is not learnt.
            noise_[k] = std::min(noise_[k], kMinimumBias * minimum_[k]);
        }
    }
    // Noise is taken to be smooth across frequency: no bin's estimate may rise more than 9 dB
    // above the lowest estimate around it, so that steady tones are never learnt as noise.
    {
        float* lowest = boxed_.data();
        const std::size_t w = toneBins_;
        for (std::size_t k = 0; k < bins_; ++k) {
            const std::size_t lo = k >= w ? k - w : 0, hi = std::min(bins_, k + w + 1);
            lowest[k] = *std::min_element(noise_.begin() + std::ptrdiff_t(lo), noise_.begin() + std::ptrdiff_t(hi));
        }
        for (std::size_t k = 0; k < bins_; ++k) noise_[k] = std::min(noise_[k], kToneCap * lowest[k]);
    }

    const float floorGain = floorGain_, logFloor = std::log(floorGain_);
    const float xiMin = floorGain * floorGain;
    const float absenceRatio = priorAbsence_ / (1.0f - priorAbsence_);
    double before = 0.0, after = 0.0;
    for (std::size_t k = 0; k < bins_; ++k) {
        const float noise = std::max(noise_[k] * offsetGain_, 1e-30f);
        const float post = std::min(power_[k] / noise, 1e5f);
        const float xi = std::max(alphaDD_ * lastClean_[k] / noise + (1.0f - alphaDD_) * std::max(post - 1.0f, 0.0f), xiMin);
        const float v = xi * post / (1.0f + xi);
        const float lsa = std::min(1.0f, xi / (1.0f + xi) * std::exp(0.5f * ExpIntegral(v)));
        const float presence = 1.0f / (1.0f + absenceRatio * (1.0f + xi) * std::exp(-std::min(v, 80.0f)));
        float g = std::exp(presence * std::log(std::max(lsa, 1e-10f)) + (1.0f - presence) * logFloor);
        g = std::max(g, std::max(floorGain, gain_[k] * decayStep_));
        g = std::min(g, 1.0f);
        gain_[k] = g;
        lastClean_[k] = g * g * power_[k];
        spectrum_[k] *= g;
        before += power_[k];
        after += lastClean_[k];
    }
    isProcessing_.store(before > 1e-20 && after * 1.2589254 < before ? 1.0f : 0.0f, std::memory_order_relaxed);

    fft_->Inverse(spectrum_.data(), frame_.data());
    for (std::size_t i = 0; i < n_; ++i) ola_[i] += frame_[i] * window_[i] * olaScale_;
    accelerate::Copy(hop_, ola_.data(), output_.data());
    std::memmove(ola_.data(), ola_.data() + hop_, (n_ - hop_) * sizeof(float));
    accelerate::Zero(hop_, ola_.data() + (n_ - hop_));
}

}  // namespace dsp
