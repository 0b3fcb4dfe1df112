#include "zelaudiodsp/crossover/CrossOver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zelaccelerate/fft.h"

namespace dsp::crossover {
namespace {

constexpr std::size_t kPartition = 256;
constexpr std::size_t kBins = kPartition + 1;
constexpr std::size_t kShortHalfLength = 256;
constexpr std::size_t kLongHalfLength = 1024;
// Type 0: Linkwitz-Riley filters of order 2 kButterworthOrder (the Butterworth low or high
// pass of that order applied twice), as kSections second-order sections per Butterworth.
constexpr std::size_t kButterworthOrder = 4;
constexpr std::size_t kSections = kButterworthOrder / 2;
static_assert(kButterworthOrder % 2 == 0, "an even Butterworth order keeps the low and high pass in phase");

// Quality of Butterworth section k: 1 / (2 cos((2k + 1) pi / (2 order))).
double ButterworthQ(std::size_t k)
{
    return 0.5 / std::cos(static_cast<double>(2 * k + 1) * M_PI / (2.0 * static_cast<double>(kButterworthOrder)));
}

std::size_t RateFactor(float rate)
{
    if (rate <= 50000.0f) return 1;
    if (rate <= 100000.0f) return 2;
    if (rate <= 200000.0f) return 4;
    return 8;
}

std::size_t NextPowerOfTwo(std::size_t n)
{
    std::size_t p = 1;
    while (p < n) p <<= 1;
    return p;
}

// Blackman-windowed sinc low pass of length 2 halfLength + 1, normalised to unit gain at DC.
void DesignLowPass(double* h, std::size_t halfLength, double cutoff, double rate)
{
    const std::size_t length = 2 * halfLength + 1;
    const double wc = cutoff / rate;
    double sum = 0.0;
    for (std::size_t n = 0; n < length; ++n) {
        const double t = static_cast<double>(n) - static_cast<double>(halfLength);
        const double x = 2.0 * wc * t;
        const double sinc = t == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
        const double phase = 2.0 * M_PI * static_cast<double>(n) / static_cast<double>(length - 1);
        const double window = 0.42 - 0.5 * std::cos(phase) + 0.08 * std::cos(2.0 * phase);
        h[n] = 2.0 * wc * sinc * window;
        sum += h[n];
    }
    for (std::size_t n = 0; n < length; ++n) h[n] /= sum;
}

// sum += x * h over n complex values, as plain real arithmetic (the same products and sums as
// the complex operator, without its checks for infinite parts), so that it runs in vector lanes.
// sum += x h over n complex values. Four values at a time: the products are the same as the
// scalar form's and are added in its order, so the results are identical.
typedef float Float8 __attribute__((vector_size(32)));
typedef int Int8 __attribute__((vector_size(32)));

// A lane permutation of one vector, in each compiler's own spelling.
#if defined(__clang__)
#define ZEL_SHUFFLE8(v, a, b, c, d, e, f, g, h) __builtin_shufflevector(v, v, a, b, c, d, e, f, g, h)
#else
#define ZEL_SHUFFLE8(v, a, b, c, d, e, f, g, h) __builtin_shuffle(v, Int8{a, b, c, d, e, f, g, h})
#endif

inline __attribute__((always_inline)) void MultiplyAddBody(const std::complex<float>* x, const std::complex<float>* h,
                                                           std::complex<float>* sum, std::size_t n)
{
    const float* xp = reinterpret_cast<const float*>(x);
    const float* hp = reinterpret_cast<const float*>(h);
    float* sp = reinterpret_cast<float*>(sum);
    const Float8 sign = {-1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f, -1.0f, 1.0f};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Float8 xv, hv, sv;
        std::memcpy(&xv, xp + 2 * i, sizeof xv);
        std::memcpy(&hv, hp + 2 * i, sizeof hv);
        std::memcpy(&sv, sp + 2 * i, sizeof sv);
        const Float8 hr = ZEL_SHUFFLE8(hv, 0, 0, 2, 2, 4, 4, 6, 6);
        const Float8 hi = ZEL_SHUFFLE8(hv, 1, 1, 3, 3, 5, 5, 7, 7);
        const Float8 xs = ZEL_SHUFFLE8(xv, 1, 0, 3, 2, 5, 4, 7, 6);
        // Real lanes: xr hr + -(xi hi); imaginary lanes: xi hr + xr hi.
        sv += xv * hr + (xs * hi) * sign;
        std::memcpy(sp + 2 * i, &sv, sizeof sv);
    }
    for (; i < n; ++i) {
        const float xr = xp[2 * i], xi = xp[2 * i + 1], hr = hp[2 * i], hi = hp[2 * i + 1];
        sp[2 * i] += xr * hr - xi * hi;
        sp[2 * i + 1] += xr * hi + xi * hr;
    }
}

void MultiplyAddDefault(const std::complex<float>* x, const std::complex<float>* h, std::complex<float>* sum,
                        std::size_t n)
{
    MultiplyAddBody(x, h, sum, n);
}

__attribute__((target("avx2"))) void MultiplyAddAvx2(const std::complex<float>* x, const std::complex<float>* h,
                                                    std::complex<float>* sum, std::size_t n)
{
    MultiplyAddBody(x, h, sum, n);
}

void MultiplyAdd(const std::complex<float>* x, const std::complex<float>* h, std::complex<float>* sum, std::size_t n)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        MultiplyAddAvx2(x, h, sum, n);
    else
        MultiplyAddDefault(x, h, sum, n);
}

}  // namespace

