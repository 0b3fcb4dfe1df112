// The signal processing of Dynamics: derived values, delay lines, detector, the two smoothing
// recursions around the transfer curve, the band split and the meters.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>

#include "zelaccelerate/vector.h"
#include "zelaudiofilters/dynamics/Dynamics.h"

namespace zelaudiofilters {
namespace {

constexpr float kDecibelToLog = 0.115129255f;  // ln(10) / 20
constexpr double kMaxLookaheadRate = 768000.0;  // rates above size their look-ahead as this one

double Rate(float rate) { return rate > 0.0f && std::isfinite(rate) ? static_cast<double>(rate) : 44100.0; }

// A one-pole coefficient covering 99 % of a step in t ms; 0 ms is instant.
float Coefficient(float ms, double rate)
{
    const double samples = static_cast<double>(ms) / 1000.0 * rate;
    return samples > 0.0 ? static_cast<float>(std::pow(0.01, 1.0 / samples)) : 0.0f;
}

typedef float Float4 __attribute__((vector_size(16)));
typedef int Int4 __attribute__((vector_size(16)));
typedef double Double2 __attribute__((vector_size(16)));
typedef long long Long2 __attribute__((vector_size(16)));

typedef float Float8 __attribute__((vector_size(32)));
typedef int Int8 __attribute__((vector_size(32)));

// log2 of eight positive normal floats, in single precision: the mantissa m in
// [sqrt(1/2), sqrt(2)) by log2(m) = 2 / ln 2 atanh(s), s = (m - 1) / (m + 1), |s| < 0.172,
// whose series to s^9 is exact to 3e-9 (relative); m - 1 is exact, so the result is within
// about two units in the last place of log2(x). Not for zero, subnormals, infinities or NaN.
// No fused multiply-adds, so every instruction set gives the same bits. In place (a 32-byte
// vector is not passed by value: that call's ABI would differ without AVX).
inline __attribute__((always_inline)) void Log2(Float8& x)
{
    Int8 bits;
    std::memcpy(&bits, &x, sizeof bits);
    Int8 exponent = ((bits >> 23) & 0xff) - 127;
    const Int8 mantissaBits = (bits & 0x7fffff) | 0x3f800000;
    Float8 m;
    std::memcpy(&m, &mantissaBits, sizeof m);
    const Int8 high = m > 1.41421356f;  // -1 where m is halved
    m = high ? m * 0.5f : m;
    exponent -= high;
    const Float8 s = (m - 1.0f) / (m + 1.0f);
    const Float8 z = s * s;
    constexpr float k = static_cast<float>(2.0 / std::numbers::ln2);
    constexpr float k9 = static_cast<float>(2.0 / std::numbers::ln2 / 9.0);
    constexpr float k7 = static_cast<float>(2.0 / std::numbers::ln2 / 7.0);
    constexpr float k5 = static_cast<float>(2.0 / std::numbers::ln2 / 5.0);
    constexpr float k3 = static_cast<float>(2.0 / std::numbers::ln2 / 3.0);
    Float8 p = Float8{} + k9;
    p = p * z + k7;
    p = p * z + k5;
    p = p * z + k3;
    p = p * z + k;
    x = __builtin_convertvector(exponent, Float8) + s * p;
}

// Detector states into levels in dB: RMS 10 log10(e + 1e-10) - 89.08, peak
// 20 log10((e + 1e-10) / 32768), each state first limited to 1e30.
// In place.
inline __attribute__((always_inline)) void DetectorLevel(Float8& e, bool rms)
{
    // 10 log10(x) as 10 log10(2) log2(x).
    constexpr float kTenLog10Of2 = 3.01029995664f;
    Float8 x = (e < 1e30f ? e : 1e30f) + 1e-10f;
    if (rms) {
        Log2(x);
        e = kTenLog10Of2 * x - 89.08f;
    } else {
        x = x / 32768.0f;
        Log2(x);
        e = 2.0f * kTenLog10Of2 * x;
    }
}

// DetectorLevel over n states, in place.
inline __attribute__((always_inline)) void DetectorLevelsBody(float* level, int n, bool rms)
{
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        Float8 e;
        std::memcpy(&e, level + i, sizeof e);
        DetectorLevel(e, rms);
        std::memcpy(level + i, &e, sizeof e);
    }
    if (i < n) {
        Float8 e = Float8{} + 1.0f;
        std::memcpy(&e, level + i, static_cast<std::size_t>(n - i) * sizeof(float));
        DetectorLevel(e, rms);
        std::memcpy(level + i, &e, static_cast<std::size_t>(n - i) * sizeof(float));
    }
}

void DetectorLevelsGeneric(float* level, int n, bool rms) { DetectorLevelsBody(level, n, rms); }
// The same operations eight floats wide (no fused multiply-adds): the same results.
__attribute__((target("avx2"))) void DetectorLevelsAvx2(float* level, int n, bool rms) { DetectorLevelsBody(level, n, rms); }

void DetectorLevels(float* level, int n, bool rms)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    (avx2 ? DetectorLevelsAvx2 : DetectorLevelsGeneric)(level, n, rms);
}

