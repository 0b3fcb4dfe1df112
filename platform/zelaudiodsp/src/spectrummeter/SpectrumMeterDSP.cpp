/*
 * Mixes blocks of planar audio to one signal, keeps it in a ring and turns overlapping windowed
 * frames of it into an averaged magnitude spectrum that callers poll. Prepare must run before
 * Process does anything. Size, window and overlap setters raise a pending flag, and the next
 * Process call rebuilds the window table and clears the state. Process calls Analyse once a hop,
 * which fills the history and the mean that GetBands converts to the chosen scale.
 */
#include "zelaudiodsp/spectrummeter/SpectrumMeterDSP.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/fft.h"

namespace dsp::spectrummeter {
namespace {

constexpr std::size_t kMaxSize = 8192;
constexpr std::size_t kMaxBins = kMaxSize / 2 + 1;
constexpr std::size_t kMaxAverage = 32;

double WindowValue(FFTWindow w, std::size_t n, std::size_t size)
{
    const double x = 2.0 * M_PI * static_cast<double>(n) / static_cast<double>(size);  // periodic windows
    switch (w) {
    case kWindowRectangular:
        return 1.0;
    case kWindowHann:
        return 0.5 - 0.5 * std::cos(x);
    case kWindowHamming:
        return 0.54 - 0.46 * std::cos(x);
    case kWindowBlackman:
        return 0.42 - 0.5 * std::cos(x) + 0.08 * std::cos(2.0 * x);
    case kWindowBlackmanHarris:
        return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) - 0.01168 * std::cos(3.0 * x);
    }
    return 1.0;
}

}  // namespace

SpectrumMeterDSP::SpectrumMeterDSP(float sampleRate, int channels)
    : SpectrumMeterDSP(sampleRate, channels, DeferPreparation())
{
    Prepare();
}

SpectrumMeterDSP::SpectrumMeterDSP(float sampleRate, int channels, DeferPreparation)
    : sampleRate_(sampleRate), channels_(channels > 0 ? static_cast<std::size_t>(channels) : 0)
{
}

void SpectrumMeterDSP::Prepare()
{
    // Later calls return here, so buffers and accumulated state survive a repeated Prepare.
    if (prepared_.load(std::memory_order_acquire)) return;
    // Only the size in use is planned: most analysers never change it, and planning all five
    // costs more than a short file's whole processing.
    if (!ffts_[size_]) ffts_[size_] = std::make_unique<accelerate::RealFFT>(GetFFTBlockSize(size_));
    // Buffers get their largest size at once, so a later change of FFT size uses the front part of
    // each and needs no reallocation.
    ring_.assign(kMaxSize, 0.0f);
    windowTable_.assign(kMaxSize, 0.0f);
    frame_.assign(kMaxSize, 0.0f);
    bins_.assign(kMaxBins, std::complex<float>());
    history_.assign(kMaxAverage * kMaxBins, 0.0f);
    mean_.assign(kMaxBins, 0.0f);
    Configure();
    // Configure has just used the current settings, so a request raised before this point is
    // already met.
    configurePending_.store(false, std::memory_order_relaxed);
    // Stored last with release order, matching the acquire load in Process: a thread that sees
    // true also sees the filled buffers.
    prepared_.store(true, std::memory_order_release);
}

SpectrumMeterDSP::~SpectrumMeterDSP() = default;

unsigned SpectrumMeterDSP::GetFFTBlockSize(FFTSize size)
{
    // Sizes are 512 << 0 to 512 << 4, that is 512 to 8192; a larger value is held to 8192.
    return 512u << std::min<unsigned>(size, kFFTSize8192);
}

void SpectrumMeterDSP::SetSampleRate(float rate)
{
    // The negated comparison also rejects NaN, which would pass a plain rate <= 0 test.
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
    sampleRate_ = rate;
    Reset();
}

