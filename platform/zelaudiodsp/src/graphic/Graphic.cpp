#include "zelaudiodsp/graphic/Graphic.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/fft.h"

namespace dsp {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kMinLength = 512.0f, kMaxLength = 16384.0f;
constexpr float kBandLimit = 35.0f;
// Parameter changes while running are taken at most this often (frames).
constexpr int kDesignInterval = 2048;
// Designs on the main thread measure and correct three times; on the processing thread once,
// starting from the last corrections, with further single rounds at the next chances while a
// band centre is still off by more than kTolerance dB.
constexpr int kFullRounds = 3;
constexpr int kMaxRefinements = 4;
constexpr double kTolerance = 0.05;
// How far a node may move from its set gain to correct the window's smoothing (dB).
constexpr double kMaxCorrection = 12.0;

float DbToGain(float db)
{
    return std::exp(db * 0.115129255f);
}

}  // namespace

Graphic::Graphic(int bandCount)
{
    if (bandCount <= 15) {
        bandCount_ = 10, centreIndex_ = 5, spacing_ = 1.0;
    } else if (bandCount <= 25) {
        bandCount_ = 20, centreIndex_ = 11, spacing_ = 0.5;
    } else {
        bandCount_ = 30, centreIndex_ = 16, spacing_ = 1.0 / 3.0;
    }
    for (auto& p : params_) p.store(0.0f, std::memory_order_relaxed);
    // The default setting: 2432 points, 0 dB, a range of 32 dB, every band flat.
    params_[0].store(kMinLength + 0.120997f * (kMaxLength - kMinLength), std::memory_order_relaxed);
    params_[2].store(1.0f + 0.392405f * 79.0f, std::memory_order_relaxed);
    filterLength_ = LengthFor(params_[0].load(std::memory_order_relaxed));
}

Graphic::~Graphic() = default;

double Graphic::GetBandFrequency(int band) const
{
    return 1000.0 * std::pow(2.0, spacing_ * (band - centreIndex_));
}

int Graphic::LengthFor(float accuracy)
{
    const float a = std::clamp(accuracy, kMinLength, kMaxLength);
    return 2 * static_cast<int>(std::lround(a / 2.0f));
}

void Graphic::GetBounds(int index, float& lo, float& hi) const
{
    lo = 0.0f;
    hi = 1.0f;
    switch (index) {
    case 0: lo = kMinLength, hi = kMaxLength; break;
    case 1: lo = -32.0f, hi = 32.0f; break;
    case 2: lo = 1.0f, hi = 80.0f; break;
    case 3: break;
    default:
        if (index >= kFirstBand && index < kFirstBand + bandCount_) lo = -kBandLimit, hi = kBandLimit;
        break;
    }
}

void Graphic::SetParameter(int index, float value)
{
    if (index < 0 || index >= kFirstBand + bandCount_ || std::isnan(value)) return;
    float lo = 0.0f, hi = 1.0f;
    GetBounds(index, lo, hi);
    value = std::clamp(value, lo, hi);
    params_[static_cast<std::size_t>(index)].store(value, std::memory_order_relaxed);
    if (index == 3 && value >= 0.5f)
        for (int b = 0; b < bandCount_; ++b) params_[static_cast<std::size_t>(kFirstBand + b)].store(0.0f, std::memory_order_relaxed);
    if (index != 0) dirty_.store(true, std::memory_order_release);
}