// Two channels' one-pole detectors side by side (lane 1 may repeat lane 0): e := cd e +
// (1 - cd) d^2 (RMS) or cd e + (1 - cd) |d| (peak), d = 32768 x the ring sample, the first
// product and the sum fused (one rounding: the recursion's chain is one operation shorter);
// the states, as floats, into levels, the two channels interleaved.
void DetectGeneric(bool rms, double cd, const float* ring0, const float* ring1, float* levels, int n, double* e)
{
    const double rest = 1.0 - cd;
    const float* rings[2] = {ring0, ring1};
    for (int lane = 0; lane < 2; ++lane) {
        double state = e[lane];
        const float* ring = rings[lane];
        for (int i = 0; i < n; ++i) {
            const double d = 32768.0 * static_cast<double>(ring[i]);
            state = std::fma(cd, state, rms ? rest * d * d : rest * std::fabs(d));
            levels[2 * i + lane] = static_cast<float>(state);
        }
        e[lane] = state;
    }
}

// The same operations in the two lanes of a vector.
__attribute__((target("avx2,fma"))) void DetectAvx2(bool rms, double cd, const float* ring0, const float* ring1,
                                                float* levels, int n, double* e)
{
    const __m128d keep = _mm_set1_pd(cd), rest = _mm_set1_pd(1.0 - cd), scale = _mm_set1_pd(32768.0);
    const __m128d sign = _mm_set1_pd(-0.0);
    __m128d state = _mm_loadu_pd(e);
    if (rms) {
        for (int i = 0; i < n; ++i) {
            const __m128d d = _mm_mul_pd(scale, _mm_cvtps_pd(_mm_setr_ps(ring0[i], ring1[i], 0.0f, 0.0f)));
            state = _mm_fmadd_pd(keep, state, _mm_mul_pd(_mm_mul_pd(rest, d), d));
            _mm_storel_pi(reinterpret_cast<__m64*>(levels + 2 * i), _mm_cvtpd_ps(state));
        }
    } else {
        for (int i = 0; i < n; ++i) {
            const __m128d d = _mm_mul_pd(scale, _mm_cvtps_pd(_mm_setr_ps(ring0[i], ring1[i], 0.0f, 0.0f)));
            state = _mm_fmadd_pd(keep, state, _mm_mul_pd(rest, _mm_andnot_pd(sign, d)));
            _mm_storel_pi(reinterpret_cast<__m64*>(levels + 2 * i), _mm_cvtpd_ps(state));
        }
    }
    _mm_storeu_pd(e, state);
}

bool HasAvx2Fma()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

void Detect(bool rms, double cd, const float* ring0, const float* ring1, float* levels, int n, double* e)
{
    const bool avx2 = HasAvx2Fma();
    (avx2 ? DetectAvx2 : DetectGeneric)(rms, cd, ring0, ring1, levels, n, e);
}

// The largest magnitude of x[0 .. n) (0 for none; values that are not numbers are passed
// over), in two vectors F of running maxima (the maximum is exact in any order).
template <class F, class I>
inline __attribute__((always_inline)) float PeakMagnitudeBody(const float* x, std::size_t n)
{
    constexpr std::size_t kWidth = sizeof(F) / sizeof(float);
    F a = {}, b = {};
    const I mask = I{} + 0x7fffffff;  // all but the sign bit
    std::size_t i = 0;
    for (; i + 2 * kWidth <= n; i += 2 * kWidth) {
        I u, v;
        std::memcpy(&u, x + i, sizeof u);
        std::memcpy(&v, x + i + kWidth, sizeof v);
        u &= mask;
        v &= mask;
        F p, q;
        std::memcpy(&p, &u, sizeof p);
        std::memcpy(&q, &v, sizeof q);
        a = p > a ? p : a;
        b = q > b ? q : b;
    }
    float m = 0.0f;
    for (std::size_t k = 0; k < kWidth; ++k) {
        m = a[k] > m ? a[k] : m;
        m = b[k] > m ? b[k] : m;
    }
    for (; i < n; ++i) {
        const float v = std::fabs(x[i]);
        m = v > m ? v : m;
    }
    return m;
}

float PeakMagnitudeGeneric(const float* x, std::size_t n) { return PeakMagnitudeBody<Float4, Int4>(x, n); }
__attribute__((target("avx2"))) float PeakMagnitudeAvx2(const float* x, std::size_t n)
{
    return PeakMagnitudeBody<Float8, Int8>(x, n);
}

float PeakMagnitude(const float* x, std::size_t n)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return (avx2 ? PeakMagnitudeAvx2 : PeakMagnitudeGeneric)(x, n);
}

// Coefficients of the level and gain recursions, each 1 - c.
struct Recursion {
    double levelRise, levelFall, gainFall, gainRise;
};

