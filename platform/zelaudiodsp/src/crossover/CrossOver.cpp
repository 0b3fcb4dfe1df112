#include "zelaudiodsp/crossover/CrossOver.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zelaccelerate/fft.h"

namespace dsp::crossover {
namespace {

constexpr std::size_t kPartition = 256;
constexpr std::size_t kBins = kPartition + 1;
// A split spectrum: kBins real parts padded with zeros to whole groups of eight, then as many
// imaginary parts.
constexpr std::size_t kPaddedBins = (kBins + 7) / 8 * 8;
constexpr std::size_t kSpectrum = 2 * kPaddedBins;
// The most partitions of any rate (8 x the longest kernel at 48 kHz), for the pointer table
// of one block.
constexpr std::size_t kMaxPartitions = 8 * 2 * 1024 / kPartition;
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

// The sums of the frequency-domain delay line's spectra times a low pass's kernel partitions,
// on split spectra (real parts, then imaginary parts, kPaddedBins each): per group of eight
// bins the partitions are added in order in registers, for one or two low passes at once
// (two share the loads of the delayed spectra). The bins past the last real one are zero in
// the spectra and kernels and so stay zero in the sums.
typedef float Float8 __attribute__((vector_size(32)));

// Unaligned loads and stores of eight floats (macros: a vector passed by value would change
// the calling convention between the two builds of the bodies).
#define ZEL_LOAD8(v, p) std::memcpy(&(v), (p), sizeof(Float8))
#define ZEL_STORE8(p, v) std::memcpy((p), &(v), sizeof(Float8))

inline __attribute__((always_inline)) void AccumulateOneBody(const float* const* x, std::size_t partitions,
                                                             const float* h, float* sum)
{
    for (std::size_t i = 0; i < kPaddedBins; i += 8) {
        Float8 sr = {}, si = {};
        for (std::size_t k = 0; k < partitions; ++k) {
            Float8 xr, xi, hr, hi;
            const float* hp = h + k * kSpectrum + i;
            ZEL_LOAD8(xr, x[k] + i);
            ZEL_LOAD8(xi, x[k] + kPaddedBins + i);
            ZEL_LOAD8(hr, hp);
            ZEL_LOAD8(hi, hp + kPaddedBins);
            sr += xr * hr - xi * hi;
            si += xr * hi + xi * hr;
        }
        ZEL_STORE8(sum + i, sr);
        ZEL_STORE8(sum + kPaddedBins + i, si);
    }
}

inline __attribute__((always_inline)) void AccumulateTwoBody(const float* const* x, std::size_t partitions,
                                                             const float* h0, const float* h1, float* sum0,
                                                             float* sum1)
{
    for (std::size_t i = 0; i < kPaddedBins; i += 8) {
        Float8 ar = {}, ai = {}, br = {}, bi = {};
        for (std::size_t k = 0; k < partitions; ++k) {
            Float8 xr, xi, hr0, hi0, hr1, hi1;
            const float* p0 = h0 + k * kSpectrum + i;
            const float* p1 = h1 + k * kSpectrum + i;
            ZEL_LOAD8(xr, x[k] + i);
            ZEL_LOAD8(xi, x[k] + kPaddedBins + i);
            ZEL_LOAD8(hr0, p0);
            ZEL_LOAD8(hi0, p0 + kPaddedBins);
            ZEL_LOAD8(hr1, p1);
            ZEL_LOAD8(hi1, p1 + kPaddedBins);
            ar += xr * hr0 - xi * hi0;
            ai += xr * hi0 + xi * hr0;
            br += xr * hr1 - xi * hi1;
            bi += xr * hi1 + xi * hr1;
        }
        ZEL_STORE8(sum0 + i, ar);
        ZEL_STORE8(sum0 + kPaddedBins + i, ai);
        ZEL_STORE8(sum1 + i, br);
        ZEL_STORE8(sum1 + kPaddedBins + i, bi);
    }
}

void AccumulateOneDefault(const float* const* x, std::size_t partitions, const float* h, float* sum)
{
    AccumulateOneBody(x, partitions, h, sum);
}

__attribute__((target("avx2"))) void AccumulateOneAvx2(const float* const* x, std::size_t partitions,
                                                      const float* h, float* sum)
{
    AccumulateOneBody(x, partitions, h, sum);
}

void AccumulateTwoDefault(const float* const* x, std::size_t partitions, const float* h0, const float* h1,
                          float* sum0, float* sum1)
{
    AccumulateTwoBody(x, partitions, h0, h1, sum0, sum1);
}

__attribute__((target("avx2"))) void AccumulateTwoAvx2(const float* const* x, std::size_t partitions,
                                                      const float* h0, const float* h1, float* sum0, float* sum1)
{
    AccumulateTwoBody(x, partitions, h0, h1, sum0, sum1);
}

// The same arithmetic in either build: the vector code has no fused operations.
const bool kHaveAvx2 = __builtin_cpu_supports("avx2");

void AccumulateOne(const float* const* x, std::size_t partitions, const float* h, float* sum)
{
    if (kHaveAvx2)
        AccumulateOneAvx2(x, partitions, h, sum);
    else
        AccumulateOneDefault(x, partitions, h, sum);
}

void AccumulateTwo(const float* const* x, std::size_t partitions, const float* h0, const float* h1, float* sum0,
                   float* sum1)
{
    if (kHaveAvx2)
        AccumulateTwoAvx2(x, partitions, h0, h1, sum0, sum1);
    else
        AccumulateTwoDefault(x, partitions, h0, h1, sum0, sum1);
}

// Type 0: second-order sections in transposed direct form II with double state, the output of
// each rounded to float before the next (as when every section runs over the block in turn).
// The cascades below run the sections of several channels and filters in the lanes of one
// vector and all stages of a sample in one loop, so that the recursions overlap instead of
// waiting on one another; each lane computes exactly what one section at a time would.
struct Section {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
    void Set(const filters::BiquadCoefficients& c)
    {
        b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    }
    void Reset() { s1 = s2 = 0.0; }
};

typedef double Double2 __attribute__((vector_size(16)));
typedef double Double4 __attribute__((vector_size(32)));
typedef float Float2 __attribute__((vector_size(8)));
typedef float Float4 __attribute__((vector_size(16)));
template <std::size_t L>
struct LaneTypes;
template <>
struct LaneTypes<2> {
    typedef Double2 Lanes;
    typedef Float2 FloatLanes;
};
template <>
struct LaneTypes<4> {
    typedef Double4 Lanes;
    typedef Float4 FloatLanes;
};

// The coefficients and state of N sections in L lanes.
template <std::size_t L, std::size_t N>
struct LaneSections {
    typedef typename LaneTypes<L>::Lanes Lanes;
    typedef typename LaneTypes<L>::FloatLanes FloatLanes;
    Lanes b0[N], b1[N], b2[N], a1[N], a2[N], s1[N], s2[N];

