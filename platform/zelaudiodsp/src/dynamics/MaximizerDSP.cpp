#include "zelaudiodsp/dynamics/MaximizerDSP.h"

#include <algorithm>
#include <cmath>

namespace dsp {
namespace {

constexpr std::uint64_t kResumFrames = 4096;

float HeldRate(float rate)
{
    return rate > 0.0f && std::isfinite(rate) ? std::min(rate, 1e6f) : 44100.0f;
}

double ReleaseCoefficient(double ms, double rate)
{
    if (!(ms > 0.0)) return 0.0;
    return std::exp(-1000.0 / (ms * rate));
}

}  // namespace

MaximizerDSP::MaximizerDSP(int maxBlockSize, float sampleRate, int channels, bool bypass)
    : sampleRate_(HeldRate(sampleRate)),
      channels_(static_cast<std::size_t>(std::clamp(channels, 0, 256))),
      maxBlock_(static_cast<std::size_t>(std::max(maxBlockSize, 1)))
{
    bypass_.store(bypass, std::memory_order_relaxed);
    Allocate();
}

void MaximizerDSP::SetSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
    sampleRate_ = HeldRate(rate);
    Allocate();
}

void MaximizerDSP::SetChannelCount(int channels)
{
    const auto n = static_cast<std::size_t>(std::clamp(channels, 0, 256));
    if (n == channels_) return;
    channels_ = n;
    Allocate();
}

void MaximizerDSP::SetMaxProcessingBlockSize(int frames)
{
    if (frames <= 0 || static_cast<std::size_t>(frames) == maxBlock_) return;
    maxBlock_ = static_cast<std::size_t>(frames);
    gains_.assign(maxBlock_, 1.0f);
}

void MaximizerDSP::Allocate()
{
    delay_ = static_cast<unsigned>(std::llround(kLookAheadSeconds * static_cast<double>(sampleRate_)));
    audio_.assign(channels_ * delay_, 0.0f);
    needed_.assign(delay_ + 1, 1.0f);
    minQueue_.assign(delay_ + 1, 0);
    minSlot_.assign(delay_ + 1, 0);
    average_.assign(delay_ + 1, 1.0);
    gains_.assign(maxBlock_, 1.0f);
    Reset();
}

void MaximizerDSP::Reset()
{
    std::fill(audio_.begin(), audio_.end(), 0.0f);
    std::fill(needed_.begin(), needed_.end(), 1.0f);
    std::fill(average_.begin(), average_.end(), 1.0);
    audioPos_ = 0;
    queueHead_ = queueSize_ = 0;
    frame_ = 0;
    held_ = 1.0;
    sum_ = 0.0;
    // Forces the next Process to take the settings and rebuild the window state.
    applied_ = 0;
    window_ = ~std::size_t{0};
    minGain_ = 1.0f;
}