// The gain of the table (doubles, 8192 entries) at the smoothed level A in dB, by linear
// interpolation; levels above 0 dB take entry 0.
inline double GainAt(const double* table, double A)
{
    const double v = -A * 81.92;
    if (!(v >= 0.0)) return table[0];
    const int k = static_cast<int>(std::min(v, 16384.0));
    const double u = v - k;
    const int kk = std::min(k, Dynamics::kGainTableSize - 2);
    return (1.0 - u) * table[kk] + u * table[kk + 1];
}

// The level and gain recursions of two channels, interleaved in x (detector levels), levels
// (smoothed levels) and gains: A := max(-200, A + (1 - c)(x - A)) with the rise coefficient
// when x > A, else the fall one; g := GainAt(A); G := G + (1 - c)(g - G) with the fall
// coefficient when G > g, else the rise one; each product and sum fused (one rounding).
// state holds A and G of both lanes.
void RecursionsGeneric(const Recursion& r, const double* table, const float* x, float* levels, float* gains, int n,
                       double* state)
{
    for (int lane = 0; lane < 2; ++lane) {
        double A = state[lane], G = state[2 + lane];
        for (int i = 0; i < n; ++i) {
            const double xi = x[2 * i + lane];
            const double cand = xi > A ? std::fma(r.levelRise, xi - A, A) : std::fma(r.levelFall, xi - A, A);
            A = std::max(-200.0, cand);
            if (levels) levels[2 * i + lane] = static_cast<float>(A);
            const double g = GainAt(table, A);
            G = G > g ? std::fma(r.gainFall, g - G, G) : std::fma(r.gainRise, g - G, G);
            gains[2 * i + lane] = static_cast<float>(G);
        }
        state[lane] = A;
        state[2 + lane] = G;
    }
}

// The same operations in the two lanes of a vector: the selects stand for the branches, the
// maximum for std::max (-200 where the candidate is not a number); levels above 0 dB take
// index 0 at weight 0, that is entry 0 itself (entry 1 at weight 0 adds 0: every entry is
// finite).
// levels may be null: the smoothed levels are then not stored.
// A stays >= -200, so -81.92 A <= 16384 (-81.92 x 200 rounds to 16384): no limit is needed
// before the conversion to an index. Without kFloor, every level x is >= -189.1 dB (the RMS
// detector's floor, 10 log10(1e-10) - 89.08), and each step from A >= -200 lands between A
// and x (to a rounding of x - A): the maximum with -200 would change nothing and is left out.
template <bool kLevels, bool kFloor>
__attribute__((target("avx2,fma"))) void RecursionsAvx2Body(const Recursion& r, const double* table, const float* x,
                                                        float* levels, float* gains, int n, double* state)
{
    const __m128d levelRise = _mm_set1_pd(r.levelRise), levelFall = _mm_set1_pd(r.levelFall);
    const __m128d gainFall = _mm_set1_pd(r.gainFall), gainRise = _mm_set1_pd(r.gainRise);
    const __m128d floor = _mm_set1_pd(-200.0), scale = _mm_set1_pd(-81.92), zero = _mm_setzero_pd();
    const __m128d one = _mm_set1_pd(1.0);
    const __m128i last = _mm_set1_epi32(Dynamics::kGainTableSize - 2);
    __m128d A = _mm_loadu_pd(state), G = _mm_loadu_pd(state + 2);
    for (int i = 0; i < n; ++i) {
        const __m128d xi = _mm_cvtps_pd(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x + 2 * i))));
        // x > A exactly where x - A > 0 (the difference of two unequal doubles is never 0), and
        // x - A is never -0: both steps are formed and the difference's sign picks one.
        const __m128d d = _mm_sub_pd(xi, A);
        A = _mm_blendv_pd(_mm_fmadd_pd(levelRise, d, A), _mm_fmadd_pd(levelFall, d, A), d);
        if constexpr (kFloor) A = _mm_max_pd(A, floor);
        if constexpr (kLevels) _mm_storel_pi(reinterpret_cast<__m64*>(levels + 2 * i), _mm_cvtpd_ps(A));
        const __m128d v = _mm_mul_pd(A, scale);
        const __m128d clamped = _mm_max_pd(v, zero);
        const __m128i k = _mm_cvttpd_epi32(clamped);
        const __m128d u = _mm_sub_pd(clamped, _mm_cvtepi32_pd(k));
        const __m128i kk = _mm_min_epi32(k, last);
        const __m128d pair0 = _mm_loadu_pd(table + static_cast<unsigned>(_mm_cvtsi128_si32(kk)));
        const __m128d pair1 = _mm_loadu_pd(table + static_cast<unsigned>(_mm_extract_epi32(kk, 1)));
        const __m128d below = _mm_unpacklo_pd(pair0, pair1), above = _mm_unpackhi_pd(pair0, pair1);
        const __m128d g = _mm_add_pd(_mm_mul_pd(_mm_sub_pd(one, u), below), _mm_mul_pd(u, above));
        // Likewise G > g exactly where g - G < 0.
        const __m128d e = _mm_sub_pd(g, G);
        G = _mm_blendv_pd(_mm_fmadd_pd(gainRise, e, G), _mm_fmadd_pd(gainFall, e, G), e);
        _mm_storel_pi(reinterpret_cast<__m64*>(gains + 2 * i), _mm_cvtpd_ps(G));
    }
    _mm_storeu_pd(state, A);
    _mm_storeu_pd(state + 2, G);
}