    inline __attribute__((always_inline)) void Load(Section* const (&sections)[L][N])
    {
        for (std::size_t n = 0; n < N; ++n) {
            double v[7][L];
            for (std::size_t l = 0; l < L; ++l) {
                const Section& q = *sections[l][n];
                v[0][l] = q.b0, v[1][l] = q.b1, v[2][l] = q.b2, v[3][l] = q.a1, v[4][l] = q.a2;
                v[5][l] = q.s1, v[6][l] = q.s2;
            }
            std::memcpy(&b0[n], v[0], sizeof(Lanes));
            std::memcpy(&b1[n], v[1], sizeof(Lanes));
            std::memcpy(&b2[n], v[2], sizeof(Lanes));
            std::memcpy(&a1[n], v[3], sizeof(Lanes));
            std::memcpy(&a2[n], v[4], sizeof(Lanes));
            std::memcpy(&s1[n], v[5], sizeof(Lanes));
            std::memcpy(&s2[n], v[6], sizeof(Lanes));
        }
    }
    // Duplicate lanes hold copies of the same section: the last store is as good as any.
    inline __attribute__((always_inline)) void Store(Section* const (&sections)[L][N]) const
    {
        for (std::size_t n = 0; n < N; ++n)
            for (std::size_t l = 0; l < L; ++l) {
                double t1 = s1[n][l], t2 = s2[n][l];
                filters::SettleState(t1, t2);
                sections[l][n]->s1 = t1;
                sections[l][n]->s2 = t2;
            }
    }
    // Section n over x, in place; the result is rounded to float like every stage's output.
    // (By reference: a vector passed by value would change the calling convention between
    // the two builds of the bodies.)
    inline __attribute__((always_inline)) void Run(std::size_t n, Lanes& x)
    {
        const Lanes y = b0[n] * x + s1[n];
        s1[n] = b1[n] * x - a1[n] * y + s2[n];
        s2[n] = b2[n] * x - a2[n] * y;
        x = __builtin_convertvector(__builtin_convertvector(y, FloatLanes), Lanes);
    }
};

// The cascades run as a wavefront: in step t section n of a series takes sample t - n, the
// output its predecessor gave in step t - 1, so the sections of one step do not wait on one
// another and only each section's own recursion links the steps. The first and last steps
// of a block skip the sections whose sample lies outside it; each section still sees its
// samples in order, so the results are those of one section at a time. Outputs are written
// at or behind the sample being read, so in place is allowed.
inline bool Outside(std::size_t t, std::size_t delay, std::size_t frames)
{
    return t < delay || t - delay >= frames;
}

// N sections in series in each of L lanes, lane l from in[l] to out[l].
template <bool kCheck, std::size_t L, std::size_t N>
inline __attribute__((always_inline)) void CascadeStep(std::size_t t, const float* const (&in)[L],
                                                       float* const (&out)[L], LaneSections<L, N>& q,
                                                       typename LaneSections<L, N>::Lanes (&r)[N],
                                                       std::size_t frames)
{
    typedef typename LaneSections<L, N>::Lanes Lanes;
    for (std::size_t m = N; m-- > 0;) {
        if (kCheck && Outside(t, m, frames)) continue;
        Lanes x;
        if (m == 0) {
            double v[L];
            for (std::size_t l = 0; l < L; ++l) v[l] = in[l][t];
            std::memcpy(&x, v, sizeof x);
        } else {
            x = r[m - 1];
        }
        q.Run(m, x);
        r[m] = x;
        if (m == N - 1)
            for (std::size_t l = 0; l < L; ++l) out[l][t - m] = static_cast<float>(x[l]);
    }
}

template <std::size_t L, std::size_t N>
inline __attribute__((always_inline)) void CascadeBody(const float* const (&in)[L], float* const (&out)[L],
                                                       Section* const (&sections)[L][N], std::size_t frames)
{
    LaneSections<L, N> q;
    q.Load(sections);
    typename LaneSections<L, N>::Lanes r[N] = {};
    const std::size_t end = frames + N - 1, head = std::min(N - 1, end);
    std::size_t t = 0;
    for (; t < head; ++t) CascadeStep<true>(t, in, out, q, r, frames);
    for (; t < frames; ++t) CascadeStep<false>(t, in, out, q, r, frames);
    for (; t < end; ++t) CascadeStep<true>(t, in, out, q, r, frames);
    q.Store(sections);
}

// Three bands of two channels: the low and high pass of cutoff 0 in the lanes (low c0,
// high c0, low c1, high c1), then those of cutoff 1 over the high passes, and the all-pass of
// cutoff 1 over the low passes, in one wavefront of eight steps.
struct ThreeBandSections {
    Section* split0[4][2 * kSections];
    Section* split1[4][2 * kSections];
    Section* allPass[2][kSections];
};

struct ThreeBandState {
    typedef LaneSections<4, 2 * kSections>::Lanes Lanes4;
    typedef LaneSections<2, kSections>::Lanes Lanes2;
    LaneSections<4, 2 * kSections> s0, s1;
    LaneSections<2, kSections> ap;
    Lanes4 r0[2 * kSections] = {}, r1[2 * kSections] = {};
    Lanes2 rap[kSections] = {};
};

template <bool kCheck>
inline __attribute__((always_inline)) void ThreeBandStep(std::size_t t, const float* const (&in)[2],
                                                         float* const (&low)[2], float* const (&middle)[2],
                                                         float* const (&high)[2], ThreeBandState& q,
                                                         std::size_t frames)
{
    typedef ThreeBandState::Lanes4 Lanes4;
    typedef ThreeBandState::Lanes2 Lanes2;
    constexpr std::size_t n = 2 * kSections;
    // Cutoff 1, n steps behind the input.
    for (std::size_t m = n; m-- > 0;) {
        if (kCheck && Outside(t, n + m, frames)) continue;
        Lanes4 x;
        if (m == 0) {
            const Lanes4 a = q.r0[n - 1];
            x = Lanes4{a[1], a[1], a[3], a[3]};
        } else {
            x = q.r1[m - 1];
        }
        q.s1.Run(m, x);
        q.r1[m] = x;
        if (m == n - 1) {
            const std::size_t u = t - n - m;
            middle[0][u] = static_cast<float>(x[0]);
            high[0][u] = static_cast<float>(x[1]);
            middle[1][u] = static_cast<float>(x[2]);
            high[1][u] = static_cast<float>(x[3]);
        }
    }
    for (std::size_t m = kSections; m-- > 0;) {
        if (kCheck && Outside(t, n + m, frames)) continue;
        Lanes2 x;
        if (m == 0) {
            const Lanes4 a = q.r0[n - 1];
            x = Lanes2{a[0], a[2]};
        } else {
            x = q.rap[m - 1];
        }
        q.ap.Run(m, x);
        q.rap[m] = x;
        if (m == kSections - 1) {
            const std::size_t u = t - n - m;
            low[0][u] = static_cast<float>(x[0]);
            low[1][u] = static_cast<float>(x[1]);
        }
    }
    // Cutoff 0 over the input.
    for (std::size_t m = n; m-- > 0;) {
        if (kCheck && Outside(t, m, frames)) continue;
        Lanes4 x;
        if (m == 0) {
            const double x0 = in[0][t], x1 = in[1][t];
            x = Lanes4{x0, x0, x1, x1};
        } else {
            x = q.r0[m - 1];
        }
        q.s0.Run(m, x);
        q.r0[m] = x;
    }
}

inline __attribute__((always_inline)) void ThreeBandBody(const float* const (&in)[2], float* const (&low)[2],
                                                         float* const (&middle)[2], float* const (&high)[2],
                                                         const ThreeBandSections& sections, std::size_t frames)
{
    ThreeBandState q;
    q.s0.Load(sections.split0);
    q.s1.Load(sections.split1);
    q.ap.Load(sections.allPass);
    constexpr std::size_t depth = 4 * kSections;
    const std::size_t end = frames + depth - 1, head = std::min(depth - 1, end);
    std::size_t t = 0;
    for (; t < head; ++t) ThreeBandStep<true>(t, in, low, middle, high, q, frames);
    for (; t < frames; ++t) ThreeBandStep<false>(t, in, low, middle, high, q, frames);
    for (; t < end; ++t) ThreeBandStep<true>(t, in, low, middle, high, q, frames);
    q.s0.Store(sections.split0);
    q.s1.Store(sections.split1);
    q.ap.Store(sections.allPass);
}

// Each body built for the baseline and for AVX2 (the same operations, no fused ones).
#define ZEL_CASCADE(L, N)                                                                                       \
    void Cascade##L##x##N##Default(const float* const (&in)[L], float* const (&out)[L],                        \
                                   Section* const (&sections)[L][N], std::size_t frames)                       \
    {                                                                                                           \
        CascadeBody<L, N>(in, out, sections, frames);                                                           \
    }                                                                                                           \
    __attribute__((target("avx2"))) void Cascade##L##x##N##Avx2(                                                \
        const float* const (&in)[L], float* const (&out)[L], Section* const (&sections)[L][N], std::size_t frames) \
    {                                                                                                           \
        CascadeBody<L, N>(in, out, sections, frames);                                                           \
    }                                                                                                           \
    void Cascade(const float* const (&in)[L], float* const (&out)[L], Section* const (&sections)[L][N],         \
                 std::size_t frames)                                                                            \
    {                                                                                                           \
        if (kHaveAvx2)                                                                                          \
            Cascade##L##x##N##Avx2(in, out, sections, frames);                                                  \
        else                                                                                                    \
            Cascade##L##x##N##Default(in, out, sections, frames);                                               \
    }

