#include "zelaudiodsp/clickreduction/ClickReduction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace dsp::clickreduction {

namespace {

constexpr double kDeviations = 8.0;
constexpr double kRelativeFloor = 2e-3;  // of the window's RMS
constexpr double kAbsoluteFloor = 1e-7;
constexpr std::size_t kMaxRuns = 32;  // repairs per block
constexpr std::size_t kWindowLength = 3 * ClickReduction::kBlock;
constexpr std::size_t kLags = ClickReduction::kOrder;

// Four doubles side by side: one AVX register, or two SSE2 registers without AVX. Every lane
// adds in the same order as a plain loop would, so the results are the same on both paths.
typedef double Double4 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) void Load(Double4& v, const double* p) { std::memcpy(&v, p, sizeof v); }

// The loops below are built twice: with AVX2 and fused multiply-adds, and for any x86-64.
// (Declared before them, so that the fused multiply-add builtin is known in the template.)
__attribute__((target("avx2,fma"))) void AutocorrelationAvx2(const double* w, double* r);
__attribute__((target("avx2,fma"))) void ForwardErrorsAvx2(const float* x, const double* a, std::size_t from,
                                                          std::size_t groups, double* e);
__attribute__((target("avx2,fma"))) double SquaresAvx2(const double* x);

// acc += a b with one rounding per lane: one instruction where the CPU has fused
// multiply-adds (Fused), the library's fma lane by lane otherwise (the same results, slower).
// (Always inlined into the functions above, so no vector crosses a call: -Wpsabi does not apply.)
// Clang checks the instruction's target in the template itself, not where it is inlined: it
// builds the lane-by-lane form in both cases.
#if defined(__clang__)
#define ZEL_CLICK_FUSED_BUILTIN 0
#else
#define ZEL_CLICK_FUSED_BUILTIN 1
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <bool Fused>
inline __attribute__((always_inline)) void MulAdd(Double4& acc, const Double4& a, const Double4& b)
{
    if constexpr (Fused && ZEL_CLICK_FUSED_BUILTIN)
        acc = __builtin_ia32_vfmaddpd256(a, b, acc);
    else
        for (int i = 0; i < 4; ++i) acc[i] = __builtin_fma(a[i], b[i], acc[i]);
}

typedef float Float8 __attribute__((vector_size(32)));
template <bool Fused>
inline __attribute__((always_inline)) void MulAdd(Float8& acc, const Float8& a, const Float8& b)
{
    if constexpr (Fused && ZEL_CLICK_FUSED_BUILTIN)
        acc = __builtin_ia32_vfmaddps256(a, b, acc);
    else
        for (int i = 0; i < 8; ++i) acc[i] = __builtin_fmaf(a[i], b[i], acc[i]);
}
#pragma GCC diagnostic pop

inline __attribute__((always_inline)) void Load(Float8& v, const float* p) { std::memcpy(&v, p, sizeof v); }

// r[k] for the lags k0 .. k0 + G - 1. Each lag keeps four partial sums (lane j adds the
// products at n = k + j, k + j + 4, ... over its whole steps of four, each with a fused
// multiply-add), the frames left over go to the first, and the four are added pairwise. The
// lags of a group share the steps that all of them have (enough independent sums to keep the
// adders busy); the higher lags have fewer steps, so the lower ones finish their own last
// steps after, in the same order.
template <bool Fused, std::size_t G>
inline __attribute__((always_inline)) void LagGroup(const double* w, std::size_t k0, double* r)
{
    const std::size_t common = (kWindowLength - (k0 + G - 1)) / 4;
    Double4 acc[G] = {};
    for (std::size_t i = 0; i < common; ++i) {
        Double4 b, a;
        Load(b, w + 4 * i);
        for (std::size_t g = 0; g < G; ++g) {
            Load(a, w + k0 + g + 4 * i);
            MulAdd<Fused>(acc[g], a, b);
        }
    }
    for (std::size_t g = 0; g < G; ++g) {
        const std::size_t k = k0 + g;
        const std::size_t steps = (kWindowLength - k) / 4;
        for (std::size_t i = common; i < steps; ++i) {
            Double4 b, a;
            Load(b, w + 4 * i);
            Load(a, w + k + 4 * i);
            MulAdd<Fused>(acc[g], a, b);
        }
        double part[4];
        std::memcpy(part, &acc[g], sizeof part);
        for (std::size_t n = k + 4 * steps; n < kWindowLength; ++n) part[0] = __builtin_fma(w[n], w[n - k], part[0]);
        r[k] = (part[0] + part[1]) + (part[2] + part[3]);
    }
}