__attribute__((target("avx2,fma"))) void RecursionsAvx2(const Recursion& r, const double* table, const float* x,
                                                    float* levels, float* gains, int n, double* state, bool rms)
{
    if (levels) {
        if (rms)
            RecursionsAvx2Body<true, false>(r, table, x, levels, gains, n, state);
        else
            RecursionsAvx2Body<true, true>(r, table, x, levels, gains, n, state);
    } else {
        if (rms)
            RecursionsAvx2Body<false, false>(r, table, x, levels, gains, n, state);
        else
            RecursionsAvx2Body<false, true>(r, table, x, levels, gains, n, state);
    }
}

// levels may be null: the smoothed levels are then not stored. rms: the levels x come from
// the RMS detector.
void Recursions(const Recursion& r, const double* table, const float* x, float* levels, float* gains, int n, double* state,
                bool rms)
{
    if (HasAvx2Fma())
        RecursionsAvx2(r, table, x, levels, gains, n, state, rms);
    else
        RecursionsGeneric(r, table, x, levels, gains, n, state);
}

// Two interleaved channels into their own planes.
void Deinterleave(const float* pairs, float* plane0, float* plane1, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        plane0[i] = pairs[2 * i];
        plane1[i] = pairs[2 * i + 1];
    }
}

}  // namespace

void Dynamics::EnvelopeFilter::Design(double normalizedCutoff)
{
    constexpr int kOrder = 6;
    const double f = std::clamp(normalizedCutoff, 1e-9, 0.49);
    const double w = std::tan(std::numbers::pi * f);
    for (int k = 1; k <= 3; ++k) {
        const double b = -2.0 * std::cos((kOrder - 1 + 2 * k) * std::numbers::pi / (2.0 * kOrder));
        const double a0 = 1.0 + b * w + w * w;
        Section& s = sections_[static_cast<std::size_t>(k - 1)];
        s = Section{};
        s.b0 = w * w / a0;
        s.b1 = 2.0 * w * w / a0;
        s.b2 = w * w / a0;
        s.a1 = (2.0 * w * w - 2.0) / a0;
        s.a2 = (1.0 - b * w + w * w) / a0;
    }
    enabled_ = true;
}

double Dynamics::EnvelopeFilter::ProcessSample(double x)
{
    if (!enabled_) return x;
    for (Section& s : sections_) {
        const double y = s.b0 * x + s.b1 * s.x1 + s.b2 * s.x2 - s.a1 * s.y1 - s.a2 * s.y2;
        s.x2 = s.x1;
        s.x1 = x;
        s.y2 = s.y1;
        s.y1 = y;
        x = y;
    }
    return x;
}

int Dynamics::LookaheadCapacity(double rate)
{
    return static_cast<int>(0.5 * std::min(rate, kMaxLookaheadRate));
}

int Dynamics::ComputeTotalDelay(int& lookahead, int& length, int& halfLength) const
{
    return ComputeTotalDelay(Rate(GetSampleRate()), lookahead, length, halfLength);
}

int Dynamics::ComputeTotalDelay(double rate, int& lookahead, int& length, int& halfLength) const
{
    const double ahead = static_cast<double>(GetPlainParameter(kLookahead)) / 1000.0 * rate;
    lookahead =
        ahead > 0.0 ? static_cast<int>(std::min(std::trunc(ahead), static_cast<double>(LookaheadCapacity(rate)))) : 0;
    const double low = GetPlainParameter(kLowCutoff), high = GetPlainParameter(kHighCutoff);
    double lo = std::min(low, high), hi = std::max(low, high);
    if ((lo < 2.0 && hi < 2.0) || (lo >= rate / 2.0 && hi >= rate / 2.0) || !(lo == lo && hi == hi)) {
        lo = 0.0;
        hi = rate / 2.0;
    }
    int half = 160;
    if (!(lo < 40.0 && hi < 40.0)) {
        const double f = lo >= 40.0 ? lo : hi;
        half = static_cast<int>(std::min(std::trunc(1.5 * rate / f), static_cast<double>(kMaxBandFilterHalfLength)));
    }
    halfLength = half;
    length = 2 * half + 1;
    return length + 32 + lookahead;
}

int Dynamics::GetInitialDelay()
{
    int lookahead = 0, length = 0, half = 0;
    return ComputeTotalDelay(lookahead, length, half);
}

void Dynamics::OfferDelayLines()
{
    auto lines = std::make_unique<DelayLines>();
    lines->rate = Rate(GetSampleRate());
    lines->mainChannels = mainChannelCount_;
    const std::size_t channels = mainChannelCount_ + static_cast<std::size_t>(kMaxSideChainChannelCount);
    const auto maxDelay =
        static_cast<std::size_t>(2 * kMaxBandFilterHalfLength + 33 + LookaheadCapacity(lines->rate) + kMaxChunk);
    lines->inputRing.assign(channels * maxDelay, 0.0f);
    lines->bandRing.assign(channels * maxDelay + 4, 0.0f);
    delayLines_.Offer(std::move(lines));
}