// After this, SetFFTSize finds each transform in place and creates none at the moment of the
// change.
void SpectrumMeterDSP::PlanAllSizes()
{
    for (unsigned s = 0; s <= kFFTSize8192; ++s)
        if (!ffts_[s]) ffts_[s] = std::make_unique<accelerate::RealFFT>(GetFFTBlockSize(static_cast<FFTSize>(s)));
}

void SpectrumMeterDSP::SetFFTSize(FFTSize size)
{
    if (size > kFFTSize8192 || size == size_) return;
    // The transform exists before the size that selects it is published.
    if (!ffts_[size]) ffts_[size] = std::make_unique<accelerate::RealFFT>(GetFFTBlockSize(size));
    size_ = size;
    configurePending_.store(true, std::memory_order_release);
}
void SpectrumMeterDSP::SetSpectrumType(SpectrumType type)
{
    if (type <= kSpectrumTypePower) type_ = type;
}
void SpectrumMeterDSP::SetFFTWindow(FFTWindow window)
{
    if (window > kWindowBlackmanHarris || window == window_) return;
    window_ = window;
    configurePending_.store(true, std::memory_order_release);
}
void SpectrumMeterDSP::SetFFTOverlap(FFTOverlap overlap)
{
    if (overlap > kOverlap94 || overlap == overlap_) return;
    overlap_ = overlap;
    configurePending_.store(true, std::memory_order_release);
}
void SpectrumMeterDSP::SetAverageWindow(AverageWindowSize average)
{
    // No reconfiguration is needed: the history keeps up to 32 frames whatever the average, so the
    // next Analyse simply reads more or fewer of them.
    if (average <= kAverage32) average_ = average;
}

void SpectrumMeterDSP::Configure()
{
    const std::size_t n = GetFFTBlockSize();
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = WindowValue(window_, i, n);
        windowTable_[i] = static_cast<float>(w);
        sum += w;
    }
    // The sum of the window is its gain for a constant signal; Analyse divides by it so that
    // levels don't depend on the window chosen.
    windowGain_ = static_cast<float>(sum);
    // Old ring positions and spectra belong to the previous size or window and must not mix with
    // new ones.
    Reset();
}

void SpectrumMeterDSP::Reset()
{
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    ringPosition_ = sinceFrame_ = filled_ = 0;
    historyCount_ = historyHead_ = 0;
    haveBands_ = newBands_ = false;
}

void SpectrumMeterDSP::Process(const float* const* planes, int frames, zel::utility::Flags<std::uint64_t> silence)
{
    if (!prepared_.load(std::memory_order_acquire)) return;
    // The flag is cleared before Configure runs, so a change that arrives meanwhile raises it
    // again for the next call.
    if (configurePending_.exchange(false, std::memory_order_acq_rel)) Configure();
    if (!planes || frames <= 0 || channels_ == 0) return;
    const std::size_t n = GetFFTBlockSize();
    static constexpr std::size_t kHopShift[] = {0, 0, 1, 2, 3, 4};
    // Hop is the number of new samples between frames. With n = 2048, 25% overlap gives 2048 - 512
    // = 1536, and a shift of 4 gives 128.
    const std::size_t hop = overlap_ == kOverlap25 ? n - n / 4 : n >> kHopShift[overlap_];
    const float scale = 1.0f / static_cast<float>(channels_);
    for (std::size_t i = 0; i < static_cast<std::size_t>(frames); ++i) {
        float mixed = 0.0f;
        for (std::size_t c = 0; c < channels_; ++c) {
            // Silent or null planes add nothing, but the scale still divides by the full channel
            // count.
            if (silence.IsSet(c) || !planes[c]) continue;
            // With flip_ set, odd channels are negated, so two channels give half their difference
            // instead of half their sum.
            mixed += (flip_ && (c & 1u)) ? -planes[c][i] : planes[c][i];
        }
        ring_[ringPosition_] = mixed * scale;
        ringPosition_ = ringPosition_ + 1 == n ? 0 : ringPosition_ + 1;
        if (filled_ < n) ++filled_;
        // After a reset the first frame waits for n samples even if the hop is shorter: with n =
        // 2048 and hop 512, frames come at 2048, 2560, 3072.
        if (++sinceFrame_ >= hop && filled_ == n) {
            Analyse();
            sinceFrame_ = 0;
        }
    }
}

