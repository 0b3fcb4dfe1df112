/*
 * Filters each channel through a series of peaking sections, one per harmonic, and redesigns them
 * only when a setting has changed. Setters store a value and raise a rebuild mark; the next
 * Process turns the mark into new taps before it touches audio. SetState bypasses the mark by
 * writing finished taps straight into the filters. Both routes end in ApplyHarmonicCoefficients,
 * which gives every channel the same taps and either clears or keeps its filter memory.
 */
#include "zelaudiofilters/restoration/DeHummerDSP.h"

#include <algorithm>
#include <cmath>

#include "zelaccelerate/denormal.h"
#include "zelaccelerate/vector.h"
#include "zelaudiodsp/eq/PeakingEQCoefficients.h"

namespace zelaudiofilters {
namespace {

constexpr double kIdentity[6] = {1, 0, 0, 1, 0, 0};
// -50 dB, the input level in hum-only mode.
const float kHumOnlyInputGain = static_cast<float>(std::exp(-5.7564626));
// Together with the -50 dB input this leaves the centre of a harmonic at about +10 dB, while sound
// far from all harmonics stays near -50 dB.
constexpr float kHumOnlyGain = 60.0f;
// 0.3 decade is a factor of about 1.995. Going from 60 to 119 Hz (0.297) keeps the delay lines;
// going from 60 to 120 Hz (0.301) clears them.
constexpr double kKeepDecades = 0.3;

double DecadesBetween(float a, float b)
{
    return std::fabs(std::log10(static_cast<double>(a)) - std::log10(static_cast<double>(b)));
}

// Moves of less than 0.3 decade keep the delay lines; NaN distances (non-positive
// frequencies) clear them.
bool KeepsDelayLines(float a, float b)
{
    return DecadesBetween(a, b) < kKeepDecades;
}

}  // namespace

// With gain -60, slope 50 and 8 harmonics, last is -30 dB, and index 3 gets -60 + 3/7 x 30, about
// -47.1 dB.
float GetHarmonicGain(std::uint32_t index, float slope, float gain, std::uint32_t count)
{
    const float last = gain + (slope / 100.0f) * (0.0f - gain);
    // A single harmonic has no range to interpolate over; without this exit the division below
    // would be by zero.
    if (index == 0 || count - 1 == 0) return gain;
    return gain + (static_cast<float>(index) / static_cast<float>(count - 1)) * (last - gain);
}

void ComputeHarmonicCoefficients(float sampleRate, std::uint32_t k, float base, float gain, float q, float slope,
                                 bool humOnly, std::uint32_t count, std::vector<double>& out)
{
    if (k < 1 || k > DeHummerDSP::kMaxHarmonics) return;
    // Does not allocate when the vector already holds six values, as design_ does, so the
    // processing thread can call this.
    out.resize(6);
    const float gainK = humOnly ? kHumOnlyGain : GetHarmonicGain(k - 1, slope, gain, count);
    // At 44100 Hz the limit is 21609 Hz. With a base of 3000 Hz, harmonic 7 (21000 Hz) is filtered
    // and harmonic 8 (24000 Hz) passes unchanged. The negated test below also sends NaN to the
    // identity.
    const float frequency = static_cast<float>(k) * base;
    // A bell at or near Nyquist is unstable or meaningless: the harmonic passes unchanged.
    if (!(static_cast<double>(frequency) < 0.49 * static_cast<double>(sampleRate))) {
        std::copy(kIdentity, kIdentity + 6, out.begin());
        return;
    }
    dsp::PeakingEQCoefficients(out.data(), sampleRate, frequency, gainK, q);
}

DeHummerDSP::DeHummerDSP(float sampleRate, std::uint32_t channels, std::uint32_t blockSize)
    : sampleRate_(sampleRate), channels_(0), blockSize_(0), design_(6, 0.0)
{
    // Both counts were initialised to 0, so these setters see a change and create the filters and
    // the work buffer.
    SetChannelCount(channels);
    SetBlockSize(blockSize);
    rebuild_ = 1;
}

void DeHummerDSP::MarkRebuild(int state)
{
    // A clearing rebuild outranks a keeping one: once state 1 is pending, a later 2 does not
    // replace it.
    if (state == 1 || rebuild_ != 1) rebuild_ = state;
}

void DeHummerDSP::SetChannelCount(std::uint32_t n)
{
    if (n == channels_ && filters_.size() == n) return;
    channels_ = n;
    filters_.clear();
    filters_.resize(n);
    // New filters start as identity sections, so harmonics not yet designed pass the signal
    // unchanged.
    for (auto& channel : filters_)
        for (auto& f : channel) f = accelerate::filter::IIRFilter<double>(kIdentity, 1);
    MarkRebuild(1);
}

void DeHummerDSP::SetBlockSize(std::uint32_t n)
{
    if (n == blockSize_) return;
    blockSize_ = n;
    work_.resize(n, 0.0);
    MarkRebuild(1);
}

void DeHummerDSP::SetSampleRate(float rate)
{
    if (rate == sampleRate_) return;
    sampleRate_ = rate;
    MarkRebuild(1);
}

void DeHummerDSP::SetBaseFrequency(float f)
{
    if (f == base_) return;
    // The distance must be taken before rememberedBase_ is overwritten below, or it would always
    // be zero.
    const bool keep = KeepsDelayLines(f, rememberedBase_);
    base_ = f;
    rememberedBase_ = f;
    MarkRebuild(keep ? 2 : 1);
}

void DeHummerDSP::SetQ(float q)
{
    if (q == q_) return;
    q_ = q;
    MarkRebuild(1);
}

void DeHummerDSP::SetGain(float dB)
{
    if (dB == gain_) return;
    gain_ = dB;
    MarkRebuild(1);
}

void DeHummerDSP::SetSlope(float percent)
{
    if (percent == slope_) return;
    slope_ = percent;
    MarkRebuild(1);
}

void DeHummerDSP::SetOutputHumOnly(bool on)
{
    if (on == humOnly_) return;
    humOnly_ = on;
    MarkRebuild(1);
}

void DeHummerDSP::SetHarmonicCount(std::uint32_t n)
{
    if (n == count_) return;
    count_ = n;
    // The gains of the remaining harmonics depend on the count, so they need new taps: going from
    // 8 to 4 at gain -60 and slope 50 moves harmonic 4 from about -47.1 to -30 dB.
    MarkRebuild(2);
}

void DeHummerDSP::SetState(float base, float gain, float q, float slope, bool humOnly, std::uint32_t count,
                           const CoefficientTable& table)
{
    // Here only the move of the base frequency decides about the delay lines. rebuild_ is left as
    // it is, so a pending rebuild still runs in the next Process, from the settings stored here.
    const bool keep = KeepsDelayLines(base, rememberedBase_);
    humOnly_ = humOnly;
    count_ = count;
    base_ = base;
    q_ = q;
    gain_ = gain;
    slope_ = slope;
    const std::uint32_t applied = std::min({count, kMaxHarmonics, static_cast<std::uint32_t>(table.size())});
    for (std::uint32_t k = 1; k <= applied; ++k) {
        const auto& entry = table[k - 1];
        // A row with fewer than six taps is replaced by the identity, which avoids reading past
        // its end.
        ApplyHarmonicCoefficients(k, entry.size() >= 6 ? entry.data() : kIdentity, keep);
    }
    rememberedBase_ = base;
}

void DeHummerDSP::UpdateHarmonicFilter(std::uint32_t k, bool keep)
{
    if (k < 1 || k > kMaxHarmonics) return;
    ComputeHarmonicCoefficients(sampleRate_, k, GetBaseFrequency(), GetGain(), GetQ(), GetSlope(), GetOutputHumOnly(),
                                GetHarmonicCount(), design_);
    ApplyHarmonicCoefficients(k, design_.data(), keep);
}

void DeHummerDSP::ApplyHarmonicCoefficients(std::uint32_t k, const double* coefficients, bool keep)
{
    if (k < 1 || k > kMaxHarmonics) return;
    for (auto& channel : filters_) {
        auto* state = channel[k - 1].Get();
        accelerate::filter::IIRSetTaps(state, coefficients);
        // A null delay line sets the filter memory to zero.
        if (!keep) accelerate::filter::IIRSetDlyLine(state, nullptr);
    }
}

void DeHummerDSP::Process(const float* const* in, float* const* out, std::uint32_t frames, std::uint32_t silenceMask)
{
    // The stored count is not limited by its setter, so it is capped here to fit the states array
    // and the filters of a channel.
    const std::uint32_t active = std::min(GetHarmonicCount(), kMaxHarmonics);
    // Done before the check for zero frames, so an empty block still brings pending settings into
    // the filters.
    if (rebuild_ != 0) {
        const bool keep = rebuild_ == 2;
        for (std::uint32_t k = 1; k <= active; ++k) UpdateHarmonicFilter(k, keep);
        rebuild_ = 0;
    }
    if (frames == 0) return;
    // Decaying delay lines reach denormal numbers, which are slow to compute on many processors.
    accelerate::ScopedNoDenormals noDenormals;
    const bool humOnly = GetOutputHumOnly();
    const float inputGain = humOnly ? kHumOnlyInputGain : 1.0f;
    const std::size_t piece = work_.empty() ? 0 : work_.size();
    for (std::uint32_t c = 0; c < channels_; ++c) {
        // The modulo keeps the shift below 32, where it is defined; channel 32 therefore shares
        // the bit of channel 0.
        if (silenceMask & (1u << (c % 32))) {
            accelerate::Zero(frames, out[c]);
            continue;
        }
        accelerate::filter::IIRState<double>* states[kMaxHarmonics];
        for (std::uint32_t k = 0; k < active; ++k) states[k] = filters_[c][k].Get();
        if (piece == 0) {
            // No work buffer to filter in: the input passes at its level.
            if (humOnly)
                accelerate::MulConstant(frames, in[c], out[c], inputGain);
            else
                accelerate::Copy(frames, in[c], out[c]);
            continue;
        }
        // With a work buffer of 8192, a block of 20000 frames runs as 8192, 8192 and 3616. The
        // filter states carry over between pieces, so the split is not audible.
        for (std::size_t done = 0; done < frames;) {
            const std::size_t n = std::min<std::size_t>(piece, frames - done);
            const float* x = in[c] + done;
            float* y = out[c] + done;
            if (humOnly)
                accelerate::MulConstant(n, x, y, inputGain);
            else
                accelerate::Copy(n, x, y);
            accelerate::Convert(n, y, work_.data());
            accelerate::filter::IIRCascade_InPlace(n, work_.data(), states, active);
            accelerate::Convert(n, work_.data(), y);
            done += n;
        }
    }
}

void DeHummerDSP::Reset()
{
    for (auto& channel : filters_)
        for (auto& f : channel) accelerate::filter::IIRSetDlyLine(f.Get(), nullptr);
}

std::array<double, 2> DeHummerDSP::GetDelayLine(std::uint32_t c, std::uint32_t k) const
{
    // A channel or harmonic out of range reads as an empty delay line.
    if (c >= filters_.size() || k < 1 || k > kMaxHarmonics) return {0.0, 0.0};
    const auto* state = filters_[c][k - 1].Get();
    return {state->delay[0], state->delay[1]};
}

}  // namespace zelaudiofilters