bool Dynamics::AdoptDelayLines()
{
    const bool changed = delayLines_.Update();
    DelayLines& lines = *delayLines_.Current();
    processRate_ = lines.rate;
    processMainChannels_ = lines.mainChannels;
    inputRing_ = lines.inputRing.data();
    bandRing_ = lines.bandRing.data();
    return changed;
}

void Dynamics::Initialize()
{
    totalDelay_ = ComputeTotalDelay(processRate_, lookaheadSamples_, bandFilterLength_, bandFilterHalfLength_);
    processedChannels_ = processMainChannels_ + static_cast<std::size_t>(sideChainChannelCount_);
    ringLength_ = totalDelay_ + kMaxChunk;
    writePosition_ = 0;
    const std::size_t used = processedChannels_ * static_cast<std::size_t>(ringLength_);
    std::fill(inputRing_, inputRing_ + used, 0.0f);
    std::fill(bandRing_, bandRing_ + used + 4, 0.0f);
    for (std::size_t c = 0; c < processedChannels_; ++c) {
        bandConvolvers_[c].Reset();
        detectorStates_[c] = 0.5;
        levelStates_[c] = -96.0;
        gainStates_[c] = 1.0;
    }
    std::fill(chunkInput_.begin(), chunkInput_.end(), 0.0f);
    std::fill(detectorOutput_.begin(), detectorOutput_.end(), 0.0f);
    std::fill(levelTrack_.begin(), levelTrack_.end(), -96.0f);
    std::fill(gainTrack_.begin(), gainTrack_.end(), 1.0f);
    initializePending_.store(false, std::memory_order_relaxed);
    makeupGain_ = 1.0f;
}

void Dynamics::SetSimpleRuntimeParams()
{
    const double rate = processRate_;
    inputGain_ = std::exp(GetPlainParameter(kInputGain) * kDecibelToLog);
    // The input gain is applied once, where the input enters the delay lines.
    outputGain_ = std::exp(GetPlainParameter(kOutputGain) * kDecibelToLog);
    levelRiseCoefficient_ = Coefficient(GetPlainParameter(kGainAttack), rate);
    levelFallCoefficient_ = Coefficient(GetPlainParameter(kGainRelease), rate);
    rmsDetector_ = GetPlainParameter(kPeakRMS) != 0.0f;
    detectorCoefficient_ = rmsDetector_ ? 0.92f : 0.05f;
    makeupGain_ = std::exp(GetPlainParameter(kMakeupGain) * kDecibelToLog);
    gainFallCoefficient_ = Coefficient(GetPlainParameter(kLevelAttack), rate);
    gainRiseCoefficient_ = Coefficient(GetPlainParameter(kLevelRelease), rate);
    if (GetPlainParameter(kNoiseGating) != 0.0f) std::swap(gainFallCoefficient_, gainRiseCoefficient_);
    simpleParamsPending_.store(false, std::memory_order_relaxed);
}

void Dynamics::SetRuntimeParams()
{
    const double rate = processRate_;
    const int count = CopyPoints(processPoints_);
    processCurve_.SetPoints(count, processPoints_.data());
    const bool spline = GetPlainParameter(kSplineCurves) >= 0.5f;
    linkChannels_ = GetPlainParameter(kLinkChannels) != 0.0f;
    envelopeOnly_ = GetPlainParameter(kEnvelopeOnly) != 0.0f;

    const float lookaheadMs = GetPlainParameter(kLookahead);
    envelopeFiltersEnabled_ = lookaheadMs > 0.0f && GetPlainParameter(kNoiseGating) != 0.0f;
    for (std::size_t c = 0; c < processedChannels_; ++c) {
        if (envelopeFiltersEnabled_)
            envelopeFilters_[c].Design(1000.0 / (static_cast<double>(lookaheadMs) * rate));
        else
            envelopeFilters_[c].Disable();
    }

    // Entry i: the gain that takes the smoothed level -100 i / 8192 dB to the curve's output,
    // the level axis mapped onto the points' X span. Without points the gain is unity.
    if (count == 0) {
        std::fill(gainTable_.begin(), gainTable_.end(), 1.0f);
    } else {
        const double x0 = processPoints_[0];
        const double span = processPoints_[static_cast<std::size_t>(2 * (count - 1))] - x0;
        for (int i = 0; i < kGainTableSize; ++i) {
            const double t = static_cast<double>(i) / kGainTableSize;
            const double y = CurveValue(processCurve_, processPoints_, count, spline, x0 + (1.0 - t) * span);
            gainTable_[static_cast<std::size_t>(i)] = static_cast<float>(std::exp((y + 100.0 * t) * kDecibelToLog));
        }
    }
    // The processing reads the entries as doubles, each finite (an entry that overflowed is
    // the largest float), so that a weight of 0 on an entry always gives 0.
    std::transform(gainTable_.begin(), gainTable_.end(), gainTableWide_.begin(), [](float g) {
        return static_cast<double>(std::isfinite(g) ? g : std::numeric_limits<float>::max());
    });

    const double low = GetPlainParameter(kLowCutoff), high = GetPlainParameter(kHighCutoff);
    bandFilterEnabled_ = !(low < 20.0001 && high / rate > 0.49);
    const double lowEdge = low < 20.0001 ? 0.0 : low / rate;
    // A long filter is designed once and convolved by FFT in every channel: outputs already due
    // keep the old design, as the delay lines keep what the old one wrote.
    const bool wasConvolved = bandConvolved_;
    bandConvolved_ = bandFilterEnabled_ && bandFilterHalfLength_ >= kMinConvolvedHalfLength &&
                     bandFilters_[0].GenerateFIRCoeffs(lowEdge, high / rate, bandFilterLength_ - 1);
    if (bandConvolved_) {
        for (std::size_t c = 0; c < processedChannels_; ++c) {
            if (wasConvolved)
                bandConvolvers_[c].Restart(bandKernel_);
            else
                bandConvolvers_[c].Reset();
        }
        bandKernel_.SetTaps(bandFilters_[0].GetCoefficients(), bandFilters_[0].GetOrder() + 1);
    } else {
        for (std::size_t c = 0; c < processedChannels_; ++c) {
            if (bandFilterEnabled_)
                bandFilters_[c].GenerateFIRCoeffs(lowEdge, high / rate, bandFilterLength_ - 1);
            else
                bandFilters_[c].Disable();
        }
    }
    bandLag_ = bandConvolved_ ? DynamicsBandConvolver::kBlock : 0;
    runtimeParamsPending_.store(false, std::memory_order_relaxed);
}

