#include "zelaudiodsp/graphic/Graphic.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "zelaccelerate/fft.h"

namespace dsp {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kMinLength = 512.0f, kMaxLength = 16384.0f;
constexpr float kBandLimit = 35.0f;
// The longest FIR the band layout may ask for (384 kHz, 30 bands: about 119000 taps).
constexpr int kMaxFilterLength = 1 << 18;
// Resolution the lowest bands need: the FIR spans this many periods of the spacing of the two
// lowest band centres. With the Kaiser window below and the correction rounds, alternating
// cuts and boosts of 9 dB meet every centre within 0.2 dB from 1.6 on.
constexpr double kSpacingPeriods = 2.0;
constexpr double kKaiserBeta = 3.0;
// Parameter changes while running are taken at most this often (frames).
constexpr int kDesignInterval = 2048;
// Every design measures and corrects twice from the set gains, so the filter depends on the
// settings alone (not on the path or the order in which they arrived); a third round would
// move the centres by less than 0.1 dB.
constexpr int kCorrections = 2;
// How far a node may move from its set gain to correct the window's smoothing (dB).
constexpr double kMaxCorrection = 12.0;
// Band centres up to this fraction of the rate are corrected (the grid stops at Nyquist).
constexpr double kHighestCorrected = 0.475;

// 10^(dB / 20) as 2^(dB log2(10) / 20): a whole power of two put into the exponent bits and
// a polynomial for the fraction (relative error below 2e-7, no library call, so a loop of it
// vectorises). dB is held within +-300.
float DbToGain(float db)
{
    const float x = std::clamp(db, -300.0f, 300.0f) * 0.166096404f;  // log2(10) / 20
    // Rounded to the nearest whole number by truncating a positive value (x >= -50).
    const int whole = static_cast<int>(x + 64.5f) - 64;
    const float f = x - static_cast<float>(whole);  // -0.5 .. 0.5
    // 2^f: Taylor series of e^(f ln 2), to the sixth power.
    const float t = f * 0.693147181f;
    const float p = 1.0f + t * (1.0f + t * (0.5f + t * (0.166666667f + t * (0.0416666667f + t * (0.00833333333f + t * 0.00138888889f)))));
    const auto bits = static_cast<std::uint32_t>(whole + 127) << 23;
    return p * std::bit_cast<float>(bits);
}

// The modified Bessel function of the first kind, order 0 (its series converges fast for the
// small arguments of a Kaiser window).
double BesselI0(double x)
{
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 50 && term > 1e-17 * sum; ++k) {
        term *= q / (static_cast<double>(k) * k);
        sum += term;
    }
    return sum;
}

int NextPowerOfTwo(long long n)
{
    long long p = 1;
    while (p < n) p <<= 1;
    return static_cast<int>(p);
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
    filterLength_ = LengthFor(params_[0].load(std::memory_order_relaxed), rate_.load(std::memory_order_relaxed));
}

Graphic::~Graphic() = default;

double Graphic::GetBandFrequency(int band) const
{
    return 1000.0 * std::pow(2.0, spacing_ * (band - centreIndex_));
}

int Graphic::LengthFor(float accuracy, int rate) const
{
    const float a = std::clamp(std::isnan(accuracy) ? kMinLength : accuracy, kMinLength, kMaxLength);
    const double fs = rate >= 1 ? rate : 44100.0;
    const double lowest = GetBandFrequency(0);
    const double needed = kSpacingPeriods * fs / (lowest * (std::pow(2.0, spacing_) - 1.0));
    const double length = std::min(std::max(static_cast<double>(a), needed), static_cast<double>(kMaxFilterLength));
    return 2 * static_cast<int>(std::ceil(length / 2.0));
}

int Graphic::PartitionFor(int filterLength)
{
    return std::clamp(NextPowerOfTwo((filterLength + 7) / 8), 256, 8192);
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
    if (!prepared_) filterLength_ = LengthFor(params_[0].load(std::memory_order_relaxed), GetSampleRate());
    dirty_.store(true, std::memory_order_release);
}