float Graphic::GetParameter(int index) const
{
    if (index < 0 || index >= kFirstBand + bandCount_) return 0.0f;
    return params_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

void Graphic::SetSampleRate(int rate)
{
    rate_.store(std::max(0, rate), std::memory_order_relaxed);
    dirty_.store(true, std::memory_order_release);
}

void Graphic::SetChannels(int channels)
{
    channels = std::clamp(channels, 0, kMaxChannels);
    if (channels == channels_) return;
    channels_ = channels;
    if (engine_) Prepare();
}

void Graphic::Resume()
{
    const int length = LengthFor(params_[0].load(std::memory_order_relaxed));
    if (!engine_ || length != filterLength_ || engine_->GetChannelCount() != std::max(1, channels_)) {
        filterLength_ = length;
        Prepare();
    } else {
        engine_->Reset();
    }
    Design(true);
    framesSinceDesign_ = kDesignInterval;
    suspended_.store(false, std::memory_order_relaxed);
}

void Graphic::UpdateImpulses()
{
    if (!engine_) return;
    Design(false);
}

void Graphic::Prepare()
{
    engine_ = std::make_unique<FFTConvolutionEngine>(filterLength_, std::max(1, channels_));
    const auto n = static_cast<std::size_t>(engine_->GetFFTSize());
    if (!fft_ || fft_->GetSize() != n) fft_ = std::make_unique<accelerate::RealFFT>(n);
    spectrum_.assign(n, 1.0);
    time_.assign(n, 0.0f);
    fir_.assign(n, 0.0f);
    bins_.assign(n / 2 + 1, {});
    segment_.assign(n / 2 + 1, 0);
    weight_.assign(n / 2 + 1, 0.0f);
    const int h = filterLength_ / 2;
    window_.resize(static_cast<std::size_t>(h));
    for (int i = 0; i < h; ++i) {
        const double x = kPi * i / h;
        window_[static_cast<std::size_t>(i)] = static_cast<float>(0.42 + 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x));
    }
    mappedRate_ = 0;
    lastIn_ = nullptr;
    lastOut_ = nullptr;
}

void Graphic::MapBins()
{
    const int rate = rate_.load(std::memory_order_relaxed);
    const double fs = rate >= 1 ? rate : 44100.0;
    const std::size_t bins = segment_.size();
    const double n = static_cast<double>(spectrum_.size());
    const int last = bandCount_ - 1;
    for (std::size_t k = 0; k < bins; ++k) {
        const double f = static_cast<double>(k) * fs / n;
        // Position on the band axis: band b's centre at b.
        const double x = k == 0 ? -1.0 : std::log2(f / 1000.0) / spacing_ + centreIndex_;
        int segment = 0;
        double w = 0.0;
        if (x >= last) {
            segment = last - 1;
            w = 1.0;
        } else if (x > 0.0) {
            segment = static_cast<int>(x);
            w = 0.5 * (1.0 - std::cos(kPi * (x - segment)));
        }
        segment_[k] = segment;
        weight_[k] = static_cast<float>(w);
    }
    mappedRate_ = rate;
}

void Graphic::SampleCurve(const double* nodes, double masterDb)
{
    const std::size_t bins = bins_.size();
    for (std::size_t k = 0; k < bins; ++k) {
        const int s = segment_[k];
        const double w = weight_[k];
        const double db = nodes[s] * (1.0 - w) + nodes[s + 1] * w + masterDb;
        bins_[k] = {DbToGain(static_cast<float>(db)), 0.0f};
    }
    // The zero-phase response of the sampled curve, windowed to the filter's taps and
    // transformed back: the real, even spectrum the convolution multiplies by.
    fft_->Inverse(bins_.data(), time_.data());
    const std::size_t n = time_.size();
    const auto h = static_cast<std::size_t>(filterLength_ / 2);
    std::fill(fir_.begin(), fir_.end(), 0.0f);
    fir_[0] = time_[0] * window_[0];
    for (std::size_t i = 1; i < h; ++i) fir_[i] = fir_[n - i] = time_[i] * window_[i];
    fft_->Forward(fir_.data(), bins_.data());
    for (std::size_t k = 0; k < bins; ++k) {
        spectrum_[k] = bins_[k].real();
        if (k > 0 && k < n - k) spectrum_[n - k] = spectrum_[k];
    }
}

