/*
 * Filters audio through a chain of second-order sections, keeping separate recursion state for
 * each channel and band. Setters store band parameters in relaxed atomics, and those that affect
 * the filter shape mark the bank dirty, so the next Process call rebuilds the coefficients before
 * filtering. Disabled bands and bands that come out as identity are left out of the chain. Up to
 * eight remaining bands run on two channels at once in a vector kernel chosen by CPU support;
 * longer chains and unpaired channels go band by band through a scalar loop. Every path computes
 * in double and rounds to float between sections.
 */
#include "zelaudiodsp/eq/BiquadBank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp::eq {

filters::BiquadCoefficients DesignBand(BandResponse response, double sampleRate, double frequency, double gainDB,
                                       double q)
{
    using filters::BiquadType;
    // The negated comparison also refuses a NaN sample rate, which a plain test for zero or less
    // would let through.
    if (!(sampleRate > 0.0) || !std::isfinite(frequency) || !std::isfinite(gainDB) || !std::isfinite(q)) return {};
    switch (response) {
    case BandResponse::kPeak:
        return filters::DesignBiquad(BiquadType::kPeaking, frequency, sampleRate, q, gainDB);
    case BandResponse::kLowShelf:
    case BandResponse::kHighShelf:
        // Shelves rescale q to q / 12 and hold it in 0.001 to 1: q = 6 gives 0.5, and 12 or more
        // gives 1. Their frequency is held just below half the sample rate, at most 23995.2 Hz for
        // 48 kHz.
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

// State is laid out channel by channel: band b of channel ch sits at ch * bandCount_ + b, so with
// 5 bands, band 2 of channel 1 is entry 7. The call clears the history of all channels and may
// reallocate, so it must not overlap Process, which holds pointers into state_.
void BiquadBank::SetChannelCount(std::size_t channels)
{
    channels_ = channels;
    state_.assign(channels * bandCount_, SectionState());
}

// The value is stored before the bank is marked dirty. In the other order Process could consume
// the mark, rebuild from the old value and leave the new one unused until another change.
void BiquadBank::SetResponse(std::size_t b, BandResponse r)
{
    if (b >= bandCount_) return;
    bands_[b].response.store(static_cast<int>(r), std::memory_order_relaxed);
    MarkDirty();
}
// No dirty mark is needed: the flag does not enter the coefficients, and Process reads it afresh
// in each call.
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
// An index past the last band reads as a peak response here, and as false or 0 in the getters
// below.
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

// Clears only the recursion history; band parameters and coefficients stay as they are.
void BiquadBank::Reset()
{
    for (auto& s : state_) s = SectionState();
}

// Parameters are loaded one by one, so a setter running meanwhile can yield a mix of old and new
// values for one block; its own dirty mark then brings another rebuild.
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
}

namespace {

using filters::BiquadCoefficients;

// One section over one channel, in place allowed; the state is settled at the end.
template <typename State>
void RunSection(const BiquadCoefficients& c, State& state, const float* in, float* out, std::size_t frames)
{
    double s1 = state.s1, s2 = state.s2;
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = in[i];
        const double y = c.b0 * x + s1;
        // s1 must be updated before s2, because it needs the s2 of the previous sample. The
        // feedback uses the unrounded y; only the output is rounded to float.
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        out[i] = static_cast<float>(y);
    }
    filters::SettleState(s1, s2);
    state.s1 = s1;
    state.s2 = s2;
}

typedef double Lanes __attribute__((vector_size(32)));
typedef float FloatLanes __attribute__((vector_size(16)));
typedef long long MaskLanes __attribute__((vector_size(32)));

// N sections in series on two channels a and b, in place. Vector v carries sections 2v (even
// lanes) and 2v + 1 (odd lanes): lanes 0 and 1 channel a, lanes 2 and 3 channel b. Section n works on sample i - kLag n
// in step i, its input being what section n - 1 gave in step i - kLag, rounded to float as
// between separate passes: every section computes exactly what the one-section loop does, but
// four recursions share each operation, and the lag lets the rounding and the lane moves of one
// step overlap the next. The first and the last kLag (N - 1) steps of a block hold the state of
// the sections that have no sample then.
constexpr std::size_t kLag = 2;

template <std::size_t N, typename State>
[[gnu::always_inline]] inline void Wavefront(const BiquadCoefficients* const* c, State* const* sa, State* const* sb,
                                             float* a, float* b, std::size_t frames)
{
    // V is N / 2 rounded up. For N = 3 there are 2 vectors, the last section sits in lane 0 of
    // vector 1, and its output trails the input by 4 steps.
    constexpr std::size_t V = (N + 1) / 2;
    constexpr std::size_t last = (N - 1) % 2;  // lane of section N - 1 (channel a) in vector V - 1
    constexpr std::size_t delay = kLag * (N - 1);
    Lanes b0[V], b1[V], b2[V], a1[V], a2[V], s1[V], s2[V], even[V], odd[V];
    for (std::size_t v = 0; v < V; ++v) {
        for (std::size_t l = 0; l < 4; ++l) {
            const std::size_t n = 2 * v + l % 2;
            // With an odd N the last vector has a spare lane per channel. Zero coefficients and
            // state fill it, and its result is never read.
            const BiquadCoefficients k = n < N ? *c[n] : BiquadCoefficients{0.0, 0.0, 0.0, 0.0, 0.0};
            b0[v][l] = k.b0;
            b1[v][l] = k.b1;
            b2[v][l] = k.b2;
            a1[v][l] = k.a1;
            a2[v][l] = k.a2;
            const State* st = n < N ? (l < 2 ? sa[n] : sb[n]) : nullptr;
            s1[v][l] = st ? st->s1 : 0.0;
            s2[v][l] = st ? st->s2 : 0.0;
        }
        even[v] = odd[v] = Lanes{0.0, 0.0, 0.0, 0.0};
    }
    // Step i: r holds the rounded outputs of step i - kLag and receives those of step i. With
    // masked, only the sections that have a sample in step i change state.
    auto step = [&](std::size_t i, Lanes (&r)[V], bool masked) {
        // The final steps run past the end of the block only to drain the later sections, so they
        // feed zeros instead of reading beyond a and b.
        const Lanes input = i < frames ? Lanes{0.0, a[i], 0.0, b[i]} : Lanes{0.0, 0.0, 0.0, 0.0};
        Lanes x[V];
        // A single section takes its input alone (its unused lanes too), so no step waits
        // for the rounding of the one before.
        if constexpr (N == 1)
            x[0] = __builtin_shufflevector(input, input, 1, 1, 3, 3);
        else
            x[0] = __builtin_shufflevector(input, r[0], 1, 4, 3, 6);
        // All inputs are gathered before the loop below overwrites r, since section n needs what
        // section n - 1 gave kLag steps ago, not in this step.
        for (std::size_t v = 1; v < V; ++v) x[v] = __builtin_shufflevector(r[v - 1], r[v], 1, 4, 3, 6);
        FloatLanes out{};
        for (std::size_t v = 0; v < V; ++v) {
            const Lanes y = b0[v] * x[v] + s1[v];
            const Lanes n1 = b1[v] * x[v] - a1[v] * y + s2[v];
            const Lanes n2 = b2[v] * x[v] - a2[v] * y;
            if (masked) {
                // Lanes whose section has sample i - kLag n in 0 .. frames - 1.
                const long long at = static_cast<long long>(i) - static_cast<long long>(kLag * 2 * v);
                // Odd lanes hold the following section, which is kLag samples further behind. For
                // i = 3 and N = 3, sections 0, 1 and 2 are at samples 3, 1 and -1, so section 2
                // must keep its state.
                const long long next = at - static_cast<long long>(kLag);
                const MaskLanes sample = MaskLanes{at, next, at, next};
                const MaskLanes live = (sample >= 0) & (sample < static_cast<long long>(frames));
                MaskLanes keep1, keep2, new1, new2;
                __builtin_memcpy(&keep1, &s1[v], sizeof keep1);
                __builtin_memcpy(&keep2, &s2[v], sizeof keep2);
                __builtin_memcpy(&new1, &n1, sizeof new1);
                __builtin_memcpy(&new2, &n2, sizeof new2);
                // Comparisons give all-ones or all-zero lanes, so this picks whole doubles bit by
                // bit; the copies to integer vectors exist for that.
                keep1 = (new1 & live) | (keep1 & ~live);
                keep2 = (new2 & live) | (keep2 & ~live);
                __builtin_memcpy(&s1[v], &keep1, sizeof keep1);
                __builtin_memcpy(&s2[v], &keep2, sizeof keep2);
            } else {
                s1[v] = n1;
                s2[v] = n2;
            }
            const FloatLanes f = __builtin_convertvector(y, FloatLanes);
            r[v] = __builtin_convertvector(f, Lanes);
            if (v == V - 1) out = f;
        }
        if (i >= delay) {
            // Writing in place is sound because the output index never passes the input index, and
            // a[i] and b[i] were read at the start of the step.
            a[i - delay] = out[last];
            b[i - delay] = out[last + 2];
        }
    };
    static_assert(kLag == 2, "the steps below alternate between two sets of outputs");
    const std::size_t total = frames + delay;
    std::size_t i = 0;
    for (; i < delay && i < total; ++i) step(i, i % 2 ? odd : even, true);
    // Every section has a sample in these steps, so no mask is needed. With 16 frames and N = 3,
    // steps 0 to 3 are masked, 4 to 15 run here in pairs, and 16 to 19 are masked again. i starts
    // even because delay is a multiple of 2, which keeps even and odd in turn.
    for (; i + 1 < frames; i += 2) {  // i is even here
        step(i, even, false);
        step(i + 1, odd, false);
    }
    for (; i < total; ++i) step(i, i % 2 ? odd : even, true);
    for (std::size_t n = 0; n < N; ++n) {
        const std::size_t v = n / 2, l = n % 2;
        double t1 = s1[v][l], t2 = s2[v][l], u1 = s1[v][l + 2], u2 = s2[v][l + 2];
        filters::SettleState(t1, t2);
        filters::SettleState(u1, u2);
        sa[n]->s1 = t1;
        sa[n]->s2 = t2;
        sb[n]->s1 = u1;
        sb[n]->s2 = u2;
    }
}

// Wavefront has to be inlined here for its 32-byte vectors to be compiled as AVX2. Call this only
// when HasAvx2 is true, as other CPUs fault on the instructions. Adding fma to the target could
// fuse products and sums and make results differ from the plain path.
template <std::size_t N, typename State>
__attribute__((target("avx2"))) void WavefrontAvx2(const BiquadCoefficients* const* c, State* const* sa,
                                                  State* const* sb, float* a, float* b, std::size_t frames)
{
    Wavefront<N>(c, sa, sb, a, b, frames);
}

// The same cascade without 256-bit vectors: both channels in one 128-bit pair, every section
// one after the other for each sample (the recursions of successive samples overlap).
template <std::size_t N, typename State>
void CascadePlain(const BiquadCoefficients* const* c, State* const* sa, State* const* sb, float* a, float* b,
                  std::size_t frames)
{
    typedef double PairLanes __attribute__((vector_size(16)));
    typedef float FloatPair __attribute__((vector_size(8)));
    PairLanes s1[N], s2[N], b0[N], b1[N], b2[N], a1[N], a2[N];
    for (std::size_t n = 0; n < N; ++n) {
        s1[n] = PairLanes{sa[n]->s1, sb[n]->s1};
        s2[n] = PairLanes{sa[n]->s2, sb[n]->s2};
        b0[n] = PairLanes{c[n]->b0, c[n]->b0};
        b1[n] = PairLanes{c[n]->b1, c[n]->b1};
        b2[n] = PairLanes{c[n]->b2, c[n]->b2};
        a1[n] = PairLanes{c[n]->a1, c[n]->a1};
        a2[n] = PairLanes{c[n]->a2, c[n]->a2};
    }
    for (std::size_t i = 0; i < frames; ++i) {
        FloatPair p = {a[i], b[i]};
        for (std::size_t n = 0; n < N; ++n) {
            const PairLanes x = __builtin_convertvector(p, PairLanes);
            const PairLanes y = b0[n] * x + s1[n];
            s1[n] = b1[n] * x - a1[n] * y + s2[n];
            s2[n] = b2[n] * x - a2[n] * y;
            // Rounding to float between sections matches RunSection, whose passes hand over float
            // buffers.
            p = __builtin_convertvector(y, FloatPair);
        }
        a[i] = p[0];
        b[i] = p[1];
    }
    for (std::size_t n = 0; n < N; ++n) {
        double t1 = s1[n][0], t2 = s2[n][0], u1 = s1[n][1], u2 = s2[n][1];
        filters::SettleState(t1, t2);
        filters::SettleState(u1, u2);
        sa[n]->s1 = t1;
        sa[n]->s2 = t2;
        sb[n]->s1 = u1;
        sb[n]->s2 = u2;
    }
}

bool HasAvx2()
{
    // The CPU is queried once, on the first call; a function-local static is initialised safely
    // even if several threads arrive together.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

template <std::size_t N, typename State>
void RunPair(const BiquadCoefficients* const* c, State* const* sa, State* const* sb, float* a, float* b,
             std::size_t frames)
{
    if (HasAvx2())
        WavefrontAvx2<N>(c, sa, sb, a, b, frames);
    else
        CascadePlain<N>(c, sa, sb, a, b, frames);
}

}  // namespace

// in[ch] and out[ch] may be the same buffer, but an output must not overlap the input of a channel
// handled later, since it is written first.
void BiquadBank::Process(std::size_t frames, const float* const* in, float* const* out, std::size_t channels)
{
    // The flag is cleared before the rebuild, so a change that arrives during it sets the flag
    // again and is picked up by the next call.
    if (dirty_.exchange(false, std::memory_order_acq_rel)) UpdateCoefficients();
    constexpr std::size_t kMaxCascade = 8;
    std::size_t active[kMaxCascade];
    std::size_t count = 0;
    bool fits = true;
    for (std::size_t b = 0; b < bandCount_; ++b) {
        const Band& band = bands_[b];
        if (!band.enable.load(std::memory_order_relaxed) || band.identity) continue;
        // A ninth active band sends all channels to the scalar loop below, which has no limit on
        // the chain length.
        if (count == kMaxCascade) {
            fits = false;
            break;
        }
        active[count++] = b;
    }
    std::size_t ch = 0;
    if (fits && count) {
        const BiquadCoefficients* c[kMaxCascade];
        for (std::size_t n = 0; n < count; ++n) c[n] = &bands_[active[n]].coefficients;
        // Both channels of a pair need state. With 5 channels passed and 3 configured, channels 0
        // and 1 run here, 2 runs in the scalar loop, and 3 and 4 are copied unfiltered.
        for (; ch + 1 < channels && ch + 1 < channels_; ch += 2) {
            // The pair kernels work in place, so the input is first brought into the output
            // buffers.
            for (std::size_t k = 0; k < 2; ++k)
                if (in[ch + k] != out[ch + k] && frames) std::memmove(out[ch + k], in[ch + k], frames * sizeof(float));
            SectionState* sa[kMaxCascade];
            SectionState* sb[kMaxCascade];
            for (std::size_t n = 0; n < count; ++n) {
                sa[n] = &state_[ch * bandCount_ + active[n]];
                sb[n] = &state_[(ch + 1) * bandCount_ + active[n]];
            }
            float* a = out[ch];
            float* b = out[ch + 1];
            switch (count) {
            case 1: RunPair<1>(c, sa, sb, a, b, frames); break;
            case 2: RunPair<2>(c, sa, sb, a, b, frames); break;
            case 3: RunPair<3>(c, sa, sb, a, b, frames); break;
            case 4: RunPair<4>(c, sa, sb, a, b, frames); break;
            case 5: RunPair<5>(c, sa, sb, a, b, frames); break;
            case 6: RunPair<6>(c, sa, sb, a, b, frames); break;
            case 7: RunPair<7>(c, sa, sb, a, b, frames); break;
            // count is 1 to 8 here, so this case is exactly 8.
            default: RunPair<8>(c, sa, sb, a, b, frames); break;
            }
        }
    }
    for (; ch < channels; ++ch) {
        const float* src = in[ch];
        float* dst = out[ch];
        if (ch < channels_) {
            for (std::size_t b = 0; b < bandCount_; ++b) {
                const Band& band = bands_[b];
                if (!band.enable.load(std::memory_order_relaxed) || band.identity) continue;
                RunSection(band.coefficients, state_[ch * bandCount_ + b], src, dst, frames);
                // The first section reads the input and later ones work in place on dst. If none
                // ran, src still points to the input and the copy below passes it through.
                src = dst;
            }
        }
        if (src != dst && frames) std::memmove(dst, src, frames * sizeof(float));
    }
}

}  // namespace dsp::eq