ZEL_CASCADE(4, 4)
ZEL_CASCADE(2, 8)
ZEL_CASCADE(2, 2)
#undef ZEL_CASCADE

void ThreeBandDefault(const float* const (&in)[2], float* const (&low)[2], float* const (&middle)[2],
                      float* const (&high)[2], const ThreeBandSections& sections, std::size_t frames)
{
    ThreeBandBody(in, low, middle, high, sections, frames);
}

__attribute__((target("avx2"))) void ThreeBandAvx2(const float* const (&in)[2], float* const (&low)[2],
                                                   float* const (&middle)[2], float* const (&high)[2],
                                                   const ThreeBandSections& sections, std::size_t frames)
{
    ThreeBandBody(in, low, middle, high, sections, frames);
}

void ThreeBand(const float* const (&in)[2], float* const (&low)[2], float* const (&middle)[2], float* const (&high)[2],
               const ThreeBandSections& sections, std::size_t frames)
{
    if (kHaveAvx2)
        ThreeBandAvx2(in, low, middle, high, sections, frames);
    else
        ThreeBandDefault(in, low, middle, high, sections, frames);
}

// Copies n values between a linear array and a power-of-two ring, starting at ring index at.
void ToRing(float* ring, std::size_t mask, std::size_t at, const float* from, std::size_t n)
{
    const std::size_t first = std::min(n, mask + 1 - at);
    std::memcpy(ring + at, from, first * sizeof(float));
    std::memcpy(ring, from + first, (n - first) * sizeof(float));
}