void Dynamics::MeasurePeaks(float* const* planes, int planeCount, std::size_t channels, int frames, SilenceFlags flags,
                            zel::Vector<float>& levels, zel::Vector<float>& peaks, float decay)
{
    const std::size_t n = std::min({channels, levels.size(), peaks.size()});
    for (std::size_t c = 0; c < n; ++c) {
        const float* plane = static_cast<int>(c) < planeCount && planes ? planes[c] : nullptr;
        const float peak =
            plane && !flags.IsSet(c) ? PeakMagnitude(plane, static_cast<std::size_t>(std::max(frames, 0))) : 0.0f;
        float level = levels[c] < 1e-10f ? 0.0f : levels[c] * decay;
        level = std::max(level, peak);
        levels[c] = level;
        peaks[c] = std::max(peaks[c], level);
    }
}

void Dynamics::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags&)
{
    // New delay lines (a new rate or channel count) restart the processing on them.
    const bool newLines = AdoptDelayLines();
    const double rate = processRate_;
    if (initializePending_.exchange(false, std::memory_order_acquire) || newLines) {
        Initialize();
        // The mute after a restart lasts 10 ms with look-ahead, else the level release time;
        // a release outside its range (a value below 0 from a settings list) mutes nothing.
        const double release = static_cast<double>(GetPlainParameter(kLevelRelease)) / 1000.0 * rate;
        muteRemaining_ = lookaheadSamples_ != 0 ? static_cast<int>(rate / 100.0)
                                                : static_cast<int>(release > 0.0 ? std::min(release, 10.0 * rate) : 0.0);
        simpleParamsPending_.store(false, std::memory_order_relaxed);
        runtimeParamsPending_.store(false, std::memory_order_relaxed);
        SetSimpleRuntimeParams();
        SetRuntimeParams();
    } else {
        if (simpleParamsPending_.exchange(false, std::memory_order_acquire)) SetSimpleRuntimeParams();
        if (runtimeParamsPending_.exchange(false, std::memory_order_acquire)) SetRuntimeParams();
    }

    const int nIn = std::max(0, GetNumberOfInputChannels());
    const int nOut = std::max(0, GetNumberOfOutputChannels());
    // The held meter levels fall with a time constant of 300 ms, whatever the rate.
    const auto decay = static_cast<float>(std::exp(-std::max(frames, 0) / (0.3 * rate)));
    MeasurePeaks(in, nIn, processMainChannels_, std::max(frames, 0), inFlags, inputLevels_, inputLevelPeaks_, decay);
    if (frames <= 0 || in == nullptr || out == nullptr) return;

    for (int done = 0; done < frames;) {
        const int n = std::min(frames - done, kMaxChunk);
        ProcessChunk(in, out, nIn, nOut, done, n, inFlags);
        done += n;
    }
    for (int c = static_cast<int>(processMainChannels_); c < nOut; ++c)
        if (out[c]) std::fill(out[c], out[c] + frames, 0.0f);
    MeasurePeaks(out, nOut, processMainChannels_, frames, SilenceFlags(), outputLevels_, outputLevelPeaks_, decay);
}