void SpectrumMeterDSP::Analyse()
{
    const std::size_t n = GetFFTBlockSize(), bins = n / 2 + 1;
    for (std::size_t i = 0; i < n; ++i) {
        // The write position is also the oldest sample once the ring is full, so reading from
        // there unrolls it in time order.
        const std::size_t r = ringPosition_ + i < n ? ringPosition_ + i : ringPosition_ + i - n;
        frame_[i] = ring_[r] * windowTable_[i];
    }
    ffts_[size_]->Forward(frame_.data(), bins_.data());
    float* slot = history_.data() + historyHead_ * kMaxBins;
    const float twice = 2.0f / windowGain_, once = 1.0f / windowGain_;
    // A real signal's energy is split between positive and negative frequencies, hence the factor
    // 2; DC and the top bin have no mirror. A full-scale sine centred on a bin reads about 1.0.
    for (std::size_t k = 0; k < bins; ++k) slot[k] = std::abs(bins_[k]) * (k == 0 || k == bins - 1 ? once : twice);
    historyHead_ = (historyHead_ + 1) % kMaxAverage;
    historyCount_ = std::min(historyCount_ + 1, kMaxAverage);

    // Early on, fewer frames exist than the average asks for; the mean then covers just those
    // present.
    const std::size_t count = std::min<std::size_t>(std::size_t(1) << average_, historyCount_);
    std::fill(mean_.begin(), mean_.begin() + static_cast<long>(bins), 0.0f);
    for (std::size_t j = 0; j < count; ++j) {
        // historyHead_ already points past the newest slot, so j = 0 is the newest frame: head 0
        // gives (0 + 31) % 32 = 31. Slots are kMaxBins apart at every FFT size.
        const float* frame = history_.data() + ((historyHead_ + kMaxAverage - 1 - j) % kMaxAverage) * kMaxBins;
        for (std::size_t k = 0; k < bins; ++k) mean_[k] += frame[k];
    }
    const float inv = 1.0f / static_cast<float>(count);
    for (std::size_t k = 0; k < bins; ++k) mean_[k] *= inv;
    haveBands_ = newBands_ = true;
}

// The caller's array must hold n / 2 + 1 values, 4097 at the largest size. The scale is applied
// here and not in Analyse, so a new spectrum type shows on the next read.
bool SpectrumMeterDSP::GetBands(float* bands, unsigned& bandCount, SpectrumType& type, bool onlyNew)
{
    if (!haveBands_ || (onlyNew && !newBands_) || !bands) return false;
    // While a change is pending, the size may already be new but mean_ still holds bins of the old
    // one.
    if (configurePending_.load(std::memory_order_acquire)) return false;
    const std::size_t bins = GetFFTBlockSize() / 2 + 1;
    for (std::size_t k = 0; k < bins; ++k) {
        const float a = mean_[k];
        switch (type_) {
        case kSpectrumTypeDecibel:
            // The floor meets the curve: 20 log10(1e-10) is -200, and zero never reaches the
            // logarithm.
            bands[k] = a > 1e-10f ? 20.0f * std::log10(a) : -200.0f;
            break;
        case kSpectrumTypeLinear:
            bands[k] = a;
            break;
        case kSpectrumTypePower:
            bands[k] = a * a;
            break;
        }
    }
    bandCount = static_cast<unsigned>(bins);
    type = type_;
    newBands_ = false;
    return true;
}

}  // namespace dsp::spectrummeter