struct CrossOver::Channel {
    // Per cutoff the Linkwitz-Riley low and high pass (each Butterworth twice).
    filters::Biquad lowPass[kMaxBands - 1][2 * kSections];
    filters::Biquad highPass[kMaxBands - 1][2 * kSections];
    // Per band, per cutoff above it, the all-pass that matches that cutoff's phase.
    filters::Biquad allPass[kMaxBands][kMaxBands - 1][kSections];
    zel::Vector<float> input;                 // previous and current partition, 2 x kPartition
    zel::Vector<std::complex<float>> spectra; // frequency-domain delay line, partitions x kBins
    zel::Vector<float> history;               // ring of past input for the delayed band
    zel::Vector<float> bandBlock;             // band outputs of the last partition, kMaxBands x kPartition
    std::size_t position = 0;
    std::size_t head = 0;
    std::size_t historyPosition = 0;
};

CrossOver::CrossOver(int maxBlockSize, float sampleRate, int channels, FIR* /*fir*/, unsigned bandCount,
                     CrossOverType type, const float* cutoffs)
    : sampleRate_(sampleRate > 0.0f && std::isfinite(sampleRate) ? sampleRate : 44100.0f),
      channels_(static_cast<std::size_t>(std::max(channels, 0))),
      maxBlock_(static_cast<std::size_t>(std::max(maxBlockSize, 1))),
      bands_(std::clamp(bandCount, 1u, kMaxBands)),
      type_(type <= kCrossOverTypeLinearPhase ? type : kCrossOverTypeLinearPhase)
{
    double f = 125.0;
    for (std::size_t i = 0; i < kMaxBands - 1; ++i, f *= 4.0) {
        const bool given = cutoffs && i + 1 < bands_ && std::isfinite(cutoffs[i]);
        cutoffs_[i] = given ? cutoffs[i] : static_cast<float>(f);
    }
    Allocate();
}

CrossOver::~CrossOver() = default;

std::size_t CrossOver::HalfLength() const
{
    const std::size_t base = type_ == kCrossOverTypeShortLinearPhase ? kShortHalfLength : kLongHalfLength;
    return base * RateFactor(sampleRate_);
}

std::size_t CrossOver::PartitionCount() const
{
    return (2 * HalfLength() + 1 + kPartition - 1) / kPartition;
}

unsigned CrossOver::GetSystemDelay() const
{
    return IsLinearPhase() ? static_cast<unsigned>(kPartition + HalfLength()) : 0u;
}

void CrossOver::Allocate()
{
    const std::size_t longHalf = kLongHalfLength * RateFactor(sampleRate_);
    maxPartitions_ = (2 * longHalf + 1 + kPartition - 1) / kPartition;
    if (!fft_) fft_ = std::make_unique<accelerate::RealFFT>(2 * kPartition);

    bandData_.assign(kMaxBands * channels_ * maxBlock_, 0.0f);
    bandPlanes_.assign(kMaxBands * std::max<std::size_t>(channels_, 1), nullptr);
    for (std::size_t b = 0; b < kMaxBands; ++b)
        for (std::size_t c = 0; c < channels_; ++c)
            bandPlanes_[b * channels_ + c] = bandData_.data() + (b * channels_ + c) * maxBlock_;

    kernels_.assign((kMaxBands - 1) * maxPartitions_ * kBins, std::complex<float>());
    kernelTime_.assign(2 * longHalf + 1, 0.0);
    scratchTime_.assign(2 * kPartition, 0.0f);
    scratchLow_.assign(kPartition, 0.0f);
    scratchBins_.assign(kBins * 2, std::complex<float>());

    const std::size_t ring = NextPowerOfTwo(longHalf + 2 * kPartition);
    state_.clear();
    state_.resize(channels_);
    for (Channel& ch : state_) {
        ch.input.assign(2 * kPartition, 0.0f);
        ch.spectra.assign(maxPartitions_ * kBins, std::complex<float>());
        ch.history.assign(ring, 0.0f);
        ch.bandBlock.assign(kMaxBands * kPartition, 0.0f);
    }
    DesignFilters();
}