void Graphic::SetChannels(int channels)
{
    channels = std::clamp(channels, 0, kMaxChannels);
    if (channels == channels_) return;
    channels_ = channels;
    if (prepared_) Prepare();
}

void Graphic::Resume()
{
    const int length = LengthFor(params_[0].load(std::memory_order_relaxed), GetSampleRate());
    if (!prepared_ || length != filterLength_ || engineChannels_ != std::max(1, channels_)) {
        filterLength_ = length;
        Prepare();
    } else {
        std::fill(historyRe_.begin(), historyRe_.end(), 0.0f);
        std::fill(historyIm_.begin(), historyIm_.end(), 0.0f);
        std::fill(input_.begin(), input_.end(), 0.0f);
        std::fill(output_.begin(), output_.end(), 0.0f);
        std::fill(delay_.begin(), delay_.end(), 0.0f);
        position_ = slot_ = delayPos_ = 0;
    }
    Design();
    framesSinceDesign_ = kDesignInterval;
    suspended_.store(false, std::memory_order_relaxed);
}

void Graphic::UpdateImpulses()
{
    if (!prepared_) return;
    Design();
}

void Graphic::Prepare()
{
    // The grid holds the windowed FIR's 2 h - 1 taps with room for the curve's response to
    // decay before it wraps.
    const auto n = static_cast<std::size_t>(NextPowerOfTwo(filterLength_));
    if (!fft_ || fft_->GetSize() != n) fft_ = std::make_unique<accelerate::RealFFT>(n);
    time_.assign(n, 0.0f);
    fir_.assign(n, 0.0f);
    bins_.assign(n / 2 + 1, {});
    segment_.assign(n / 2 + 1, 0);
    weight_.assign(n / 2 + 1, 0.0f);
    const int h = filterLength_ / 2;
    centreCos_.assign(static_cast<std::size_t>(bandCount_) * static_cast<std::size_t>(h), 0.0f);
    window_.resize(static_cast<std::size_t>(h));
    const double norm = 1.0 / BesselI0(kKaiserBeta);
    for (int i = 0; i < h; ++i) {
        const double r = static_cast<double>(i) / h;
        window_[static_cast<std::size_t>(i)] = static_cast<float>(BesselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) * norm);
    }

    engineChannels_ = std::max(1, channels_);
    block_ = PartitionFor(filterLength_);
    const int taps = filterLength_ - 1;
    partitions_ = (taps + block_ - 1) / block_;
    bins2_ = block_ + 1;
    const auto b = static_cast<std::size_t>(block_);
    const auto spectra = static_cast<std::size_t>(partitions_) * static_cast<std::size_t>(bins2_);
    const auto ch = static_cast<std::size_t>(engineChannels_);
    if (!blockFFT_ || blockFFT_->GetSize() != 2 * b) blockFFT_ = std::make_unique<accelerate::RealFFT>(2 * b);
    filterRe_.assign(spectra, 0.0f);
    filterIm_.assign(spectra, 0.0f);
    historyRe_.assign(spectra * ch, 0.0f);
    historyIm_.assign(spectra * ch, 0.0f);
    input_.assign(2 * b * ch, 0.0f);
    output_.assign(b * ch, 0.0f);
    accRe_.assign(static_cast<std::size_t>(bins2_), 0.0f);
    accIm_.assign(static_cast<std::size_t>(bins2_), 0.0f);
    work_.assign(2 * b, 0.0f);
    delayLength_ = block_ + h - 1;
    delay_.assign(static_cast<std::size_t>(delayLength_) * ch, 0.0f);
    position_ = slot_ = delayPos_ = 0;
    mappedRate_ = 0;
    prepared_ = true;
}