double Graphic::Realised(double frequency) const
{
    const int rate = rate_.load(std::memory_order_relaxed);
    const double fs = rate >= 1 ? rate : 44100.0;
    const double pos = frequency * static_cast<double>(spectrum_.size()) / fs;
    const auto i = static_cast<std::size_t>(pos);
    if (i + 1 >= spectrum_.size() / 2) return 0.0;
    const double t = pos - static_cast<double>(i);
    const double v = std::abs(spectrum_[i]) * (1.0 - t) + std::abs(spectrum_[i + 1]) * t;
    return 20.0 * std::log10(std::max(v, 1e-12));
}

void Graphic::Design(bool full)
{
    if (!engine_) return;
    dirty_.store(false, std::memory_order_relaxed);
    if (mappedRate_ != rate_.load(std::memory_order_relaxed)) MapBins();
    const double range = params_[2].load(std::memory_order_relaxed);
    const double master = params_[1].load(std::memory_order_relaxed);
    std::array<double, kMaxBands> target{}, nodes{};
    bool flat = master == 0.0;
    for (int b = 0; b < bandCount_; ++b) {
        const double g = params_[static_cast<std::size_t>(kFirstBand + b)].load(std::memory_order_relaxed);
        target[static_cast<std::size_t>(b)] = std::clamp(g, -range / 2.0, range / 2.0);
        flat = flat && g == 0.0;
    }
    if (flat) {
        // A flat setting is the unit impulse: the input delayed by the latency, exactly.
        std::fill(spectrum_.begin(), spectrum_.end(), 1.0);
        correction_.fill(0.0);
        refinements_ = 0;
        return;
    }
    if (full) correction_.fill(0.0);
    for (int b = 0; b < bandCount_; ++b) {
        const auto i = static_cast<std::size_t>(b);
        nodes[i] = target[i] + correction_[i];
    }
    const int rate = rate_.load(std::memory_order_relaxed);
    const double fs = rate >= 1 ? rate : 44100.0;
    double worst = 0.0;
    for (int round = 0; round < (full ? kFullRounds : 1); ++round) {
        SampleCurve(nodes.data(), master);
        // Where the windowed filter misses a band centre, that band's node moves by the miss.
        worst = 0.0;
        for (int b = 0; b < bandCount_; ++b) {
            const double f = GetBandFrequency(b);
            if (f >= 0.45 * fs) continue;
            const auto i = static_cast<std::size_t>(b);
            const double error = target[i] - (Realised(f) - master);
            const double moved = std::clamp(nodes[i] + error, target[i] - kMaxCorrection, target[i] + kMaxCorrection);
            if (moved != nodes[i]) worst = std::max(worst, std::abs(error));
            nodes[i] = moved;
        }
    }
    for (int b = 0; b < bandCount_; ++b) {
        const auto i = static_cast<std::size_t>(b);
        correction_[i] = nodes[i] - target[i];
    }
    if (!full && worst > kTolerance && refinements_ < kMaxRefinements) {
        ++refinements_;
        dirty_.store(true, std::memory_order_relaxed);
    } else {
        refinements_ = 0;
    }
}

void Graphic::ProcessOneSample(const float* in, float* out)
{
    if (!engine_) {
        std::fill_n(out, channels_, 0.0f);
        return;
    }
    if (framesSinceDesign_ >= kDesignInterval) {
        if (dirty_.load(std::memory_order_acquire)) {
            Design(false);
            framesSinceDesign_ = 0;
        }
    } else {
        ++framesSinceDesign_;
    }
    if (in != lastIn_ || out != lastOut_) {
        for (int c = 0; c < channels_; ++c) {
            inPlanes_[static_cast<std::size_t>(c)] = in + c;
            outPlanes_[static_cast<std::size_t>(c)] = out + c;
        }
        lastIn_ = in;
        lastOut_ = out;
    }
    engine_->Process(inPlanes_.data(), outPlanes_.data(), channels_, 1, spectrum_.data());
}

int Graphic::GetLatency() const
{
    return engine_ ? engine_->GetLatency() : FFTConvolutionEngine::LatencyFor(filterLength_);
}

int Graphic::GetFFTSize() const
{
    return engine_ ? engine_->GetFFTSize() : FFTConvolutionEngine::FFTSizeFor(filterLength_);
}

}  // namespace dsp
