#include "zelaudiodsp/HardLimit.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dsp {
namespace {

// Default ranges and values: ceiling, input boost, look-ahead, release, then the switches.
constexpr std::array<float, HardLimit::kParameterCount> kLo{-100.0f, -20.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
constexpr std::array<float, HardLimit::kParameterCount> kHi{0.0f, 10.0f, 15.0f, 400.0f, 1.0f, 1.0f, 1.0f};
constexpr std::array<float, HardLimit::kParameterCount> kDefault{-0.1f, 0.0f, 2.0f, 150.0f, 1.0f, 1.0f, 0.0f};

double DecibelToGain(double dB) { return std::pow(10.0, dB / 20.0); }

}  // namespace

HardLimit::HardLimit(bool truePeakCapable) : truePeakCapable_(truePeakCapable)
{
    for (int i = 0; i < kParameterCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        values_[k].store(kDefault[k], std::memory_order_relaxed);
        lo_[k] = kLo[k];
        hi_[k] = kHi[k];
    }
    // Reconstruction kernels: a Hann-windowed sinc at the three quarter-sample offsets,
    // each phase normalised to unity gain at DC, stored tap by tap with the three phases side
    // by side (and a fourth lane of zeros) so that the three sums run as one vector.
    constexpr double kPi = std::numbers::pi;
    for (int j = 1; j <= 3; ++j) {
        double sum = 0.0;
        std::array<double, kTaps> tap{};
        for (int o = 0; o < kTaps; ++o) {
            const double u = j / 4.0 - (o - (kTruePeakReach - 1));
            const double sinc = std::sin(kPi * u) / (kPi * u);
            const double window = 0.5 * (1.0 + std::cos(kPi * u / kTruePeakReach));
            tap[static_cast<std::size_t>(o)] = sinc * window;
            sum += sinc * window;
        }
        for (int o = 0; o < kTaps; ++o)
            phases_[static_cast<std::size_t>(o)][static_cast<std::size_t>(j - 1)] =
                static_cast<float>(tap[static_cast<std::size_t>(o)] / sum);
    }
    Allocate();
}

void HardLimit::SetChannels(int channels)
{
    channels_ = static_cast<std::size_t>(std::clamp(channels, 0, static_cast<int>(kMaxChannels)));
    Allocate();
}

void HardLimit::SetSampleRate(int rate)
{
    if (rate <= 0 || rate > 10'000'000) return;
    rate_ = rate;
    Allocate();
}

void HardLimit::SetBounds(int index, float lo, float hi)
{
    if (index < 0 || index >= kParameterCount || !std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return;
    const auto k = static_cast<std::size_t>(index);
    if (index == 2) lo = std::max(lo, 0.0f);
    lo_[k] = lo;
    hi_[k] = std::max(lo, hi);
    values_[k].store(std::clamp(values_[k].load(std::memory_order_relaxed), lo_[k], hi_[k]), std::memory_order_relaxed);
    if (index == 2) Allocate();
    version_.fetch_add(1, std::memory_order_release);
}

void HardLimit::GetBounds(int index, float& lo, float& hi) const
{
    if (index < 0 || index >= kParameterCount) {
        lo = hi = 0.0f;
        return;
    }
    lo = lo_[static_cast<std::size_t>(index)];
    hi = hi_[static_cast<std::size_t>(index)];
}

void HardLimit::SetParameter(int index, float value)
{
    if (index < 0 || index >= kParameterCount || !std::isfinite(value)) return;
    const auto k = static_cast<std::size_t>(index);
    values_[k].store(std::clamp(value, lo_[k], hi_[k]), std::memory_order_relaxed);
    version_.fetch_add(1, std::memory_order_release);
}

float HardLimit::GetParameter(int index) const
{
    if (index < 0 || index >= kParameterCount) return 0.0f;
    return values_[static_cast<std::size_t>(index)].load(std::memory_order_relaxed);
}

int HardLimit::LookaheadSamples(float ms) const
{
    const double samples = std::round(static_cast<double>(ms) * rate_ / 1000.0);
    const auto room = static_cast<double>(boxCapacity_ - 1);
    return static_cast<int>(std::clamp(samples, 0.0, room));
}

int HardLimit::GetLatency() const
{
    return LookaheadSamples(GetParameter(2)) + (TruePeakActive(GetParameter(6)) ? kTruePeakDelay : 0);
}

HardLimit::Settings HardLimit::ReadSettings() const
{
    Settings s;
    s.ceiling = DecibelToGain(GetParameter(0));
    s.boost = DecibelToGain(GetParameter(1));
    const double release = static_cast<double>(GetParameter(3)) / 1000.0 * rate_;
    s.releaseCoefficient = release >= 1.0 ? std::pow(0.01, 1.0 / release) : 0.0;
    s.releaseStep = release >= 1.0 ? 1.0 / release : 1.0;
    s.lookahead = LookaheadSamples(GetParameter(2));
    s.link = GetParameter(4) >= 0.5f;
    s.decay = GetParameter(5) >= 0.5f;
    s.truePeak = TruePeakActive(GetParameter(6));
    s.hold = s.truePeak ? kTruePeakHold : 0;
    s.window = static_cast<std::size_t>(s.lookahead) + 1;
    s.inverseWindow = 1.0 / static_cast<double>(s.window);
    s.span = static_cast<std::int64_t>(s.window) + 2 * s.hold;
    return s;
}

void HardLimit::Allocate()
{
    const double maxLookahead = std::ceil(static_cast<double>(hi_[2]) * rate_ / 1000.0);
    boxCapacity_ = static_cast<std::size_t>(std::clamp(maxLookahead, 0.0, 1e7)) + 1;
    delayCapacity_ = boxCapacity_ + static_cast<std::size_t>(kTruePeakDelay);
    paths_.resize(channels_);
    for (GainPath& path : paths_) {
        path.dequeValue.assign(boxCapacity_ + 2 * kTruePeakHold, 1.0);
        path.dequePos.assign(boxCapacity_ + 2 * kTruePeakHold, 0);
        path.box.assign(boxCapacity_, 1.0);
    }
    delay_.assign(channels_ * delayCapacity_, 0.0f);
    tpHistory_.assign(truePeakCapable_ ? channels_ * 2 * kTaps : 0, 0.0f);
    tpPrevious_.assign(channels_, 0.0);
    boosted_.assign(channels_ * kBlock, 0.0f);
    gains_.assign(channels_ * kBlock, 1.0);
    peaks_.assign(kBlock, 0.0f);
    appliedVersion_ = version_.load(std::memory_order_acquire) - 1;
    settings_ = ReadSettings();
    ResetState();
}

void HardLimit::ResetState()
{
    const auto window = static_cast<std::size_t>(settings_.lookahead) + 1;
    for (GainPath& path : paths_) {
        path.dequeHead = path.dequeTail = path.dequeSize = 0;
        std::fill(path.box.begin(), path.box.end(), 1.0);
        path.boxPos = 0;
        path.boxSum = static_cast<double>(window);
        path.envelope = 1.0;
    }
    std::fill(delay_.begin(), delay_.end(), 0.0f);
    delayWrite_ = 0;
    std::fill(tpHistory_.begin(), tpHistory_.end(), 0.0f);
    std::fill(tpPrevious_.begin(), tpPrevious_.end(), 0.0);
    tpPos_ = 0;
    position_ = 0;
    limiting_.store(false, std::memory_order_relaxed);
    reduction_.store(0.0f, std::memory_order_relaxed);
}

void HardLimit::Resume()
{
    appliedVersion_ = version_.load(std::memory_order_acquire);
    settings_ = ReadSettings();
    ResetState();
}

double HardLimit::Detect(std::size_t channel, float sample)
{
    const double magnitude = std::fabs(static_cast<double>(sample));
    if (!settings_.truePeak) return magnitude;
    // The newest sample goes in twice, so the last kTaps inputs always lie side by side.
    float* ring = tpHistory_.data() + channel * 2 * kTaps;
    ring[tpPos_] = sample;
    ring[tpPos_ + kTaps] = sample;
    const float* window = ring + tpPos_ + 1;  // oldest first; the centre sample is kTruePeakReach back
    double peak = std::fabs(static_cast<double>(window[kTruePeakReach - 1]));
    // Four partial sums over every fourth tap, so that the additions do not wait on each other.
    float v[4][4] = {};
    for (int o = 0; o < kTaps; o += 4) {
        for (int k = 0; k < 4; ++k) {
            const auto& taps = phases_[static_cast<std::size_t>(o + k)];
            for (std::size_t j = 0; j < 4; ++j) v[k][j] += taps[j] * window[o + k];
        }
    }
    for (std::size_t j = 0; j < 3; ++j) {
        const float sum = (v[0][j] + v[1][j]) + (v[2][j] + v[3][j]);
        peak = std::max(peak, std::fabs(static_cast<double>(sum)));
    }
    // A sample's need covers both intervals it bounds.
    const double need = std::max(peak, tpPrevious_[channel]);
    tpPrevious_[channel] = peak;
    return need;
}

double HardLimit::NextGain(GainPath& path, std::int64_t position, double required)
{
    const std::size_t cap = path.dequeValue.size();
    // Running minimum over the last span required gains (a monotone queue of the entries that
    // can still become the minimum). With a hold, the minimum outlasts the moving average's
    // window, so the gain stays down on both sides of a peak.
    while (path.dequeSize > 0) {
        const std::size_t back = path.dequeTail == 0 ? cap - 1 : path.dequeTail - 1;
        if (path.dequeValue[back] < required) break;
        path.dequeTail = back;
        --path.dequeSize;
    }
    path.dequeValue[path.dequeTail] = required;
    path.dequePos[path.dequeTail] = position;
    if (++path.dequeTail == cap) path.dequeTail = 0;
    ++path.dequeSize;
    if (path.dequePos[path.dequeHead] <= position - settings_.span) {
        if (++path.dequeHead == cap) path.dequeHead = 0;
        --path.dequeSize;
    }
    const double held = path.dequeValue[path.dequeHead];

    // Release towards the held gain, never above it.
    double env = path.envelope;
    if (held <= env) env = held;
    else if (settings_.decay) env = held - (held - env) * settings_.releaseCoefficient;
    else env = std::min(held, env + settings_.releaseStep);
    if (held - env < 1e-12) env = held;
    path.envelope = env;

    // Moving average over the window: fully down by the time the peak leaves the delay.
    path.boxSum += env - path.box[path.boxPos];
    path.box[path.boxPos] = env;
    if (++path.boxPos == settings_.window) path.boxPos = 0;
    return path.boxSum * settings_.inverseWindow;
}

void HardLimit::Process(float** in, float** out, int frames, SilenceFlags silence)
{
    if (frames <= 0 || channels_ == 0 || in == nullptr || out == nullptr) return;
    for (std::size_t c = 0; c < channels_; ++c)
        if (in[c] == nullptr || out[c] == nullptr) return;

    const unsigned version = version_.load(std::memory_order_acquire);
    if (version != appliedVersion_) {
        appliedVersion_ = version;
        const Settings previous = settings_;
        settings_ = ReadSettings();
        if (settings_.lookahead != previous.lookahead || settings_.truePeak != previous.truePeak) ResetState();
    }
    const Settings& s = settings_;
    const auto delay = static_cast<std::size_t>(s.lookahead + (s.truePeak ? kTruePeakDelay : 0));
    static_assert(kTruePeakDelay == kTruePeakReach + kTruePeakHold);
    const std::size_t cap = delayCapacity_;
    const auto ceiling = static_cast<float>(s.ceiling);
    const auto boost = static_cast<float>(s.boost);
    const auto required = [&s](double peak) { return peak > s.ceiling ? s.ceiling / peak : 1.0; };
    double lowest = 1.0;

    // Blocks of kBlock frames: the boosted input, then the gain of every frame, then the
    // delayed output, each as a loop of its own.
    for (int start = 0; start < frames; start += kBlock) {
        const auto m = static_cast<std::size_t>(std::min(kBlock, frames - start));
        for (std::size_t c = 0; c < channels_; ++c) {
            float* b = boosted_.data() + c * kBlock;
            if (silence.IsSet(c)) {
                std::fill(b, b + m, 0.0f);
                continue;
            }
            const float* x = in[c] + start;
            for (std::size_t i = 0; i < m; ++i) {
                const float v = x[i] * boost;
                b[i] = v - v == 0.0f ? v : 0.0f;  // a sample that is not a number is dropped
            }
        }

        if (s.truePeak) {
            for (std::size_t i = 0; i < m; ++i) {
                double loudest = 0.0;
                for (std::size_t c = 0; c < channels_; ++c) {
                    const double need = Detect(c, boosted_[c * kBlock + i]);
                    if (s.link) loudest = std::max(loudest, need);
                    else gains_[c * kBlock + i] = NextGain(paths_[c], position_ + static_cast<std::int64_t>(i), required(need));
                }
                if (s.link) gains_[i] = NextGain(paths_[0], position_ + static_cast<std::int64_t>(i), required(loudest));
                if (++tpPos_ == static_cast<std::size_t>(kTaps)) tpPos_ = 0;
            }
        } else if (s.link) {
            std::fill(peaks_.begin(), peaks_.begin() + static_cast<std::ptrdiff_t>(m), 0.0f);
            for (std::size_t c = 0; c < channels_; ++c) {
                const float* b = boosted_.data() + c * kBlock;
                for (std::size_t i = 0; i < m; ++i) peaks_[i] = std::max(peaks_[i], std::fabs(b[i]));
            }
            for (std::size_t i = 0; i < m; ++i)
                gains_[i] = NextGain(paths_[0], position_ + static_cast<std::int64_t>(i), required(peaks_[i]));
        } else {
            for (std::size_t c = 0; c < channels_; ++c) {
                const float* b = boosted_.data() + c * kBlock;
                for (std::size_t i = 0; i < m; ++i)
                    gains_[c * kBlock + i] = NextGain(paths_[c], position_ + static_cast<std::int64_t>(i), required(std::fabs(b[i])));
            }
        }

        const std::size_t read = delayWrite_ >= delay ? delayWrite_ - delay : delayWrite_ + cap - delay;
        for (std::size_t c = 0; c < channels_; ++c) {
            float* ring = delay_.data() + c * cap;
            const float* b = boosted_.data() + c * kBlock;
            const double* g = gains_.data() + (s.link ? 0 : c * kBlock);
            float* y = out[c] + start;
            std::size_t w = delayWrite_, r = read;
            for (std::size_t i = 0; i < m; ++i) {
                ring[w] = b[i];
                // The gain law keeps every sample within the ceiling; the clamp only absorbs rounding.
                y[i] = std::clamp(static_cast<float>(static_cast<double>(ring[r]) * g[i]), -ceiling, ceiling);
                if (++w == cap) w = 0;
                if (++r == cap) r = 0;
            }
            if (!s.link || c == 0)
                for (std::size_t i = 0; i < m; ++i) lowest = std::min(lowest, g[i]);
        }
        delayWrite_ += m;
        if (delayWrite_ >= cap) delayWrite_ -= cap;
        position_ += static_cast<std::int64_t>(m);
    }
    limiting_.store(lowest < 0.999999, std::memory_order_relaxed);
    reduction_.store(lowest < 1.0 ? static_cast<float>(-20.0 * std::log10(std::max(lowest, 1e-10))) : 0.0f,
                     std::memory_order_relaxed);
}

}  // namespace dsp