void CrossOver::SetSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
    sampleRate_ = rate;
    Allocate();
}

void CrossOver::SetChannelCount(int channels)
{
    channels_ = static_cast<std::size_t>(std::max(channels, 0));
    Allocate();
}

void CrossOver::SetMaxProcessingBlockSize(int n)
{
    if (n <= 0 || static_cast<std::size_t>(n) <= maxBlock_) return;
    maxBlock_ = static_cast<std::size_t>(n);
    Allocate();
}

void CrossOver::SetCrossoverType(CrossOverType type)
{
    if (type > kCrossOverTypeLinearPhase || type == type_) return;
    type_ = type;
    DesignFilters();
    Reset();
}

void CrossOver::SetNumBands(unsigned bands)
{
    bands_ = std::clamp(bands, 1u, kMaxBands);
    DesignFilters();
}

void CrossOver::SetCutoffs(const float* cutoffs, std::size_t count)
{
    count = std::min<std::size_t>(count, kMaxBands - 1);
    for (std::size_t i = 0; i < count; ++i)
        if (cutoffs && std::isfinite(cutoffs[i])) cutoffs_[i] = cutoffs[i];
    bands_ = static_cast<unsigned>(count + 1);
    DesignFilters();
    if (clearHistoryOnCutoffChange && IsLinearPhase())
        for (Channel& ch : state_) std::fill(ch.spectra.begin(), ch.spectra.end(), std::complex<float>());
}

void CrossOver::SetCutoffs(std::initializer_list<float> cutoffs, std::size_t count)
{
    float values[kMaxBands - 1] = {};
    std::size_t n = 0;
    for (float v : cutoffs)
        if (n < kMaxBands - 1) values[n++] = v;
    SetCutoffs(values, std::min(count, n));
}

void CrossOver::DesignFilters()
{
    const std::size_t filters = bands_ - 1;
    const double top = 0.49 * sampleRate_;
    for (std::size_t i = 0; i < filters; ++i) sorted_[i] = std::clamp(static_cast<double>(cutoffs_[i]), 10.0, top);
    std::sort(sorted_, sorted_ + filters);

    if (!IsLinearPhase()) {
        for (std::size_t f = 0; f < filters; ++f) {
            for (std::size_t k = 0; k < kSections; ++k) {
                const double q = ButterworthQ(k);
                const auto low = filters::DesignBiquad(filters::BiquadType::kLowPass, sorted_[f], sampleRate_, q);
                const auto high = filters::DesignBiquad(filters::BiquadType::kHighPass, sorted_[f], sampleRate_, q);
                const auto all = filters::DesignBiquad(filters::BiquadType::kAllPass, sorted_[f], sampleRate_, q);
                for (Channel& ch : state_) {
                    for (std::size_t twice : {k, k + kSections}) {
                        ch.lowPass[f][twice].SetCoefficients(low);
                        ch.highPass[f][twice].SetCoefficients(high);
                    }
                    for (std::size_t b = 0; b < f; ++b) ch.allPass[b][f][k].SetCoefficients(all);
                }
            }
        }
        return;
    }

    const std::size_t half = HalfLength(), length = 2 * half + 1, partitions = PartitionCount();
    for (std::size_t f = 0; f < filters; ++f) {
        DesignLowPass(kernelTime_.data(), half, sorted_[f], sampleRate_);
        for (std::size_t k = 0; k < partitions; ++k) {
            std::fill(scratchTime_.begin(), scratchTime_.end(), 0.0f);
            for (std::size_t n = 0; n < kPartition && k * kPartition + n < length; ++n)
                scratchTime_[n] = static_cast<float>(kernelTime_[k * kPartition + n]);
            fft_->Forward(scratchTime_.data(), kernels_.data() + (f * maxPartitions_ + k) * kBins);
        }
    }
}