namespace {
void StoreHeld(std::atomic<float>& a, float value, float lo, float hi, std::atomic<unsigned>& version)
{
    if (!std::isfinite(value)) return;
    a.store(std::clamp(value, lo, hi), std::memory_order_relaxed);
    version.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

void MaximizerDSP::SetThreshold(float dB)
{
    StoreHeld(threshold_, dB, -60.0f, 0.0f, version_);
}
void MaximizerDSP::SetMargin(float dB)
{
    StoreHeld(margin_, dB, -60.0f, 0.0f, version_);
}
void MaximizerDSP::SetAttack(float ms)
{
    StoreHeld(attack_, ms, 0.0f, 5.0f, version_);
}
void MaximizerDSP::SetRelease(float ms)
{
    StoreHeld(release_, ms, 0.0f, 10000.0f, version_);
}
void MaximizerDSP::SetMode(Mode mode)
{
    mode_.store(mode >= kModeNormal && mode <= kModeGentle ? mode : kModeNormal, std::memory_order_relaxed);
    version_.fetch_add(1, std::memory_order_relaxed);
}

float MaximizerDSP::GetGainReduction()
{
    const float g = minGain_;
    minGain_ = 1.0f;
    return g;
}

// On the processing thread: the working values of the settings. A new attack window forms the
// moving sum anew from the stored history.
void MaximizerDSP::UpdateCoefficients()
{
    const double rate = sampleRate_;
    inputGain_ = std::exp(-GetThreshold() * 0.115129255f);
    ceiling_ = std::exp(GetMargin() * 0.115129255f);
    static constexpr double kReleaseFactor[] = {1.0, 0.5, 2.0, 1.0, 4.0};
    const double release = GetRelease() * kReleaseFactor[GetMode()];
    releaseCoef_ = ReleaseCoefficient(release, rate);
    slowReleaseCoef_ = GetMode() == kModeAdaptive ? ReleaseCoefficient(4.0 * release, rate) : releaseCoef_;

    const auto window = std::min<std::size_t>(
        static_cast<std::size_t>(std::llround(static_cast<double>(GetAttack()) * 0.001 * rate)), delay_);
    if (window != window_) {
        // Slots never written hold 1 (no reduction), so the history can be read without
        // regard to how many frames have run.
        window_ = window;
        const std::size_t ring = delay_ + 1;
        sum_ = 0.0;
        for (std::size_t k = 1; k <= window_ + 1; ++k) sum_ += average_[(frame_ + ring - k) % ring];
    }
}

void MaximizerDSP::Process(unsigned frames, float* const* planes, zel::utility::Flags<std::uint64_t> /*silence*/)
{
    if (!frames || !planes) return;
    for (std::size_t c = 0; c < channels_; ++c)
        if (!planes[c]) return;
    const unsigned version = version_.load(std::memory_order_relaxed);
    if (version != applied_) {
        applied_ = version;
        UpdateCoefficients();
    }
    float* piece[256];
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min<std::size_t>(frames - done, maxBlock_);
        for (std::size_t c = 0; c < channels_; ++c) piece[c] = planes[c] + done;
        ProcessPiece(n, piece);
        done += n;
    }
}

void MaximizerDSP::ProcessPiece(std::size_t frames, float* const* planes)
{
    const std::size_t ring = delay_ + 1;
    const std::size_t window = window_;
    const double inverseCount = 1.0 / static_cast<double>(window + 1);
    const float inputGain = inputGain_, ceiling = ceiling_;
    const double fast = releaseCoef_, slow = slowReleaseCoef_;
    float* gains = gains_.data();

    // Linked peak of the raised input.
    for (std::size_t i = 0; i < frames; ++i) gains[i] = 0.0f;
    for (std::size_t c = 0; c < channels_; ++c) {
        const float* x = planes[c];
        for (std::size_t i = 0; i < frames; ++i) gains[i] = std::max(gains[i], std::fabs(x[i]));
    }

    // Ring positions advance by comparison, not division: slot is the newest frame's place.
    float lowest = minGain_;
    std::size_t slot = static_cast<std::size_t>(frame_ % ring);
    for (std::size_t i = 0; i < frames; ++i, ++frame_) {
        const float peak = gains[i] * inputGain;
        const float needed = peak > ceiling ? ceiling / peak : 1.0f;
        needed_[slot] = needed;
        // Monotonic queue of frame numbers: the front is the minimum over the whole
        // look-ahead, the last delay + 1 frames. Frames older than that leave from the front.
        while (queueSize_ > 0 && frame_ - minQueue_[queueHead_] > delay_) {
            queueHead_ = queueHead_ + 1 == ring ? 0 : queueHead_ + 1;
            --queueSize_;
        }
        while (queueSize_ > 0) {
            std::size_t back = queueHead_ + queueSize_ - 1;
            if (back >= ring) back -= ring;
            if (needed_[minSlot_[back]] < needed) break;
            --queueSize_;
        }
        std::size_t tail = queueHead_ + queueSize_;
        if (tail >= ring) tail -= ring;
        minQueue_[tail] = frame_;
        minSlot_[tail] = static_cast<std::uint32_t>(slot);
        ++queueSize_;
        const double minimum = needed_[minSlot_[queueHead_]];
        if (minimum < held_) {
            held_ = minimum;
        } else {
            const double coef = fast + (slow - fast) * (1.0 - held_);
            held_ = minimum - (minimum - held_) * coef;
        }
        // Moving average of the held gain over window + 1 frames: the frame window + 1 back
        // leaves it. The sum is formed anew now and then, so that rounding cannot build up.
        const std::size_t leaving = slot >= window + 1 ? slot - window - 1 : slot + ring - window - 1;
        sum_ += held_ - average_[leaving];
        average_[slot] = held_;
        if ((frame_ & (kResumFrames - 1)) == 0) {
            sum_ = 0.0;
            for (std::size_t k = 0; k <= window; ++k) sum_ += average_[(slot + ring - k) % ring];
        }
        const float g = static_cast<float>(std::min(1.0, sum_ * inverseCount));
        lowest = std::min(lowest, g);
        gains[i] = g;
        slot = slot + 1 == ring ? 0 : slot + 1;
    }
    minGain_ = lowest;
    // The raise of the input goes with the gain; bypassed, neither is applied.
    if (GetBypass())
        for (std::size_t i = 0; i < frames; ++i) gains[i] = 1.0f;
    else if (inputGain != 1.0f)
        for (std::size_t i = 0; i < frames; ++i) gains[i] *= inputGain;

    // The audio, delayed by the look-ahead, times the aligned gain.
    const std::size_t d = delay_;
    std::size_t position = audioPos_;
    for (std::size_t c = 0; c < channels_; ++c) {
        float* x = planes[c];
        if (d == 0) {
            for (std::size_t i = 0; i < frames; ++i) x[i] *= gains[i];
            continue;
        }
        float* line = audio_.data() + c * d;
        position = audioPos_;
        for (std::size_t i = 0; i < frames; ++i) {
            const float delayed = line[position];
            line[position] = x[i];
            x[i] = delayed * gains[i];
            position = position + 1 == d ? 0 : position + 1;
        }
    }
    if (d > 0) audioPos_ = (audioPos_ + frames) % d;
}

}  // namespace dsp
