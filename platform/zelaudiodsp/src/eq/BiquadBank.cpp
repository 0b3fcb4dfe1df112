#include "zelaudiodsp/eq/BiquadBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp::eq {

filters::BiquadCoefficients DesignBand(BandResponse response, double sampleRate, double frequency, double gainDB,
                                       double q)
{
    using filters::BiquadType;
    if (!(sampleRate > 0.0) || !std::isfinite(frequency) || !std::isfinite(gainDB) || !std::isfinite(q)) return {};
    switch (response) {
    case BandResponse::kPeak:
        return filters::DesignBiquad(BiquadType::kPeaking, frequency, sampleRate, q, gainDB);
    case BandResponse::kLowShelf:
    case BandResponse::kHighShelf:
        return filters::DesignShelf(response == BandResponse::kHighShelf, std::clamp(frequency, 1e-3, 0.4999 * sampleRate),
                                    sampleRate, gainDB, std::clamp(q / 12.0, 1e-3, 1.0));
    case BandResponse::kLowPass:
        return filters::DesignBiquad(BiquadType::kLowPass, frequency, sampleRate, q);
    case BandResponse::kHighPass:
        return filters::DesignBiquad(BiquadType::kHighPass, frequency, sampleRate, q);
    case BandResponse::kNotch:
        return filters::DesignBiquad(BiquadType::kNotch, frequency, sampleRate, q);
    case BandResponse::kBandPass:
        return filters::DesignBiquad(BiquadType::kBandPass, frequency, sampleRate, q);
    }
    return {};
}

BiquadBank::BiquadBank(std::size_t bandCount) : bandCount_(bandCount), bands_(bandCount)
{
    SetChannelCount(2);
}

void BiquadBank::SetSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate)) return;
    sampleRate_ = rate;
    MarkDirty();
}

void BiquadBank::SetChannelCount(std::size_t channels)
{
    channels_ = channels;
    state_.assign(channels * bandCount_, filters::Biquad());
}

void BiquadBank::SetResponse(std::size_t b, BandResponse r)
{
    if (b >= bandCount_) return;
    bands_[b].response.store(static_cast<int>(r), std::memory_order_relaxed);
    MarkDirty();
}
void BiquadBank::SetEnable(std::size_t b, bool on)
{
    if (b >= bandCount_) return;
    bands_[b].enable.store(on, std::memory_order_relaxed);
}
void BiquadBank::SetFrequency(std::size_t b, float hz)
{
    if (b >= bandCount_) return;
    bands_[b].frequency.store(hz, std::memory_order_relaxed);
    MarkDirty();
}
void BiquadBank::SetGain(std::size_t b, float dB)
{
    if (b >= bandCount_) return;
    bands_[b].gain.store(dB, std::memory_order_relaxed);
    MarkDirty();
}
void BiquadBank::SetQ(std::size_t b, float q)
{
    if (b >= bandCount_) return;
    bands_[b].q.store(q, std::memory_order_relaxed);
    MarkDirty();
}
BandResponse BiquadBank::GetResponse(std::size_t b) const
{
    return b < bandCount_ ? static_cast<BandResponse>(bands_[b].response.load(std::memory_order_relaxed))
                          : BandResponse::kPeak;
}
bool BiquadBank::GetEnable(std::size_t b) const
{
    return b < bandCount_ && bands_[b].enable.load(std::memory_order_relaxed);
}
float BiquadBank::GetFrequency(std::size_t b) const
{
    return b < bandCount_ ? bands_[b].frequency.load(std::memory_order_relaxed) : 0.0f;
}
float BiquadBank::GetGain(std::size_t b) const
{
    return b < bandCount_ ? bands_[b].gain.load(std::memory_order_relaxed) : 0.0f;
}
float BiquadBank::GetQ(std::size_t b) const
{
    return b < bandCount_ ? bands_[b].q.load(std::memory_order_relaxed) : 0.0f;
}

void BiquadBank::Reset()
{
    for (auto& s : state_) s.Reset();
}