void CrossOver::Reset()
{
    for (Channel& ch : state_) {
        for (auto& cutoff : ch.lowPass)
            for (auto& section : cutoff) section.Reset();
        for (auto& cutoff : ch.highPass)
            for (auto& section : cutoff) section.Reset();
        for (auto& band : ch.allPass)
            for (auto& cutoff : band)
                for (auto& section : cutoff) section.Reset();
        std::fill(ch.input.begin(), ch.input.end(), 0.0f);
        std::fill(ch.spectra.begin(), ch.spectra.end(), std::complex<float>());
        std::fill(ch.history.begin(), ch.history.end(), 0.0f);
        std::fill(ch.bandBlock.begin(), ch.bandBlock.end(), 0.0f);
        ch.position = ch.head = ch.historyPosition = 0;
    }
    std::fill(bandData_.begin(), bandData_.end(), 0.0f);
}

float* const* CrossOver::GetCrossOverOutput(unsigned band)
{
    return band < kMaxBands && channels_ ? bandPlanes_.data() + band * channels_ : nullptr;
}

float* CrossOver::GetCrossOverOutput(unsigned band, unsigned channel)
{
    return band < kMaxBands && channel < channels_ ? bandPlanes_[band * channels_ + channel] : nullptr;
}

void CrossOver::Process(unsigned frames, const float* const* in, zel::utility::Flags<std::uint64_t> /*flags*/)
{
    const std::size_t n = std::min<std::size_t>(frames, maxBlock_);
    if (!n || !in || !channels_) return;
    if (IsLinearPhase())
        ProcessFIR(n, in);
    else
        ProcessIIR(n, in);
}

// A tree of Linkwitz-Riley splits: band f is the low pass at cutoff f of what the lower
// cutoffs' high passes left, the last band the remainder. The low and high pass of one cutoff
// are in phase and add up to an all-pass, so every band below a cutoff also passes that
// cutoff's all-pass: the bands then share one phase and add up to the input through the
// cascade of the all-passes, flat in magnitude and without latency.
void CrossOver::ProcessIIR(std::size_t frames, const float* const* in)
{
    const std::size_t filters = bands_ - 1;
    const bool middleOnly = skipLowHigh_.load(std::memory_order_relaxed) && filters >= 2;
    for (std::size_t c = 0; c < channels_; ++c) {
        Channel& ch = state_[c];
        if (middleOnly) {
            // Band 1 alone: the high pass at cutoff 0, then the low pass at cutoff 1; the other
            // bands hold zeros.
            float* middle = bandPlanes_[channels_ + c];
            std::memmove(middle, in[c], frames * sizeof(float));
            for (auto& section : ch.highPass[0]) section.Process(middle, middle, frames);
            for (auto& section : ch.lowPass[1]) section.Process(middle, middle, frames);
            for (std::size_t b = 0; b <= filters; ++b)
                if (b != 1) std::fill_n(bandPlanes_[b * channels_ + c], frames, 0.0f);
            continue;
        }
        float* rest = bandPlanes_[filters * channels_ + c];
        std::memmove(rest, in[c], frames * sizeof(float));
        for (std::size_t f = 0; f < filters; ++f) {
            float* band = bandPlanes_[f * channels_ + c];
            std::memcpy(band, rest, frames * sizeof(float));
            for (std::size_t k = 0; k < 2 * kSections; ++k)
                ch.lowPass[f][k].ProcessPair(ch.highPass[f][k], band, rest, frames);
        }
        for (std::size_t b = 0; b + 1 < filters; ++b) {
            float* band = bandPlanes_[b * channels_ + c];
            for (std::size_t f = b + 1; f < filters; ++f)
                for (auto& section : ch.allPass[b][f]) section.Process(band, band, frames);
        }
    }
}

void CrossOver::ProcessFIR(std::size_t frames, const float* const* in)
{
    for (std::size_t c = 0; c < channels_; ++c) {
        Channel& ch = state_[c];
        const std::size_t mask = ch.history.size() - 1;
        std::size_t done = 0;
        while (done < frames) {
            const std::size_t n = std::min(frames - done, kPartition - ch.position);
            const float* src = in[c] + done;
            std::memcpy(ch.input.data() + kPartition + ch.position, src, n * sizeof(float));
            for (std::size_t i = 0; i < n; ++i) ch.history[(ch.historyPosition + i) & mask] = src[i];
            ch.historyPosition = (ch.historyPosition + n) & mask;
            for (std::size_t b = 0; b < bands_; ++b)
                std::memcpy(bandPlanes_[b * channels_ + c] + done, ch.bandBlock.data() + b * kPartition + ch.position,
                            n * sizeof(float));
            ch.position += n;
            done += n;
            if (ch.position == kPartition) {
                RunBlock(ch);
                ch.position = 0;
            }
        }
    }
}