void FromRing(const float* ring, std::size_t mask, std::size_t at, float* to, std::size_t n)
{
    const std::size_t first = std::min(n, mask + 1 - at);
    std::memcpy(to, ring + at, first * sizeof(float));
    std::memcpy(to + first, ring, (n - first) * sizeof(float));
}

}  // namespace

struct CrossOver::Channel {
    // Per cutoff the Linkwitz-Riley low and high pass (each Butterworth twice).
    Section lowPass[kMaxBands - 1][2 * kSections];
    Section highPass[kMaxBands - 1][2 * kSections];
    // Per band, per cutoff above it, the all-pass that matches that cutoff's phase.
    Section allPass[kMaxBands][kMaxBands - 1][kSections];
    zel::Vector<float> input;                 // previous and current partition, 2 x kPartition
    zel::Vector<float> spectra;               // frequency-domain delay line, partitions x kSpectrum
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
    Allocate(true);
}

CrossOver::~CrossOver() = default;

std::size_t CrossOver::HalfLength() const
{
    const std::size_t base = type_ == kCrossOverTypeShortLinearPhase ? kShortHalfLength : kLongHalfLength;
    return base * RateFactor(sampleRate_);
}

// 2M + 1 taps: 2M / 256 partitions of 256, the last with one more.
std::size_t CrossOver::PartitionCount() const
{
    return 2 * HalfLength() / kPartition;
}