void BiquadBank::UpdateCoefficients()
{
    for (auto& band : bands_) {
        const auto& c = band.coefficients = DesignBand(
            static_cast<BandResponse>(band.response.load(std::memory_order_relaxed)), sampleRate_,
            band.frequency.load(std::memory_order_relaxed), band.gain.load(std::memory_order_relaxed),
            band.q.load(std::memory_order_relaxed));
        // A section whose numerator equals its denominator passes the input unchanged.
        band.identity = c.b0 == 1.0 && c.b1 == c.a1 && c.b2 == c.a2;
    }
    for (std::size_t ch = 0; ch < channels_; ++ch)
        for (std::size_t b = 0; b < bandCount_; ++b) state_[ch * bandCount_ + b].SetCoefficients(bands_[b].coefficients);
}

namespace {

template <std::size_t N>
void RunPair(filters::Biquad* const (&first)[N], filters::Biquad* const (&second)[N], float* a, float* b,
             std::size_t frames)
{
    filters::Biquad::ProcessPairCascade(first, second, a, b, frames);
}

// The active sections of two channels in one loop (their recursions overlap); the same
// arithmetic as one pass per section.
template <std::size_t N>
void CascadePair(filters::Biquad* left, filters::Biquad* right, const std::size_t* active, float* a, float* b,
                 std::size_t frames)
{
    filters::Biquad* first[N];
    filters::Biquad* second[N];
    for (std::size_t n = 0; n < N; ++n) {
        first[n] = left + active[n];
        second[n] = right + active[n];
    }
    RunPair(first, second, a, b, frames);
}

}  // namespace

void BiquadBank::Process(std::size_t frames, const float* const* in, float* const* out, std::size_t channels)
{
    if (dirty_.exchange(false, std::memory_order_acq_rel)) UpdateCoefficients();
    constexpr std::size_t kMaxCascade = 8;
    std::size_t active[kMaxCascade];
    std::size_t count = 0;
    bool fits = true;
    for (std::size_t b = 0; b < bandCount_; ++b) {
        const Band& band = bands_[b];
        if (!band.enable.load(std::memory_order_relaxed) || band.identity) continue;
        if (count == kMaxCascade) {
            fits = false;
            break;
        }
        active[count++] = b;
    }
    std::size_t ch = 0;
    if (fits && count)
        for (; ch + 1 < channels && ch + 1 < channels_; ch += 2) {
            for (std::size_t k = 0; k < 2; ++k)
                if (in[ch + k] != out[ch + k] && frames) std::memmove(out[ch + k], in[ch + k], frames * sizeof(float));
            filters::Biquad* left = state_.data() + ch * bandCount_;
            filters::Biquad* right = left + bandCount_;
            float* a = out[ch];
            float* b = out[ch + 1];
            switch (count) {
            case 1: CascadePair<1>(left, right, active, a, b, frames); break;
            case 2: CascadePair<2>(left, right, active, a, b, frames); break;
            case 3: CascadePair<3>(left, right, active, a, b, frames); break;
            case 4: CascadePair<4>(left, right, active, a, b, frames); break;
            case 5: CascadePair<5>(left, right, active, a, b, frames); break;
            case 6: CascadePair<6>(left, right, active, a, b, frames); break;
            case 7: CascadePair<7>(left, right, active, a, b, frames); break;
            default: CascadePair<8>(left, right, active, a, b, frames); break;
            }
        }
    for (; ch < channels; ++ch) {
        const float* src = in[ch];
        float* dst = out[ch];
        if (ch < channels_) {
            for (std::size_t b = 0; b < bandCount_; ++b) {
                const Band& band = bands_[b];
                if (!band.enable.load(std::memory_order_relaxed) || band.identity) continue;
                state_[ch * bandCount_ + b].Process(src, dst, frames);
                src = dst;
            }
        }
        if (src != dst && frames) std::memmove(dst, src, frames * sizeof(float));
    }
}

}  // namespace dsp::eq