// One partition: the input spectrum enters the delay line, every low pass is the sum of the
// delayed spectra times its kernel partitions, and the bands are formed from the low passes.
void CrossOver::RunBlock(Channel& ch)
{
    const std::size_t partitions = PartitionCount(), filters = bands_ - 1;
    std::complex<float>* current = ch.spectra.data() + ch.head * kBins;
    fft_->Forward(ch.input.data(), current);

    const std::size_t mask = ch.history.size() - 1;
    const std::size_t delayedStart = (ch.historyPosition - kPartition - HalfLength()) & mask;
    float* last = ch.bandBlock.data() + filters * kPartition;
    for (std::size_t i = 0; i < kPartition; ++i) last[i] = ch.history[(delayedStart + i) & mask];

    std::complex<float>* sum = scratchBins_.data();
    for (std::size_t f = 0; f < filters; ++f) {
        std::fill(sum, sum + kBins, std::complex<float>());
        for (std::size_t k = 0; k < partitions; ++k) {
            const std::size_t slot = (ch.head + maxPartitions_ - k) % maxPartitions_;
            const std::complex<float>* x = ch.spectra.data() + slot * kBins;
            const std::complex<float>* h = kernels_.data() + (f * maxPartitions_ + k) * kBins;
            MultiplyAdd(x, h, sum, kBins);
        }
        fft_->Inverse(sum, scratchTime_.data());
        // Band f is this low pass minus the one below it; the last band is the delayed input
        // minus the top low pass, so that the bands add up to the delayed input.
        const float* low = scratchTime_.data() + kPartition;
        float* band = ch.bandBlock.data() + f * kPartition;
        float* below = scratchLow_.data();
        for (std::size_t i = 0; i < kPartition; ++i) {
            band[i] = f > 0 ? low[i] - below[i] : low[i];
            below[i] = low[i];
        }
    }
    if (filters > 0)
        for (std::size_t i = 0; i < kPartition; ++i) last[i] -= scratchLow_[i];
    std::memcpy(ch.input.data(), ch.input.data() + kPartition, kPartition * sizeof(float));
    ch.head = (ch.head + 1) % maxPartitions_;
}

void CrossOver::SetFreqsGrid(const float* frequencies, std::size_t count)
{
    grid_.assign(frequencies, frequencies + (frequencies ? count : 0));
}

bool CrossOver::GetBandFreqResponse(unsigned band, float* magnitudesDB) const
{
    if (band >= bands_ || !magnitudesDB) return false;
    const std::size_t filters = bands_ - 1;
    const std::size_t half = HalfLength();
    zel::Vector<double> kernel(IsLinearPhase() ? (filters * (2 * half + 1)) : 0);
    if (IsLinearPhase())
        for (std::size_t f = 0; f < filters; ++f) DesignLowPass(kernel.data() + f * (2 * half + 1), half, sorted_[f], sampleRate_);
    for (std::size_t g = 0; g < grid_.size(); ++g) {
        const double hz = grid_[g];
        std::complex<double> response;
        if (IsLinearPhase()) {
            // Zero-phase amplitudes of the low passes around the common delay.
            auto amplitude = [&](std::size_t f) {
                const double* h = kernel.data() + f * (2 * half + 1);
                const double w = 2.0 * M_PI * hz / sampleRate_;
                double a = h[half];
                for (std::size_t n = 1; n <= half; ++n) a += 2.0 * h[half + n] * std::cos(w * static_cast<double>(n));
                return a;
            };
            const double upper = band < filters ? amplitude(band) : 1.0;
            const double lower = band > 0 ? amplitude(band - 1) : 0.0;
            response = upper - lower;
        } else {
            // The tree of Process: the high passes below the band, its own low pass, and the
            // all-passes of the cutoffs above it.
            const auto cascade = [&](filters::BiquadType type, std::size_t f, std::size_t times) {
                std::complex<double> r = 1.0;
                for (std::size_t k = 0; k < kSections; ++k)
                    r *= std::pow(filters::DesignBiquad(type, sorted_[f], sampleRate_, ButterworthQ(k)).Response(hz, sampleRate_),
                                  static_cast<double>(times));
                return r;
            };
            response = 1.0;
            for (std::size_t f = 0; f < band && f < filters; ++f) response *= cascade(filters::BiquadType::kHighPass, f, 2);
            if (band < filters) {
                response *= cascade(filters::BiquadType::kLowPass, band, 2);
                for (std::size_t f = band + 1; f < filters; ++f) response *= cascade(filters::BiquadType::kAllPass, f, 1);
            }
        }
        magnitudesDB[g] = static_cast<float>(20.0 * std::log10(std::abs(response) + 1e-12));
    }
    return true;
}

}  // namespace dsp::crossover