template <bool Fused>
inline __attribute__((always_inline)) void AutocorrelationBody(const double* w, double* r)
{
    static_assert(kLags == 20);
    LagGroup<Fused, 11>(w, 0, r);
    LagGroup<Fused, 10>(w, 11, r);
}

// e[n] = x[n] - sum_k a[k] x[n - k], k = 1 .. order in that order, in single precision with
// fused multiply-adds (x holds float samples; the errors only set thresholds and are compared
// with them, where a relative error of a few 1e-7 does not matter), for the frames from `from`
// on in groups of 64, each lane summing exactly as a scalar loop does.
template <bool Fused>
inline __attribute__((always_inline)) void ForwardErrorsBody(const float* x, const double* a, std::size_t from,
                                                             std::size_t groups, double* e)
{
    constexpr std::size_t kLanes = 8;  // sums of eight frames each
    float af[kLags + 1];
    for (std::size_t k = 1; k <= kLags; ++k) af[k] = static_cast<float>(a[k]);
    for (std::size_t n = from; groups; --groups, n += 8 * kLanes) {
        Float8 p[kLanes] = {}, v;
        for (std::size_t k = 1; k <= kLags; ++k) {
            const Float8 c = {af[k], af[k], af[k], af[k], af[k], af[k], af[k], af[k]};
            for (std::size_t j = 0; j < kLanes; ++j) {
                Load(v, x + n + 8 * j - k);
                MulAdd<Fused>(p[j], c, v);
            }
        }
        for (std::size_t j = 0; j < kLanes; ++j) {
            Load(v, x + n + 8 * j);
            v -= p[j];
            typedef float Float4 __attribute__((vector_size(16)));
            const Float4 low = {v[0], v[1], v[2], v[3]}, high = {v[4], v[5], v[6], v[7]};
            const Double4 dl = __builtin_convertvector(low, Double4), dh = __builtin_convertvector(high, Double4);
            std::memcpy(e + n + 8 * j, &dl, sizeof dl);
            std::memcpy(e + n + 8 * j + 4, &dh, sizeof dh);
        }
    }
}

// The sum of x[n]^2 over one block: four lanes of two partial sums each, then added pairwise.
template <bool Fused>
inline __attribute__((always_inline)) double SquaresBody(const double* x)
{
    Double4 s0 = {}, s1 = {}, v0, v1;
    for (std::size_t n = 0; n < ClickReduction::kBlock; n += 8) {
        Load(v0, x + n);
        Load(v1, x + n + 4);
        MulAdd<Fused>(s0, v0, v0);
        MulAdd<Fused>(s1, v1, v1);
    }
    s0 += s1;
    return (s0[0] + s0[1]) + (s0[2] + s0[3]);
}

typedef long long Int4 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) void Abs(Double4& v)
{
    Int4 bits;
    std::memcpy(&bits, &v, sizeof v);
    bits &= 0x7fffffffffffffffll;
    std::memcpy(&v, &bits, sizeof v);
}

// Over count values of e (a multiple of eight): the largest |e|, half the mean of |e| (eight
// partial sums, lane j adding n = j, j + 8, ... in order, then added from the first to the
// last) and how many |e| lie below that.
inline __attribute__((always_inline)) void ScreenBody(const double* e, std::size_t count, double& peak, double& low,
                                                      std::size_t& below)
{
    Double4 s0 = {}, s1 = {}, p0 = {}, p1 = {}, v0, v1;
    for (std::size_t n = 0; n < count; n += 8) {
        Load(v0, e + n);
        Load(v1, e + n + 4);
        Abs(v0);
        Abs(v1);
        s0 += v0;
        s1 += v1;
        p0 = p0 < v0 ? v0 : p0;
        p1 = p1 < v1 ? v1 : p1;
    }
    double sums[8], peaks[8];
    std::memcpy(sums, &s0, sizeof s0);
    std::memcpy(sums + 4, &s1, sizeof s1);
    std::memcpy(peaks, &p0, sizeof p0);
    std::memcpy(peaks + 4, &p1, sizeof p1);
    double sum = 0.0;
    peak = 0.0;
    for (std::size_t j = 0; j < 8; ++j) {
        sum += sums[j];
        peak = peak < peaks[j] ? peaks[j] : peak;
    }
    low = 0.5 * sum / double(count);
    const Double4 bound = {low, low, low, low};
    Int4 c0 = {}, c1 = {};
    for (std::size_t n = 0; n < count; n += 8) {
        Load(v0, e + n);
        Load(v1, e + n + 4);
        Abs(v0);
        Abs(v1);
        c0 -= v0 < bound;  // a true comparison is -1 in its lane
        c1 -= v1 < bound;
    }
    const Int4 c = c0 + c1;
    below = static_cast<std::size_t>(c[0] + c[1] + c[2] + c[3]);
}