void Graphic::MapBins()
{
    const int rate = rate_.load(std::memory_order_relaxed);
    const double fs = rate >= 1 ? rate : 44100.0;
    const std::size_t bins = segment_.size();
    const double n = static_cast<double>(time_.size());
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
    // Per band centre the weights of the zero-phase taps in its response: 1 for the centre tap,
    // 2 cos(m w) for tap m (by the recurrence of the cosines, with no call per tap).
    const auto h = static_cast<std::size_t>(filterLength_ / 2);
    for (int b = 0; b < bandCount_; ++b) {
        float* row = centreCos_.data() + static_cast<std::size_t>(b) * h;
        const double w = 2.0 * kPi * GetBandFrequency(b) / fs;
        const double step = 2.0 * std::cos(w);
        double previous = 1.0, current = std::cos(w);
        if (h > 0) row[0] = 1.0f;
        for (std::size_t m = 1; m < h; ++m) {
            row[m] = static_cast<float>(2.0 * current);
            const double next = step * current - previous;
            previous = current;
            current = next;
        }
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
    // The zero-phase response of the sampled curve, windowed to the filter's taps.
    fft_->Inverse(bins_.data(), time_.data());
    const std::size_t n = time_.size();
    const auto h = static_cast<std::size_t>(filterLength_ / 2);
    std::fill(fir_.begin(), fir_.end(), 0.0f);
    fir_[0] = time_[0] * window_[0];
    for (std::size_t i = 1; i < h; ++i) fir_[i] = fir_[n - i] = time_[i] * window_[i];
}

void Graphic::LoadPartitions()
{
    // The causal FIR: tap j is fir_[j - (h - 1)], the centre at h - 1.
    const std::size_t n = fir_.size();
    const int h = filterLength_ / 2;
    const int taps = 2 * h - 1;
    const auto b = static_cast<std::size_t>(block_);
    const float scale = 1.0f / static_cast<float>(2 * block_);
    for (int p = 0; p < partitions_; ++p) {
        std::fill(work_.begin(), work_.end(), 0.0f);
        for (int i = 0; i < block_; ++i) {
            const int j = p * block_ + i;
            if (j >= taps) break;
            const long long m = static_cast<long long>(j) - (h - 1);
            work_[static_cast<std::size_t>(i)] = fir_[static_cast<std::size_t>(m < 0 ? m + static_cast<long long>(n) : m)];
        }
        float* re = filterRe_.data() + static_cast<std::size_t>(p) * (b + 1);
        float* im = filterIm_.data() + static_cast<std::size_t>(p) * (b + 1);
        blockFFT_->ForwardSplit(work_.data(), re, im);
        for (std::size_t k = 0; k <= b; ++k) re[k] *= scale, im[k] *= scale;
    }
}

double Graphic::Realised(int band) const
{
    const auto h = static_cast<std::size_t>(filterLength_ / 2);
    const float* row = centreCos_.data() + static_cast<std::size_t>(band) * h;
    const float* fir = fir_.data();
    // Eight running sums, so that the products pipeline and vectorise.
    float partial[8] = {};
    std::size_t m = 0;
    for (; m + 8 <= h; m += 8)
        for (std::size_t j = 0; j < 8; ++j) partial[j] += fir[m + j] * row[m + j];
    double sum = 0.0;
    for (; m < h; ++m) sum += static_cast<double>(fir[m] * row[m]);
    for (float p : partial) sum += p;
    return 20.0 * std::log10(std::max(std::abs(sum), 1e-12));
}

void Graphic::Design()
{
    if (!prepared_) return;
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
        // A flat setting is the input delayed by the latency, exactly.
        flat_ = true;
        std::fill(fir_.begin(), fir_.end(), 0.0f);
        fir_[0] = 1.0f;
        LoadPartitions();
        return;
    }
    nodes = target;
    const int rate = rate_.load(std::memory_order_relaxed);
    const double fs = rate >= 1 ? rate : 44100.0;
    SampleCurve(nodes.data(), master);
    for (int round = 0; round < kCorrections; ++round) {
        // Where the windowed filter misses a band centre, that band's node moves by the miss.
        for (int b = 0; b < bandCount_; ++b) {
            const double f = GetBandFrequency(b);
            if (f >= kHighestCorrected * fs) continue;
            const auto i = static_cast<std::size_t>(b);
            const double error = target[i] - (Realised(b) - master);
            nodes[i] = std::clamp(nodes[i] + error, target[i] - kMaxCorrection, target[i] + kMaxCorrection);
        }
        SampleCurve(nodes.data(), master);
    }
    LoadPartitions();
    flat_ = false;
}