unsigned CrossOver::GetSystemDelay() const
{
    return IsLinearPhase() ? static_cast<unsigned>(kPartition + HalfLength()) : 0u;
}

// The kernels depend on the rate alone; the band planes and the channel state on the
// channel count and the block size as well.
void CrossOver::Allocate(bool kernels)
{
    const std::size_t longHalf = kLongHalfLength * RateFactor(sampleRate_);
    maxPartitions_ = 2 * longHalf / kPartition;
    if (!fft_) fft_ = std::make_unique<accelerate::PackedRealFFT>(2 * kPartition);
    if (kernels) {
        kernels_.assign((kMaxBands - 1) * maxPartitions_ * kSpectrum, 0.0f);
        kernelTime_.assign(2 * longHalf + 1, 0.0);
        std::fill(std::begin(designed_), std::end(designed_), false);
    }

    bandData_.assign(kMaxBands * channels_ * maxBlock_, 0.0f);
    bandPlanes_.assign(kMaxBands * std::max<std::size_t>(channels_, 1), nullptr);
    for (std::size_t b = 0; b < kMaxBands; ++b)
        for (std::size_t c = 0; c < channels_; ++c)
            bandPlanes_[b * channels_ + c] = bandData_.data() + (b * channels_ + c) * maxBlock_;

    scratchTime_.assign(2 * kPartition, 0.0f);
    scratchLow_.assign(kPartition, 0.0f);
    scratchBins_.assign(2 * kSpectrum, 0.0f);

    const std::size_t ring = NextPowerOfTwo(longHalf + 2 * kPartition);
    state_.clear();
    state_.resize(channels_);
    for (Channel& ch : state_) {
        ch.input.assign(2 * kPartition, 0.0f);
        ch.spectra.assign(maxPartitions_ * kSpectrum, 0.0f);
        ch.history.assign(ring, 0.0f);
        ch.bandBlock.assign(kMaxBands * kPartition, 0.0f);
    }
    DesignFilters();
}

void CrossOver::SetSampleRate(float rate)
{
    if (!(rate > 0.0f) || !std::isfinite(rate) || rate == sampleRate_) return;
    sampleRate_ = rate;
    Allocate(true);
}

void CrossOver::SetChannelCount(int channels)
{
    const auto count = static_cast<std::size_t>(std::max(channels, 0));
    if (count == channels_) {
        Reset();
        return;
    }
    channels_ = count;
    Allocate(false);
}