void Dynamics::ProcessChunk(float** in, float** out, int nIn, int nOut, int position, int n, SilenceFlags inFlags)
{
    // Each delay line holds R = T + kMaxChunk samples, so that a chunk's input goes in before
    // any of it is read: the output reads the sample written T samples before, the detector
    // the band-filtered one H + 33 samples before (whether in this chunk or an earlier one).
    // The band ring holds each filtered sample bandLag_ positions after its input sample.
    const int T = totalDelay_, R = ringLength_, H = bandFilterHalfLength_ + bandLag_, L = lookaheadSamples_;
    const std::size_t main = processMainChannels_, channels = processedChannels_;
    const auto un = static_cast<std::size_t>(n);
    const int w = writePosition_;
    const int back = R - T;  // offset of the output read from the write position

    // The chunk's input, copied first so that in-place processing reads it intact; main
    // channels take the input gain, the side chain none; samples that are not numbers drop.
    for (std::size_t c = 0; c < channels; ++c) {
        const std::size_t plane = c < main ? c : static_cast<std::size_t>(nIn) + (c - main);
        const bool present = c < main ? static_cast<int>(c) < nIn : true;
        const float* src = present && in[plane] && !inFlags.IsSet(plane) ? in[plane] + position : nullptr;
        const float scale = c < main ? inputGain_ : 1.0f;
        float* dst = chunkInput_.data() + c * kMaxChunk;
        for (std::size_t i = 0; i < un; ++i) {
            const float v = src ? src[i] * scale : 0.0f;
            dst[i] = std::isfinite(v) ? v : 0.0f;
        }
    }

    // The new input into the delay lines, except what a mute drops (those positions keep what
    // they held); the band ring is filtered in place over the new samples, in two pieces where
    // it wraps.
    const int z = std::clamp(muteRemaining_, 0, n);
    for (std::size_t c = 0; c < channels; ++c) {
        const float* src = chunkInput_.data() + c * kMaxChunk;
        float* X = inputRing_ + c * static_cast<std::size_t>(R);
        float* F = bandRing_ + c * static_cast<std::size_t>(R);
        for (int i = z; i < n;) {
            const int q = (w + i) % R;
            const int end = std::min(n, i + (R - q));
            std::copy(src + i, src + end, X + q);
            std::copy(src + i, src + end, F + q);
            i = end;
        }
        if (!bandFilterEnabled_ || z >= n) continue;
        const int from = (w + z) % R;
        const int count = n - z;
        const int head = std::min(count, R - from);
        if (bandConvolved_) {
            bandConvolvers_[c].Process(bandKernel_, F + from, head);
            if (count > head) bandConvolvers_[c].Process(bandKernel_, F, count - head);
        } else {
            bandFilters_[c].Process(F + from, head);
            if (count > head) bandFilters_[c].Process(F, count - head);
        }
    }

    // Detector over the band-filtered signal, L samples ahead of the output path. Channels in
    // pairs, interleaved in detectorOutput_ (pair p at 2 p kMaxChunk; a last odd channel fills
    // both lanes), up to the recursions.
    const auto cd = static_cast<double>(detectorCoefficient_);
    const int start = (w + back + H + L) % R;
    // The ring read in at most two straight pieces.
    const int straight = std::min(n, R - start);
    const std::size_t pairs = (channels + 1) / 2;
    const auto pairLevels = [&](std::size_t p) { return detectorOutput_.data() + 2 * p * kMaxChunk; };
    for (std::size_t p = 0; p < pairs; ++p) {
        const std::size_t c = 2 * p, c1 = c + 1 < channels ? c + 1 : c;
        const float* ring0 = bandRing_ + c * static_cast<std::size_t>(R);
        const float* ring1 = bandRing_ + c1 * static_cast<std::size_t>(R);
        float* levels = pairLevels(p);
        double e[2] = {detectorStates_[c], detectorStates_[c1]};
        Detect(rmsDetector_, cd, ring0 + start, ring1 + start, levels, straight, e);
        Detect(rmsDetector_, cd, ring0, ring1, levels + 2 * straight, n - straight, e);
        detectorStates_[c] = std::min(e[0], 1e30);
        detectorStates_[c1] = std::min(e[1], 1e30);
        DetectorLevels(levels, 2 * n, rmsDetector_);
    }
    if (linkChannels_ && main > 1) {
        float* first = pairLevels(0);
        for (std::size_t c = 1; c < main; ++c) {
            const float* other = pairLevels(c / 2) + c % 2;
            for (std::size_t i = 0; i < un; ++i) first[2 * i] = std::max(first[2 * i], other[2 * i]);
        }
    }

    // Level and gain recursions, with one table look-up between them.
    const Recursion recursion = {1.0 - levelRiseCoefficient_, 1.0 - levelFallCoefficient_, 1.0 - gainFallCoefficient_,
                                 1.0 - gainRiseCoefficient_};
    const double* table = gainTableWide_.data();
    for (std::size_t p = 0; p < pairs; ++p) {
        const std::size_t c = 2 * p, c1 = c + 1 < channels ? c + 1 : c;
        float* levelTrack0 = levelTrack_.data() + c * kMaxChunk;
        float* levelTrack1 = levelTrack_.data() + c1 * kMaxChunk;
        float* gainTrack0 = gainTrack_.data() + c * kMaxChunk;
        float* gainTrack1 = gainTrack_.data() + c1 * kMaxChunk;
        const float* x = pairLevels(p);
        if (!envelopeFiltersEnabled_) {
            double state[4] = {levelStates_[c], levelStates_[c1], gainStates_[c], gainStates_[c1]};
            // The smoothed levels are output only in envelope-only mode.
            float* levels = envelopeOnly_ ? pairScratch_.data() : nullptr;
            Recursions(recursion, table, x, levels, pairScratch_.data() + 2 * kMaxChunk, n, state, rmsDetector_);
            if (levels) Deinterleave(levels, levelTrack0, levelTrack1, un);
            Deinterleave(pairScratch_.data() + 2 * kMaxChunk, gainTrack0, gainTrack1, un);
            levelStates_[c] = state[0];
            levelStates_[c1] = state[1];
            gainStates_[c] = state[2];
            gainStates_[c1] = state[3];
            continue;
        }
        // With the envelope filters, channel by channel (the filter sits inside the recursion).
        for (std::size_t lane = 0; lane < (c1 > c ? 2u : 1u); ++lane) {
            const std::size_t ch = c + lane;
            float* levelTrack = lane ? levelTrack1 : levelTrack0;
            float* gainTrack = lane ? gainTrack1 : gainTrack0;
            double A = levelStates_[ch], G = gainStates_[ch];
            EnvelopeFilter& envelope = envelopeFilters_[ch];
            for (std::size_t i = 0; i < un; ++i) {
                const double xi = x[2 * i + lane];
                const double cand = xi > A ? A + recursion.levelRise * (xi - A) : A + recursion.levelFall * (xi - A);
                A = std::max(-200.0, envelope.ProcessSample(cand));
                levelTrack[i] = static_cast<float>(A);
                const double g = GainAt(table, A);
                G = G > g ? G + recursion.gainFall * (g - G) : G + recursion.gainRise * (g - G);
                gainTrack[i] = static_cast<float>(G);
            }
            levelStates_[ch] = A;
            gainStates_[ch] = G;
        }
    }

    const auto source = [&](std::size_t c) -> std::size_t {
        if (sideChainChannelCount_ == 1) return main;
        if (sideChainChannelCount_ == 2) return main + c % 2;
        if (linkChannels_ && main > 1) return 0;
        return c;
    };
    for (std::size_t c = 0; c < main; ++c) {
        const float* g = gainTrack_.data() + source(c) * kMaxChunk;
        // Sixteen running minima in four vectors, so that the minima do not wait on each other
        // (the minimum is exact in any order).
        Float4 least[4];
        for (Float4& l : least) l = Float4{} + gainReduction_;
        std::size_t i = 0;
        for (; i + 16 <= un; i += 16)
            for (std::size_t k = 0; k < 4; ++k) {
                Float4 v;
                std::memcpy(&v, g + i + 4 * k, sizeof v);
                least[k] = v < least[k] ? v : least[k];
            }
        for (; i + 4 <= un; i += 4) {
            Float4 v;
            std::memcpy(&v, g + i, sizeof v);
            least[0] = v < least[0] ? v : least[0];
        }
        for (std::size_t k = 1; k < 4; ++k) least[0] = least[k] < least[0] ? least[k] : least[0];
        float m = std::min({least[0][0], least[0][1], least[0][2], least[0][3]});
        for (; i < un; ++i) m = std::min(m, g[i]);
        gainReduction_ = m;
    }

    const float makeupOut = makeupGain_ * outputGain_;
    for (std::size_t c = 0; c < main && static_cast<int>(c) < nOut; ++c) {
        float* dst = out[c];
        if (!dst) continue;
        dst += position;
        const float* gain = gainTrack_.data() + source(c) * kMaxChunk;
        const float* level = levelTrack_.data() + source(c) * kMaxChunk;
        const float* X = inputRing_ + c * static_cast<std::size_t>(R);
        const float* F = bandRing_ + c * static_cast<std::size_t>(R);
        for (int i = 0; i < z; ++i) dst[i] = 0.0f;
        if (envelopeOnly_) {
            for (int i = z; i < n; ++i) dst[i] = std::exp(level[i] * kDecibelToLog) * gain[i] * outputGain_;
            continue;
        }
        // In pieces over which neither ring position wraps, so that the loops run straight.
        for (int i = z; i < n;) {
            const int x0 = (w + back + i) % R, f0 = (x0 + H) % R;
            const int end = std::min({n, i + (R - x0), i + (R - f0)});
            const float* Xp = X + (x0 - i);
            const float* Fp = F + (f0 - i);
            if (bandFilterEnabled_) {
                for (int k = i; k < end; ++k) dst[k] = makeupOut * (gain[k] * Fp[k] + (Xp[k] - Fp[k]));
            } else {
                for (int k = i; k < end; ++k) dst[k] = Xp[k] * gain[k] * makeupOut;
            }
            i = end;
        }
    }

    writePosition_ = (w + n) % R;
    muteRemaining_ -= z;
}

}  // namespace zelaudiofilters