void ScreenDefault(const double* e, std::size_t count, double& peak, double& low, std::size_t& below)
{
    ScreenBody(e, count, peak, low, below);
}
__attribute__((target("avx2"))) void ScreenAvx2(const double* e, std::size_t count, double& peak, double& low,
                                                std::size_t& below)
{
    ScreenBody(e, count, peak, low, below);
}

// windowed[n] = hann[n] x[n], or 0 where skip[n] is set (skip may be null).
inline __attribute__((always_inline)) void ApplyHannBody(const double* hann, const double* x, const bool* skip,
                                                         double* windowed)
{
    if (skip)
        for (std::size_t n = 0; n < kWindowLength; ++n) windowed[n] = skip[n] ? 0.0 : hann[n] * x[n];
    else
        for (std::size_t n = 0; n < kWindowLength; ++n) windowed[n] = hann[n] * x[n];
}

void ApplyHannDefault(const double* hann, const double* x, const bool* skip, double* windowed)
{
    ApplyHannBody(hann, x, skip, windowed);
}
__attribute__((target("avx2"))) void ApplyHannAvx2(const double* hann, const double* x, const bool* skip,
                                                   double* windowed)
{
    ApplyHannBody(hann, x, skip, windowed);
}

void AutocorrelationDefault(const double* w, double* r) { AutocorrelationBody<false>(w, r); }
// Without carrying loads from one step to the next (GCC's predictive commoning), which
// needs more registers than there are and spills accumulators: a fifth fewer instructions.
#if defined(__clang__)
#define ZEL_NO_PREDICTIVE_COMMONING
#else
#define ZEL_NO_PREDICTIVE_COMMONING __attribute__((optimize("no-predictive-commoning")))
#endif
ZEL_NO_PREDICTIVE_COMMONING void AutocorrelationAvx2(const double* w, double* r)
{
    AutocorrelationBody<true>(w, r);
}
double SquaresDefault(const double* x) { return SquaresBody<false>(x); }
double SquaresAvx2(const double* x) { return SquaresBody<true>(x); }
void ForwardErrorsDefault(const float* x, const double* a, std::size_t from, std::size_t groups, double* e)
{
    ForwardErrorsBody<false>(x, a, from, groups, e);
}
void ForwardErrorsAvx2(const float* x, const double* a, std::size_t from, std::size_t groups, double* e)
{
    ForwardErrorsBody<true>(x, a, from, groups, e);
}
bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
bool HasAvx2Fma()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

// The Hann window over x (kWindowLength doubles) into windowed; zero where skip[n] is set.
void ApplyHann(const double* x, const bool* skip, double* windowed)
{
    static const auto kHann = [] {
        std::array<double, kWindowLength> w{};
        for (std::size_t n = 0; n < kWindowLength; ++n)
            w[n] = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double(n) + 0.5) / double(kWindowLength));
        return w;
    }();
    if (HasAvx2())
        ApplyHannAvx2(kHann.data(), x, skip, windowed);
    else
        ApplyHannDefault(kHann.data(), x, skip, windowed);
}

// r[0 .. order] of the window w (kWindowLength doubles).
void Autocorrelation(const double* w, double* r)
{
    if (HasAvx2Fma())
        AutocorrelationAvx2(w, r);
    else
        AutocorrelationDefault(w, r);
}

void Screen(const double* e, std::size_t count, double& peak, double& low, std::size_t& below)
{
    if (HasAvx2())
        ScreenAvx2(e, count, peak, low, below);
    else
        ScreenDefault(e, count, peak, low, below);
}

// The sum of squares of one block (kBlock doubles).
double Squares(const double* x) { return HasAvx2Fma() ? SquaresAvx2(x) : SquaresDefault(x); }

void ForwardErrors(const float* x, const double* a, std::size_t from, std::size_t groups, double* e)
{
    if (HasAvx2Fma())
        ForwardErrorsAvx2(x, a, from, groups, e);
    else
        ForwardErrorsDefault(x, a, from, groups, e);
}

}  // namespace