void CrossOver::SetMaxProcessingBlockSize(int n)
{
    if (n <= 0 || static_cast<std::size_t>(n) <= maxBlock_) return;
    maxBlock_ = static_cast<std::size_t>(n);
    Allocate(false);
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
        for (Channel& ch : state_) std::fill(ch.spectra.begin(), ch.spectra.end(), 0.0f);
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
                        ch.lowPass[f][twice].Set(low);
                        ch.highPass[f][twice].Set(high);
                    }
                    for (std::size_t b = 0; b < f; ++b) ch.allPass[b][f][k].Set(all);
                }
            }
        }
        return;
    }

    // The inverse transform's 1 / 512 is folded into the kernels: a power of two, so the
    // products and sums are scaled exactly.
    // A low pass already designed for its cutoff at this length keeps its kernel.
    const std::size_t half = HalfLength(), length = 2 * half + 1, partitions = PartitionCount();
    const float scale = 1.0f / static_cast<float>(2 * kPartition);
    if (half != designedHalf_) std::fill(std::begin(designed_), std::end(designed_), false);
    designedHalf_ = half;
    for (std::size_t f = 0; f < filters; ++f) {
        if (designed_[f] && designedCutoff_[f] == sorted_[f]) continue;
        designed_[f] = true;
        designedCutoff_[f] = sorted_[f];
        DesignLowPass(kernelTime_.data(), half, sorted_[f], sampleRate_);
        for (std::size_t k = 0; k < partitions; ++k) {
            std::fill(scratchTime_.begin(), scratchTime_.end(), 0.0f);
            const std::size_t end = k + 1 == partitions ? length : (k + 1) * kPartition;
            for (std::size_t n = k * kPartition; n < end; ++n)
                scratchTime_[n - k * kPartition] = static_cast<float>(kernelTime_[n]);
            float* re = kernels_.data() + (f * maxPartitions_ + k) * kSpectrum;
            float* im = re + kPaddedBins;
            fft_->ForwardSplit(scratchTime_.data(), re, im);
            for (std::size_t b = 0; b < kBins; ++b) re[b] *= scale, im[b] *= scale;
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
        std::fill(ch.spectra.begin(), ch.spectra.end(), 0.0f);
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
    const auto plane = [&](std::size_t band, std::size_t c) { return bandPlanes_[band * channels_ + c]; };
    // Channels in pairs; an odd last channel fills the second lane with a copy of its
    // sections, whose results go where the first lane's do (the same values).
    for (std::size_t c0 = 0; c0 < channels_; c0 += 2) {
        const bool pair = c0 + 1 < channels_;
        const std::size_t cs[2] = {c0, pair ? c0 + 1 : c0};
        Channel spare;
        if (!pair) {
            std::memcpy(spare.lowPass, state_[c0].lowPass, sizeof spare.lowPass);
            std::memcpy(spare.highPass, state_[c0].highPass, sizeof spare.highPass);
            std::memcpy(spare.allPass, state_[c0].allPass, sizeof spare.allPass);
        }
        Channel* chs[2] = {&state_[c0], pair ? &state_[c0 + 1] : &spare};
        const float* source[2] = {in[cs[0]], in[cs[1]]};

        if (middleOnly) {
            // Band 1 alone: the high pass at cutoff 0, then the low pass at cutoff 1; the other
            // bands hold zeros.
            Section* sections[2][4 * kSections];
            for (std::size_t l = 0; l < 2; ++l)
                for (std::size_t k = 0; k < 2 * kSections; ++k) {
                    sections[l][k] = &chs[l]->highPass[0][k];
                    sections[l][2 * kSections + k] = &chs[l]->lowPass[1][k];
                }
            float* const out[2] = {plane(1, cs[0]), plane(1, cs[1])};
            Cascade(source, out, sections, frames);
            for (std::size_t c : cs)
                for (std::size_t b = 0; b <= filters; ++b)
                    if (b != 1) std::fill_n(plane(b, c), frames, 0.0f);
            continue;
        }
        if (filters == 2) {
            ThreeBandSections sections;
            for (std::size_t l = 0; l < 2; ++l) {
                for (std::size_t k = 0; k < 2 * kSections; ++k) {
                    sections.split0[2 * l][k] = &chs[l]->lowPass[0][k];
                    sections.split0[2 * l + 1][k] = &chs[l]->highPass[0][k];
                    sections.split1[2 * l][k] = &chs[l]->lowPass[1][k];
                    sections.split1[2 * l + 1][k] = &chs[l]->highPass[1][k];
                }
                for (std::size_t k = 0; k < kSections; ++k) sections.allPass[l][k] = &chs[l]->allPass[0][1][k];
            }
            float* const low[2] = {plane(0, cs[0]), plane(0, cs[1])};
            float* const middle[2] = {plane(1, cs[0]), plane(1, cs[1])};
            float* const high[2] = {plane(2, cs[0]), plane(2, cs[1])};
            ThreeBand(source, low, middle, high, sections, frames);
            continue;
        }
        if (filters == 0) {
            for (std::size_t c : cs) std::memmove(plane(0, c), in[c], frames * sizeof(float));
            continue;
        }
        // Cutoff by cutoff: its low pass of the remainder is the band, its high pass the new
        // remainder (in the last band's plane).
        for (std::size_t f = 0; f < filters; ++f) {
            Section* sections[4][2 * kSections];
            for (std::size_t l = 0; l < 2; ++l)
                for (std::size_t k = 0; k < 2 * kSections; ++k) {
                    sections[2 * l][k] = &chs[l]->lowPass[f][k];
                    sections[2 * l + 1][k] = &chs[l]->highPass[f][k];
                }
            const float* rest[4];
            for (std::size_t l = 0; l < 2; ++l)
                rest[2 * l] = rest[2 * l + 1] = f == 0 ? source[l] : plane(filters, cs[l]);
            float* const out[4] = {plane(f, cs[0]), plane(filters, cs[0]), plane(f, cs[1]), plane(filters, cs[1])};
            Cascade(rest, out, sections, frames);
        }
        for (std::size_t b = 0; b + 1 < filters; ++b)
            for (std::size_t f = b + 1; f < filters; ++f) {
                Section* sections[2][kSections];
                for (std::size_t l = 0; l < 2; ++l)
                    for (std::size_t k = 0; k < kSections; ++k) sections[l][k] = &chs[l]->allPass[b][f][k];
                float* const out[2] = {plane(b, cs[0]), plane(b, cs[1])};
                const float* const bandIn[2] = {out[0], out[1]};
                Cascade(bandIn, out, sections, frames);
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
            ToRing(ch.history.data(), mask, ch.historyPosition, src, n);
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
    float* current = ch.spectra.data() + ch.head * kSpectrum;
    fft_->ForwardSplit(ch.input.data(), current, current + kPaddedBins);
    const float* delayed[kMaxPartitions];
    for (std::size_t k = 0; k < partitions; ++k)
        delayed[k] = ch.spectra.data() + ((ch.head + maxPartitions_ - k) % maxPartitions_) * kSpectrum;

    const std::size_t mask = ch.history.size() - 1;
    const std::size_t delayedStart = (ch.historyPosition - kPartition - HalfLength()) & mask;
    float* last = ch.bandBlock.data() + filters * kPartition;
    FromRing(ch.history.data(), mask, delayedStart, last, kPartition);

    float* below = scratchLow_.data();
    // Band f is this low pass minus the one below it; the last band is the delayed input minus
    // the top low pass, so that the bands add up to the delayed input.
    const auto formBand = [&](std::size_t f, const float* sum) {
        fft_->InverseSplitUnscaled(sum, sum + kPaddedBins, scratchTime_.data());
        const float* low = scratchTime_.data() + kPartition;
        float* band = ch.bandBlock.data() + f * kPartition;
        for (std::size_t i = 0; i < kPartition; ++i) {
            band[i] = f > 0 ? low[i] - below[i] : low[i];
            below[i] = low[i];
        }
    };
    float* sum0 = scratchBins_.data();
    float* sum1 = sum0 + kSpectrum;
    std::size_t f = 0;
    for (; f + 2 <= filters; f += 2) {
        const float* h0 = kernels_.data() + f * maxPartitions_ * kSpectrum;
        AccumulateTwo(delayed, partitions, h0, h0 + maxPartitions_ * kSpectrum, sum0, sum1);
        formBand(f, sum0);
        formBand(f + 1, sum1);
    }
    if (f < filters) {
        AccumulateOne(delayed, partitions, kernels_.data() + f * maxPartitions_ * kSpectrum, sum0);
        formBand(f, sum0);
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