void Graphic::TransformBlock()
{
    const auto b = static_cast<std::size_t>(block_);
    const auto bins = static_cast<std::size_t>(bins2_);
    const auto spectra = static_cast<std::size_t>(partitions_) * bins;
    const auto parts = static_cast<std::size_t>(partitions_);
    for (int c = 0; c < engineChannels_; ++c) {
        const auto cc = static_cast<std::size_t>(c);
        float* in = input_.data() + 2 * b * cc;
        float* hre = historyRe_.data() + spectra * cc;
        float* him = historyIm_.data() + spectra * cc;
        const auto slot = static_cast<std::size_t>(slot_);
        blockFFT_->ForwardSplit(in, hre + slot * bins, him + slot * bins);
        // The output block: the sum over partitions of each one's taps times the input
        // spectrum of as many blocks ago.
        float* __restrict accRe = accRe_.data();
        float* __restrict accIm = accIm_.data();
        std::fill_n(accRe, bins, 0.0f);
        std::fill_n(accIm, bins, 0.0f);
        for (std::size_t p = 0; p < parts; ++p) {
            const std::size_t s = (slot + parts - p) % parts;
            const float* __restrict xr = hre + s * bins;
            const float* __restrict xi = him + s * bins;
            const float* __restrict fr = filterRe_.data() + p * bins;
            const float* __restrict fi = filterIm_.data() + p * bins;
            for (std::size_t k = 0; k < bins; ++k) {
                accRe[k] += xr[k] * fr[k] - xi[k] * fi[k];
                accIm[k] += xr[k] * fi[k] + xi[k] * fr[k];
            }
        }
        blockFFT_->InverseSplitUnscaled(accRe, accIm, work_.data());
        // Overlap-save: the last B samples are the block's output; the newest input block
        // becomes the older half of the next transform.
        std::copy_n(work_.data() + b, b, output_.data() + b * cc);
        std::copy_n(in + b, b, in);
    }
    slot_ = (slot_ + 1) % partitions_;
}

void Graphic::ProcessOneSample(const float* in, float* out)
{
    if (!prepared_) {
        std::fill_n(out, channels_, 0.0f);
        return;
    }
    if (framesSinceDesign_ >= kDesignInterval) {
        if (dirty_.load(std::memory_order_acquire)) {
            Design();
            framesSinceDesign_ = 0;
        }
    } else {
        ++framesSinceDesign_;
    }
    const int channels = std::min(channels_, engineChannels_);
    const auto b = static_cast<std::size_t>(block_);
    const auto pos = static_cast<std::size_t>(position_);
    const auto dpos = static_cast<std::size_t>(delayPos_);
    const auto dlen = static_cast<std::size_t>(delayLength_);
    for (int c = 0; c < channels; ++c) {
        const auto cc = static_cast<std::size_t>(c);
        const float x = in[c];
        input_[2 * b * cc + b + pos] = x;
        float& d = delay_[dlen * cc + dpos];
        out[c] = flat_ ? d : output_[b * cc + pos];
        d = x;
    }
    for (int c = channels; c < channels_; ++c) out[c] = 0.0f;
    delayPos_ = delayPos_ + 1 == delayLength_ ? 0 : delayPos_ + 1;
    if (++position_ == block_) {
        TransformBlock();
        position_ = 0;
    }
}

int Graphic::GetLatency() const
{
    return PartitionFor(filterLength_) + filterLength_ / 2 - 1;
}

int Graphic::GetFFTSize() const
{
    return 2 * PartitionFor(filterLength_);
}

}  // namespace dsp