ClickReduction::ClickReduction(unsigned /*maxFrames*/, float sampleRate, const zelmediatypes::AudioChannelLayout& layout)
    : sampleRate_(sampleRate)
{
    forward_.assign(kWindow, 0.0);
    backward_.assign(kWindow, 0.0);
    sorted_.assign(kWindow, 0.0);
    marks_.assign(kWindow, false);
    SetAudioChannelLayout(layout);
}

void ClickReduction::SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout)
{
    channels_ = layout.size();
    state_.resize(channels_);
    for (Channel& ch : state_) {
        ch.wide.assign(kWindow, 0.0);
        ch.window.assign(kWindow, 0.0f);
        ch.input.assign(kBlock, 0.0f);
        ch.output.assign(kBlock, 0.0f);
        std::fill(ch.squares, ch.squares + 3, 0.0);
    }
    position_ = 0;
}

void ClickReduction::Reset()
{
    for (Channel& ch : state_) {
        std::fill(ch.window.begin(), ch.window.end(), 0.0f);
        std::fill(ch.input.begin(), ch.input.end(), 0.0f);
        std::fill(ch.output.begin(), ch.output.end(), 0.0f);
        std::fill(ch.squares, ch.squares + 3, 0.0);
    }
    position_ = 0;
    repaired_ = 0;
}

void ClickReduction::ProcessInPlace(unsigned frames, float* const* planes)
{
    if (!frames || !planes || !channels_) return;
    std::size_t done = 0;
    while (done < frames) {
        const std::size_t n = std::min<std::size_t>(frames - done, kBlock - position_);
        for (std::size_t c = 0; c < channels_; ++c) {
            Channel& ch = state_[c];
            float* x = planes[c] + done;
            for (std::size_t i = 0; i < n; ++i) {
                ch.input[position_ + i] = x[i];
                x[i] = ch.output[position_ + i];
            }
        }
        position_ += n;
        done += n;
        if (position_ == kBlock) {
            RunBlocks();
            position_ = 0;
        }
    }
}

// The autocorrelation r[0 .. order] of x (the window as doubles) under a Hann window; samples
// marked in skip count as zero. False when the window holds (almost) nothing.
bool ClickReduction::Autocorrelate(const double* x, const bool* skip, double* r)
{
    alignas(32) double windowed[kWindow];
    ApplyHann(x, skip, windowed);
    std::fill(r, r + kOrder + 1, 0.0);
    Autocorrelation(windowed, r);
    if (!(r[0] > 1e-20) || !std::isfinite(r[0])) return false;
    r[0] *= 1.0 + 1e-9;  // a little white noise keeps the recursion well conditioned
    return true;
}

// The Levinson-Durbin recursion for N windows side by side (their chains of dependent
// operations overlap), each lane exactly as alone. ok[l] is false on entry for a window
// without an autocorrelation (its lane then runs on a stand-in and is ignored) and is set
// false when the recursion fails. x[n] is predicted as sum predictor[l][k] x[n - k].
template <std::size_t N>
void ClickReduction::Levinson(double (*r)[kOrder + 1], double (*predictor)[kOrder + 1], bool* ok)
{
    for (std::size_t l = 0; l < N; ++l)
        if (!ok[l]) {
            std::fill(r[l], r[l] + kOrder + 1, 0.0);
            r[l][0] = 1.0;
        }
    double a[N][kOrder + 1] = {};
    double error[N];
    for (std::size_t l = 0; l < N; ++l) {
        a[l][0] = 1.0;
        error[l] = r[l][0];
    }
    for (std::size_t i = 1; i <= kOrder; ++i) {
        double k[N];
        for (std::size_t l = 0; l < N; ++l) {
            double acc = r[l][i];
            for (std::size_t j = 1; j < i; ++j) acc += a[l][j] * r[l][i - j];
            k[l] = -acc / error[l];
        }
        for (std::size_t l = 0; l < N; ++l) {
            // a[j] + k a[i - j] for j = 1 .. i - 1, all from the old values: pairs in place.
            for (std::size_t j = 1, m = i - 1; j < m; ++j, --m) {
                const double lower = a[l][j], upper = a[l][m];
                a[l][j] = lower + k[l] * upper;
                a[l][m] = upper + k[l] * lower;
            }
            if (i % 2 == 0) a[l][i / 2] = a[l][i / 2] + k[l] * a[l][i / 2];
            a[l][i] = k[l];
            error[l] *= 1.0 - k[l] * k[l];
            if (!(error[l] > 0.0)) ok[l] = false;
        }
    }
    for (std::size_t l = 0; l < N; ++l)
        if (ok[l])
            for (std::size_t k = 1; k <= kOrder; ++k) predictor[l][k] = -a[l][k];
}

// Autocorrelation method into predictor_; false when the window holds (almost) nothing or the
// recursion fails (predictor_ then stays as it was).
bool ClickReduction::FitPredictor(const double* x, const bool* skip)
{
    double r[1][kOrder + 1];
    bool ok[1] = {Autocorrelate(x, skip, r[0])};
    double predictor[1][kOrder + 1] = {};
    Levinson<1>(r, predictor, ok);
    if (ok[0]) std::copy(predictor[0] + 1, predictor[0] + kOrder + 1, predictor_ + 1);
    return ok[0];
}

// Every channel's window slides by one block and takes the new one; then the
// autocorrelations, the predictors two channels at a time, and each channel's block.
void ClickReduction::RunBlocks()
{
    for (Channel& ch : state_) {
        float* w = ch.window.data();
        std::memmove(w, w + kBlock, 2 * kBlock * sizeof(float));
        std::memcpy(w + 2 * kBlock, ch.input.data(), kBlock * sizeof(float));
        double* wd = ch.wide.data();
        for (std::size_t n = 0; n < kWindow; ++n) wd[n] = w[n];
        ch.squares[0] = ch.squares[1];
        ch.squares[1] = ch.squares[2];
        ch.squares[2] = Squares(wd + 2 * kBlock);
        ch.fitted = Autocorrelate(wd, nullptr, ch.r);
    }
    std::size_t c = 0;
    for (; c + 2 <= channels_; c += 2) {
        Channel& x = state_[c];
        Channel& y = state_[c + 1];
        double r[2][kOrder + 1], predictor[2][kOrder + 1] = {};
        std::copy(x.r, x.r + kOrder + 1, r[0]);
        std::copy(y.r, y.r + kOrder + 1, r[1]);
        bool ok[2] = {x.fitted, y.fitted};
        Levinson<2>(r, predictor, ok);
        x.fitted = ok[0];
        y.fitted = ok[1];
        std::copy(predictor[0], predictor[0] + kOrder + 1, x.predictor);
        std::copy(predictor[1], predictor[1] + kOrder + 1, y.predictor);
    }
    if (c < channels_) {
        Channel& x = state_[c];
        double r[1][kOrder + 1], predictor[1][kOrder + 1] = {};
        std::copy(x.r, x.r + kOrder + 1, r[0]);
        bool ok[1] = {x.fitted};
        Levinson<1>(r, predictor, ok);
        x.fitted = ok[0];
        std::copy(predictor[0], predictor[0] + kOrder + 1, x.predictor);
    }
    for (Channel& ch : state_) RunBlock(ch);
}

// The block of one channel whose window and predictor are ready.
void ClickReduction::RunBlock(Channel& ch)
{
    float* w = ch.window.data();
    const double* wd = ch.wide.data();
    constexpr std::size_t begin = kBlock, end = 2 * kBlock;  // the block being finished
    if (ch.fitted) {
        std::copy(ch.predictor, ch.predictor + kOrder + 1, predictor_);
        // Forward errors over the block and the samples ahead (and the predictor order before
        // them, where a run's backward echoes begin); backward errors only when something
        // stands out.
        constexpr std::size_t from = begin - kOrder, to = kWindow - kOrder;
        static_assert((to - from) % 64 == 0);
        ForwardErrors(w, predictor_, from, (to - from) / 64, forward_.data());
        const double rms = std::sqrt(((ch.squares[0] + ch.squares[1]) + ch.squares[2]) / double(kWindow));
        // Most blocks hold no click. A lower bound on the median gives, by the same (monotonic)
        // formula, a lower bound on the threshold; when no error exceeds that, none exceeds the
        // threshold either and the block passes without the selection of the median.
        {
            double peak, low;
            std::size_t below;
            static_assert((to - from) % 8 == 0);
            Screen(forward_.data() + from, to - from, peak, low, below);
            // The median is the element at index (to - from) / 2 in order: at least `low` when
            // no more than that many lie below it.
            const double thresholdLow = kDeviations * 1.4826 * low + kRelativeFloor * rms + kAbsoluteFloor;
            // A window loud enough for the single-precision errors to overflow (samples near the
            // float range) is passed through as it is.
            if ((below <= (to - from) / 2 && peak <= thresholdLow) || !std::isfinite(low)) {
                std::memcpy(ch.output.data(), w + begin, kBlock * sizeof(float));
                return;
            }
        }
        std::size_t count = 0;
        for (std::size_t n = from; n < to; ++n) sorted_[count++] = std::fabs(forward_[n]);
        auto middle = sorted_.begin() + static_cast<long>(count / 2);
        std::nth_element(sorted_.begin(), middle, sorted_.begin() + static_cast<long>(count));
        const double threshold = kDeviations * 1.4826 * *middle + kRelativeFloor * rms + kAbsoluteFloor;

        // A corrupted run [s, s + w) raises the forward error from s on (its echoes follow
        // for up to the predictor order) and the backward error up to s + w - 1 (its echoes
        // precede). Large errors of either kind that lie close together form a cluster; its
        // run starts at the cluster's first large forward error and ends at its last large
        // backward error. Runs starting in this block are repaired here, using the samples
        // ahead as right context.
        bool suspect = false;
        for (std::size_t n = from; n < to && !suspect; ++n) suspect = std::fabs(forward_[n]) > threshold;
        if (!suspect) {
            std::memcpy(ch.output.data(), w + begin, kBlock * sizeof(float));
            return;
        }
        for (std::size_t n = from; n < to; ++n) {
            double p = 0.0;
            for (std::size_t k = 1; k <= kOrder; ++k) p += predictor_[k] * w[n + k];
            backward_[n] = w[n] - p;
        }
        auto big = [&](const zel::Vector<double>& e, std::size_t n) { return std::fabs(e[n]) > threshold; };
        std::size_t runStart[kMaxRuns], runEnd[kMaxRuns], runs = 0;
        std::size_t first = kWindow, last = 0, clusterEnd = 0;
        bool open = false;
        auto close = [&]() {
            if (open && first < kWindow && last + 1 > first && first >= begin && first < end && runs < kMaxRuns) {
                runStart[runs] = first;
                runEnd[runs] = last + 1;
                ++runs;
            }
            open = false;
            first = kWindow;
            last = 0;
        };
        for (std::size_t n = from; n < to; ++n) {
            const bool f = big(forward_, n), b = big(backward_, n);
            if (!f && !b) {
                if (open && n > clusterEnd + kOrder) close();
                continue;
            }
            open = true;
            clusterEnd = n;
            if (f && first == kWindow) first = n;
            if (b) last = n;
        }
        close();
        if (runs) {
            std::fill(marks_.begin(), marks_.end(), false);
            for (std::size_t r = 0; r < runs; ++r)
                for (std::size_t n = runStart[r]; n < runEnd[r]; ++n) marks_[n] = true;
            // Refit without the corrupted samples.
            bool skip[kWindow];
            for (std::size_t n = 0; n < kWindow; ++n) skip[n] = marks_[n];
            const bool refit = FitPredictor(wd, skip);
            (void)refit;  // the first fit stays when the refit fails

            for (std::size_t r = 0; r < runs; ++r) {
                const std::size_t s = runStart[r], e = runEnd[r];
                const std::size_t length = e - s;
                if (length > kMaxClick || e + kOrder > kWindow) continue;
                // Forward prediction from the left, backward from the right, cross-faded.
                double fwd[kMaxClick], bwd[kMaxClick];
                float tmp[kMaxClick + 2 * kOrder];
                std::copy(w + s - kOrder, w + e + kOrder, tmp);
                for (std::size_t i = 0; i < length; ++i) {
                    double p = 0.0;
                    for (std::size_t k = 1; k <= kOrder; ++k) p += predictor_[k] * tmp[kOrder + i - k];
                    fwd[i] = p;
                    tmp[kOrder + i] = static_cast<float>(p);
                }
                std::copy(w + s - kOrder, w + e + kOrder, tmp);
                for (std::size_t i = length; i-- > 0;) {
                    double p = 0.0;
                    for (std::size_t k = 1; k <= kOrder; ++k) p += predictor_[k] * tmp[kOrder + i + k];
                    bwd[i] = p;
                    tmp[kOrder + i] = static_cast<float>(p);
                }
                for (std::size_t i = 0; i < length; ++i) {
                    const double t = double(i + 1) / double(length + 1);
                    w[s + i] = static_cast<float>((1.0 - t) * fwd[i] + t * bwd[i]);
                }
                ++repaired_;
            }
        }
    }
    std::memcpy(ch.output.data(), w + begin, kBlock * sizeof(float));
}

}  // namespace dsp::clickreduction
