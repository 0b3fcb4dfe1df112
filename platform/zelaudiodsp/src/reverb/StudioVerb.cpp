#include "zelaudiodsp/reverb/StudioVerb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "zelaccelerate/denormal.h"

namespace dsp {

namespace {

struct Bounds {
    float low, high, initial;
};

constexpr Bounds kBounds[StudioVerb::kParameterCount] = {
    {4.0f, 800.0f, 176.0f},      // low cut, Hz
    {20.0f, 20000.0f, 13800.0f}, // high cut, Hz
    {1.0f, 100.0f, 70.0f},       // room size
    {0.0f, 100.0f, 25.0f},       // width
    {0.0f, 100.0f, 50.0f},       // diffusion, %
    {0.0f, 100.0f, 50.0f},       // damping, %
    {200.0f, 10000.0f, 2500.0f}, // decay, ms
    {0.0f, 100.0f, 52.0f},       // early reflections, %
    {0.0f, 100.0f, 50.0f},       // early reflections spacing, %
    {0.0f, 100.0f, 75.0f},       // dry, %
    {0.0f, 100.0f, 25.0f},       // wet, %
    {0.0f, 1.0f, 0.0f},          // is processing (read only)
};

// Network delays at the largest room (ms); the sample counts are moved to primes so that no
// two lines share a period.
constexpr double kLineMs[StudioVerb::kLines] = {31.3, 34.7, 37.9, 41.2, 44.6, 47.3, 51.1, 53.9,
                                                57.4, 60.8, 63.7, 67.9, 71.3, 74.2, 78.8, 83.1};
constexpr std::size_t kModulatedLine[StudioVerb::kModulated] = {1, 6, 11, 15, 0, 3, 5, 8, 2, 4, 7, 9, 10, 12, 13, 14};
constexpr double kModulationHz[StudioVerb::kModulated] = {0.43, 0.61, 0.79, 0.97, 0.53, 0.71, 0.89, 1.07, 0.47, 0.67, 0.83, 1.01, 0.57, 0.73, 0.93, 1.13};
constexpr double kModulationMs = 0.25;
constexpr double kDiffuserMs[StudioVerb::kDiffusers] = {4.77, 3.59, 12.73, 9.31};
// Early reflections at nominal spacing and the largest room, two patterns (even and odd
// channels) so that the reflections of a stereo pair differ.
constexpr double kTapMs[2][StudioVerb::kTaps] = {{7.1, 11.9, 17.3, 22.9, 29.3, 36.1, 43.7, 51.2},
                                                 {8.9, 13.7, 19.9, 25.1, 31.7, 39.3, 46.1, 54.9}};
constexpr float kTapGain[2][StudioVerb::kTaps] = {{0.42f, -0.36f, 0.31f, -0.26f, 0.22f, -0.19f, 0.16f, -0.13f},
                                                  {-0.40f, 0.35f, -0.30f, 0.26f, -0.22f, 0.18f, -0.15f, 0.13f}};
constexpr double kMaxTapScale = 1.75;
constexpr float kTailGain = 0.6f;
constexpr int kMaxRate = 768000;

// Signs of the injection into the lines, so that a mono input does not start every line
// in phase.
constexpr float kInjectSign[StudioVerb::kLines] = {1, -1, 1, 1, -1, 1, -1, -1, 1, 1, -1, 1, -1, -1, 1, -1};

// Output vectors: bent sign patterns (-1)^(x0 x1 + x2 x3 + a.x), mutually orthogonal for
// different a. A bent vector has the same share in every row of the Hadamard mix, so the
// output does not return through any one line (a single line's return would show as a
// strong echo at that line's period).
constexpr std::array<std::array<float, StudioVerb::kLines>, StudioVerb::kLines> MakeOutputSigns()
{
    std::array<std::array<float, StudioVerb::kLines>, StudioVerb::kLines> signs{};
    for (unsigned c = 0; c < StudioVerb::kLines; ++c) {
        const unsigned a = (c * 5 + 2) % StudioVerb::kLines;
        for (unsigned x = 0; x < StudioVerb::kLines; ++x) {
            const unsigned bent = ((x & 1) & (x >> 1 & 1)) ^ ((x >> 2 & 1) & (x >> 3 & 1));
            const unsigned linear = static_cast<unsigned>(__builtin_popcount(a & x)) & 1;
            signs[c][x] = (bent ^ linear) ? -1.0f : 1.0f;
        }
    }
    return signs;
}
constexpr auto kOutputSign = MakeOutputSigns();

std::size_t NextPrime(std::size_t n)
{
    if (n < 3) return 3;
    for (n |= 1;; n += 2) {
        bool prime = true;
        for (std::size_t d = 3; d * d <= n; d += 2)
            if (n % d == 0) {
                prime = false;
                break;
            }
        if (prime) return n;
    }
}

std::size_t Samples(double ms, int rate) { return static_cast<std::size_t>(std::lround(ms * 0.001 * rate)); }

double RoomScale(float room) { return 0.25 + 0.75 * (static_cast<double>(room) - 1.0) / 99.0; }

}  // namespace

void StudioVerb::Ring::Init(std::size_t minLength)
{
    // At least kGuard + kSegment, so that a write that wraps starts past the guarded start.
    size = 128;
    while (size < minLength) size *= 2;
    data.assign(size + kGuard, 0.0f);
    mask = size - 1;
    pos = 0;
}

void StudioVerb::Ring::Clear()
{
    std::fill(data.begin(), data.end(), 0.0f);
    pos = 0;
}

StudioVerb::StudioVerb()
{
    for (int i = 0; i < kParameterCount; ++i) values_[static_cast<std::size_t>(i)].store(kBounds[i].initial);
    Allocate();
}

void StudioVerb::GetBounds(int id, float& low, float& high)
{
    if (id < 0 || id >= kParameterCount) {
        low = 0.0f;
        high = 1.0f;
        return;
    }
    low = kBounds[id].low;
    high = kBounds[id].high;
}

void StudioVerb::SetParameter(int id, float value)
{
    if (id < 0 || id >= kIsProcessing || !std::isfinite(value)) return;
    values_[static_cast<std::size_t>(id)].store(std::clamp(value, kBounds[id].low, kBounds[id].high),
                                                std::memory_order_relaxed);
}

float StudioVerb::GetParameter(int id) const
{
    if (id == kIsProcessing) return processing_.load(std::memory_order_relaxed);
    if (id < 0 || id >= kParameterCount) return 0.0f;
    return values_[static_cast<std::size_t>(id)].load(std::memory_order_relaxed);
}

void StudioVerb::SetSampleRate(int rate)
{
    if (rate < 1 || rate > kMaxRate || rate == rate_) return;
    rate_ = rate;
    Allocate();
}

void StudioVerb::SetChannels(int channels)
{
    const auto n = static_cast<std::size_t>(std::clamp(channels, 0, static_cast<int>(kMaxChannels)));
    if (n == channels_ && channel_.size() == n) return;
    channels_ = n;
    Allocate();
}

void StudioVerb::Allocate()
{
    // Room for the largest room, the widest reflection spacing and the modulation.
    const std::size_t depth = Samples(kModulationMs, rate_) + 4;
    for (std::size_t i = 0; i < kLines; ++i) lines_[i].Init(NextPrime(Samples(kLineMs[i], rate_)) + depth + 4);
    channel_.resize(channels_);
    const std::size_t early = Samples(kTapMs[1][kTaps - 1] * kMaxTapScale, rate_) + 4;
    for (std::size_t c = 0; c < channels_; ++c) {
        for (std::size_t k = 0; k < kDiffusers; ++k)
            channel_[c].diffusers[k].line.Init(Samples(kDiffuserMs[k] * 1.1, rate_) + 4);
        channel_[c].early.Init(early + kSegment);
    }
    dirty_ = true;
    Clear();
}

void StudioVerb::Clear()
{
    for (auto& line : lines_) line.Clear();
    for (auto& ch : channel_) {
        ch.lowCut.Reset();
        ch.highCut.Reset();
        for (auto& d : ch.diffusers) d.line.Clear();
        ch.early.Clear();
    }
    state_.fill(0.0f);
    for (std::size_t k = 0; k < kModulated; ++k) {
        oscC_[k] = 1.0;
        oscS_[k] = 0.0;
    }
    segmentPos_ = 0;
    processing_.store(0.0f, std::memory_order_relaxed);
}

void StudioVerb::Update()
{
    std::array<float, kParameterCount> v{};
    bool changed = dirty_;
    for (std::size_t i = 0; i < kIsProcessing; ++i) {
        v[i] = values_[i].load(std::memory_order_relaxed);
        changed = changed || v[i] != applied_[i];
    }
    if (!changed) return;
    const bool filtersChanged = dirty_ || v[kLowCut] != applied_[kLowCut] || v[kHighCut] != applied_[kHighCut];
    applied_ = v;
    dirty_ = false;

    const double fs = rate_;
    if (filtersChanged) {
        const auto low = filters::DesignBiquad(filters::BiquadType::kHighPass, v[kLowCut], fs, M_SQRT1_2);
        const auto high = filters::DesignBiquad(filters::BiquadType::kLowPass, v[kHighCut], fs, M_SQRT1_2);
        for (auto& ch : channel_) {
            ch.lowCut.SetCoefficients(low);
            ch.highCut.SetCoefficients(high);
        }
    }

    const double room = RoomScale(v[kRoom]);
    const double decay = v[kDecay] * 0.001;
    const double decayHigh = decay * (1.0 - 0.9 * v[kDamping] * 0.01);
    for (std::size_t i = 0; i < kLines; ++i) {
        length_[i] = std::max<std::size_t>(8, NextPrime(Samples(kLineMs[i] * room, rate_)));
        // Loss per pass that reaches -60 dB after the decay time (a modulated line's mean length
        // is its nominal length).
        const double passes = static_cast<double>(length_[i]) / fs;
        const double gLow = std::pow(10.0, -3.0 * passes / decay);
        const double gHigh = std::pow(10.0, -3.0 * passes / decayHigh);
        const double a = (gLow - gHigh) / (gLow + gHigh);
        a1_[i] = static_cast<float>(a);
        b0_[i] = static_cast<float>(gLow * (1.0 - a));
    }
    const std::size_t shortest = *std::min_element(length_.begin(), length_.end());
    modDepth_ = std::min(kModulationMs * 0.001 * fs, static_cast<double>(shortest) / 4.0);
    // A block of the network must end before the shortest (modulated) line returns its start.
    const auto reach = static_cast<std::size_t>(std::ceil(modDepth_)) + 3;
    tankBlock_ = std::clamp<std::size_t>(shortest > reach ? shortest - reach : 1, 1, kSegment);
    for (std::size_t k = 0; k < kModulated; ++k) {
        const double w = 2.0 * M_PI * kModulationHz[k] * static_cast<double>(kSegment) / fs;
        oscRot_[k] = std::cos(w);
        oscRotS_[k] = std::sin(w);
    }

    const double spacing = (0.25 + 1.5 * v[kEarlyReflectionsDelay] * 0.01) * (0.5 + 0.5 * room);
    for (std::size_t p = 0; p < 2; ++p)
        for (std::size_t k = 0; k < kTaps; ++k) {
            tapDelay_[p][k] = std::max<std::size_t>(1, Samples(kTapMs[p][k] * spacing, rate_));
            tapGain_[p][k] = kTapGain[p][k];
        }
    preDelay_ = tapDelay_[0][1];
    const double diffuserScale = 0.5 + 0.5 * room;
    for (std::size_t c = 0; c < channel_.size(); ++c)
        for (std::size_t k = 0; k < kDiffusers; ++k)
            channel_[c].diffusers[k].length =
                std::max<std::size_t>(1, Samples(kDiffuserMs[k] * diffuserScale * ((c & 1) ? 1.07 : 1.0), rate_));

    diffusion_ = 0.7f * v[kDiffusion] * 0.01f;
    dry_ = v[kDry] * 0.01f;
    wet_ = v[kWet] * 0.01f;
    early_ = v[kEarlyReflections] * 0.01f;
    width_ = v[kWidth] * 0.01f;
    // A line fed by several channels takes their sum at a lower level.
    inGain_ = channels_ > kLines ? 1.0f / std::sqrt(static_cast<float>((channels_ + kLines - 1) / kLines)) : 1.0f;
}

namespace {

// Eight consecutive samples of one signal. The network runs on these across time: every lane
// does exactly the arithmetic of the sample-by-sample form, so the result does not depend on
// the vector width.
typedef float Float8 __attribute__((vector_size(32)));
typedef int Int8 __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;

// Helpers take and give vectors by reference: they are always inlined, and a 32-byte vector
// passed by value would change the calling convention between the two builds.
inline __attribute__((always_inline)) void Load8(Float8& v, const float* p) { std::memcpy(&v, p, sizeof v); }

inline __attribute__((always_inline)) void Store8(float* p, const Float8& v) { std::memcpy(p, &v, sizeof v); }

// Copies n floats between buffers that do not overlap, inline (the copies here are short).
inline __attribute__((always_inline)) void Copy(float* d, const float* x, std::size_t n)
{
    std::size_t t = 0;
    for (; t + kLanes <= n; t += kLanes) {
        Float8 v;
        Load8(v, x + t);
        Store8(d + t, v);
    }
    // The rest as straight-line code (a loop here would become a call to memmove).
    if (n - t >= 4) {
        d[t] = x[t], d[t + 1] = x[t + 1], d[t + 2] = x[t + 2], d[t + 3] = x[t + 3];
        t += 4;
    }
    if (n - t >= 2) {
        d[t] = x[t], d[t + 1] = x[t + 1];
        t += 2;
    }
    if (n - t >= 1) d[t] = x[t];
}

// A lane permutation of two vectors, in each compiler's own spelling.
#if defined(__clang__)
#define ZEL_SHUFFLE2X8(a, b, i0, i1, i2, i3, i4, i5, i6, i7) __builtin_shufflevector(a, b, i0, i1, i2, i3, i4, i5, i6, i7)
#else
#define ZEL_SHUFFLE2X8(a, b, i0, i1, i2, i3, i4, i5, i6, i7) __builtin_shuffle(a, b, Int8{i0, i1, i2, i3, i4, i5, i6, i7})
#endif

// Transposes the 8 x 8 matrix whose rows are r[0] .. r[7].
inline __attribute__((always_inline)) void Transpose8(Float8 (&r)[kLanes])
{
    const Float8 t0 = ZEL_SHUFFLE2X8(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
    const Float8 t1 = ZEL_SHUFFLE2X8(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
    const Float8 t2 = ZEL_SHUFFLE2X8(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
    const Float8 t3 = ZEL_SHUFFLE2X8(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
    const Float8 t4 = ZEL_SHUFFLE2X8(r[4], r[5], 0, 8, 1, 9, 4, 12, 5, 13);
    const Float8 t5 = ZEL_SHUFFLE2X8(r[4], r[5], 2, 10, 3, 11, 6, 14, 7, 15);
    const Float8 t6 = ZEL_SHUFFLE2X8(r[6], r[7], 0, 8, 1, 9, 4, 12, 5, 13);
    const Float8 t7 = ZEL_SHUFFLE2X8(r[6], r[7], 2, 10, 3, 11, 6, 14, 7, 15);
    const Float8 u0 = ZEL_SHUFFLE2X8(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const Float8 u1 = ZEL_SHUFFLE2X8(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const Float8 u2 = ZEL_SHUFFLE2X8(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const Float8 u3 = ZEL_SHUFFLE2X8(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const Float8 u4 = ZEL_SHUFFLE2X8(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const Float8 u5 = ZEL_SHUFFLE2X8(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const Float8 u6 = ZEL_SHUFFLE2X8(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const Float8 u7 = ZEL_SHUFFLE2X8(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    r[0] = ZEL_SHUFFLE2X8(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    r[1] = ZEL_SHUFFLE2X8(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    r[2] = ZEL_SHUFFLE2X8(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    r[3] = ZEL_SHUFFLE2X8(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    r[4] = ZEL_SHUFFLE2X8(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    r[5] = ZEL_SHUFFLE2X8(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    r[6] = ZEL_SHUFFLE2X8(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    r[7] = ZEL_SHUFFLE2X8(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Four-point Lagrange interpolation at fraction f between x1 (f = 0) and x2 (f = 1); x0 is the
// sample before x1 and x3 the one after x2.
template <class V>
inline __attribute__((always_inline)) void Lagrange(V& r, const V& f, const V& x0, const V& x1, const V& x2, const V& x3)
{
    const V fm1 = f - 1.0f, fm2 = f - 2.0f, fp1 = f + 1.0f;
    r = (fp1 * f * fm1 * x3 - f * fm1 * fm2 * x0) * (1.0f / 6.0f) + (fp1 * fm1 * fm2 * x1 - fp1 * f * fm2 * x2) * 0.5f;
}

}  // namespace

inline __attribute__((always_inline)) void StudioVerb::Ring::Write(const float* x, std::size_t n)
{
    float* d = data.data();
    const std::size_t j = (pos + 1) & mask;
    // Straight on, past the end into the guard where it wraps (n <= kGuard); then the wrapped
    // part to the start, or the start's new samples to the guard.
    Copy(d + j, x, n);
    if (j + n > size)
        Copy(d, d + size, j + n - size);
    else if (j < kGuard)
        Copy(d + size + j, x, std::min(n, kGuard - j));
    pos = (pos + n) & mask;
}

inline __attribute__((always_inline)) void StudioVerb::FrontEnd(float** in, std::size_t c, std::size_t pair, std::size_t done, std::size_t b,
                          float (*early)[kSegment], float (*feed)[kSegment])
{
    alignas(32) float y[2][kSegment];
    for (std::size_t q = 0; q < pair; ++q) {
        const float* x = in && in[c + q] ? in[c + q] + done : nullptr;
        if (x)
            Copy(y[q], x, b);
        else
            std::fill(y[q], y[q] + b, 0.0f);
    }
    // Low and high cut; the two channels' recursions overlap.
    if (pair == 2) {
        filters::Biquad l0 = channel_[c].lowCut, h0 = channel_[c].highCut;
        filters::Biquad l1 = channel_[c + 1].lowCut, h1 = channel_[c + 1].highCut;
        for (std::size_t t = 0; t < b; ++t) {
            y[0][t] = h0.ProcessSample(l0.ProcessSample(y[0][t]));
            y[1][t] = h1.ProcessSample(l1.ProcessSample(y[1][t]));
        }
        channel_[c].lowCut = l0;
        channel_[c].highCut = h0;
        channel_[c + 1].lowCut = l1;
        channel_[c + 1].highCut = h1;
    } else {
        filters::Biquad l0 = channel_[c].lowCut, h0 = channel_[c].highCut;
        for (std::size_t t = 0; t < b; ++t) y[0][t] = h0.ProcessSample(l0.ProcessSample(y[0][t]));
        channel_[c].lowCut = l0;
        channel_[c].highCut = h0;
    }
    const float g = diffusion_;
    for (std::size_t q = 0; q < pair; ++q) {
        Channel& ch = channel_[c + q];
        float* v = y[q];
        // Series all-passes: w = v - g w[n - L], out = w[n - L] + g w. A run no longer than L
        // reads only samples written before it.
        for (auto& d : ch.diffusers) {
            for (std::size_t s = 0; s < b;) {
                const std::size_t run = std::min(b - s, d.length);
                const float* delayed = d.line.Window(d.length - 1);
                alignas(32) float w[kSegment];
                for (std::size_t t = 0; t < run; ++t) {
                    w[t] = v[s + t] - g * delayed[t];
                    v[s + t] = delayed[t] + g * w[t];
                }
                d.line.Write(w, run);
                s += run;
            }
        }
        // Reflections: the taps of each sample see that sample already written.
        ch.early.Write(v, b);
        const std::size_t p = (c + q) & 1;
        // Whole groups of eight: lanes past b read older ring samples and are never used.
        const float* tap[kTaps];
        for (std::size_t k = 0; k < kTaps; ++k) tap[k] = ch.early.Window(b - 1 + tapDelay_[p][k]);
        const float* pre = ch.early.Window(b - 1 + preDelay_);
        for (std::size_t t0 = 0; t0 < b; t0 += kLanes) {
            Float8 e = {};
            for (std::size_t k = 0; k < kTaps; ++k) {
                Float8 x;
                Load8(x, tap[k] + t0);
                e += tapGain_[p][k] * x;
            }
            Store8(early[c + q] + t0, e);
            Float8 f;
            Load8(f, pre + t0);
            Store8(feed[c + q] + t0, f);
        }
    }
}

template <bool kAvx2>
inline __attribute__((always_inline)) float StudioVerb::Run(float** in, float** out, std::size_t count)
{
    const std::size_t n = channels_;
    alignas(32) float feed[kMaxChannels][kSegment], early[kMaxChannels][kSegment], wet[kMaxChannels][kSegment];
    // Line outputs and then inputs of one block: s[i][t] is line i at sample t.
    alignas(32) float s[kLines][kSegment];
    Float8 tail[kMaxChannels];
    float peak = 0.0f;
    Float8 peaks = {};
    const Float8 lane = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
    const Int8 laneIndex = {0, 1, 2, 3, 4, 5, 6, 7};

    for (std::size_t done = 0; done < count;) {
        if (segmentPos_ == 0) {
            // Next knot of every oscillator, one segment ahead.
            for (std::size_t k = 0; k < kModulated; ++k) {
                const double c0 = oscC_[k], s0 = oscS_[k];
                oscC_[k] = c0 * oscRot_[k] - s0 * oscRotS_[k];
                oscS_[k] = s0 * oscRot_[k] + c0 * oscRotS_[k];
                const auto next = static_cast<float>(modDepth_ * oscS_[k]);
                modStep_[k] = (next - static_cast<float>(modDepth_ * s0)) / static_cast<float>(kSegment);
                modAt_[k] = static_cast<float>(modDepth_ * s0);
            }
        }
        // Lines are read a whole block ahead of being written, so no block reaches past the
        // shortest line or across a segment.
        const std::size_t b = std::min({count - done, tankBlock_, kSegment - segmentPos_});
        const std::size_t groups = (b + kLanes - 1) / kLanes;

        for (std::size_t c = 0; c < n; c += 2) FrontEnd(in, c, std::min<std::size_t>(2, n - c), done, b, early, feed);

        // Line outputs for the block: sample t of line i was written length + modulation - t
        // samples ago (every line is modulated). Within a block the delay moves by far less
        // than a sample, so the integer part of the read position is shared by all eight
        // lanes of a group except where it steps.
        static_assert(kModulated == kLines);
        for (std::size_t k = 0; k < kModulated; ++k) {
            const std::size_t i = kModulatedLine[k];
            const Ring& line = lines_[i];
            const auto base = static_cast<float>(length_[i] - 1);
            if (b < kLanes) {
                // A short block sample by sample, with the same arithmetic.
                for (std::size_t t = 0; t < b; ++t) {
                    const float d = base + (modAt_[k] + modStep_[k] * static_cast<float>(segmentPos_ + t));
                    const int whole = static_cast<int>(d);
                    const float f = d - static_cast<float>(whole);
                    const float* p = line.Window(static_cast<std::size_t>(whole) + 2 - t);
                    Lagrange(s[i][t], f, p[3], p[2], p[1], p[0]);
                }
                continue;
            }
            for (std::size_t g = 0; g < groups; ++g) {
                const Float8 m = modAt_[k] + modStep_[k] * (static_cast<float>(segmentPos_ + g * kLanes) + lane);
                const Float8 d = base + m;
                const Int8 whole = __builtin_convertvector(d, Int8);
                const Float8 f = d - __builtin_convertvector(whole, Float8);
                // Sample t of the group: x1 is written (whole - t) samples before the block's
                // start, x0 one later, x2 and x3 one and two earlier.
                Float8 x0 = {}, x1 = {}, x2 = {}, x3 = {};
                if (whole[0] == whole[kLanes - 1]) {
                    const float* p = line.Window(static_cast<std::size_t>(whole[0]) + 2 - g * kLanes);
                    Load8(x3, p);
                    Load8(x2, p + 1);
                    Load8(x1, p + 2);
                    Load8(x0, p + 3);
                } else {
                    for (std::size_t l = 0; l < kLanes; ++l) {
                        const float* p = line.Window(static_cast<std::size_t>(whole[l]) + 2 - g * kLanes - l);
                        x3[l] = p[0];
                        x2[l] = p[1];
                        x1[l] = p[2];
                        x0[l] = p[3];
                    }
                }
                Float8 r;
                Lagrange(r, f, x0, x1, x2, x3);
                Store8(s[i] + g * kLanes, r);
            }
        }

        // Per group of eight samples: absorption, outputs, mix and feed. The absorption is one
        // recursion per line along time. With AVX2, eight lines at a time run side by side in
        // the lanes of one vector, the group turned from lines by time to time by lines and
        // back in 8 x 8 tiles; the baseline build (whose shuffles of eight lanes are slow) runs
        // the sixteen recursions as scalars, interleaved, with the same arithmetic.
        // Blocks shorter than a group take the scalar form in both builds.
        const bool tiles = kAvx2 && b >= kLanes;
        if (!tiles) {
            float state[kLines], b0[kLines], a1[kLines];
            for (std::size_t i = 0; i < kLines; ++i) state[i] = state_[i], b0[i] = b0_[i], a1[i] = a1_[i];
            for (std::size_t t = 0; t < b; ++t)
                for (std::size_t i = 0; i < kLines; ++i) {
                    state[i] = b0[i] * s[i][t] + a1[i] * state[i];
                    s[i][t] = state[i];
                }
            for (std::size_t i = 0; i < kLines; ++i) state_[i] = state[i];
        }
        Float8 lo, hi, b0lo, b0hi, a1lo, a1hi;
        Load8(lo, state_.data());
        Load8(hi, state_.data() + kLanes);
        Load8(b0lo, b0_.data());
        Load8(b0hi, b0_.data() + kLanes);
        Load8(a1lo, a1_.data());
        Load8(a1hi, a1_.data() + kLanes);
        for (std::size_t t0 = 0; t0 < b; t0 += kLanes) {
            Float8 v[kLines];
            if (tiles) {
                Float8 x[kLanes], y[kLanes];
                for (std::size_t l = 0; l < kLanes; ++l) {
                    Load8(x[l], s[l] + t0);
                    Load8(y[l], s[kLanes + l] + t0);
                }
                Transpose8(x);
                Transpose8(y);
                const std::size_t steps = std::min(kLanes, b - t0);
                for (std::size_t l = 0; l < steps; ++l) {
                    lo = b0lo * x[l] + a1lo * lo;
                    hi = b0hi * y[l] + a1hi * hi;
                    x[l] = lo;
                    y[l] = hi;
                }
                Transpose8(x);
                Transpose8(y);
                for (std::size_t l = 0; l < kLanes; ++l) {
                    v[l] = x[l];
                    v[kLanes + l] = y[l];
                }
            } else {
                for (std::size_t i = 0; i < kLines; ++i) Load8(v[i], s[i] + t0);
            }

            Float8 mean = {};
            for (std::size_t c = 0; c < n; ++c) {
                const float* sign = kOutputSign[c % kLines].data();
                Float8 sum = {};
                for (std::size_t i = 0; i < kLines; ++i) sum += sign[i] * v[i];
                tail[c] = kTailGain * 0.25f * sum;
                mean += tail[c];
            }
            mean /= static_cast<float>(n);
            // Magnitudes of the lanes within the block; the largest so far in each lane (a NaN
            // is passed over, as std::max passes it).
            const Int8 valid = laneIndex + static_cast<int>(t0) < static_cast<int>(b);
            for (std::size_t c = 0; c < n; ++c) {
                Float8 e;
                Load8(e, early[c] + t0);
                const Float8 w = wet_ * (early_ * e + width_ * tail[c] + (1.0f - width_) * mean);
                Store8(wet[c] + t0, w);
                const Float8 magnitude = (Float8)((Int8)w & 0x7fffffff & valid);
                const Int8 larger = peaks < magnitude;
                peaks = (Float8)(((Int8)magnitude & larger) | ((Int8)peaks & ~larger));
            }
            // Normalised 16-point Walsh-Hadamard mix.
            for (std::size_t h = 1; h < kLines; h *= 2)
                for (std::size_t i = 0; i < kLines; i += 2 * h)
                    for (std::size_t j = i; j < i + h; ++j) {
                        const Float8 p = v[j], q = v[j + h];
                        v[j] = p + q;
                        v[j + h] = p - q;
                    }
            for (std::size_t i = 0; i < kLines; ++i) {
                Float8 inject = {};
                if (n <= kLines)
                    Load8(inject, feed[i % n] + t0);
                else
                    for (std::size_t c = i; c < n; c += kLines) {
                        Float8 f;
                        Load8(f, feed[c] + t0);
                        inject += f;
                    }
                v[i] = v[i] * 0.25f + inGain_ * kInjectSign[i] * inject;
                Store8(s[i] + t0, v[i]);
            }
        }
        if (tiles) {
            Store8(state_.data(), lo);
            Store8(state_.data() + kLanes, hi);
        }

        for (std::size_t c = 0; c < n; ++c) {
            const float* w = wet[c];
            if (!out[c]) continue;
            float* o = out[c] + done;
            if (in && in[c]) {
                const float* x = in[c] + done;
                for (std::size_t t = 0; t < b; ++t) o[t] = dry_ * x[t] + w[t];
            } else {
                for (std::size_t t = 0; t < b; ++t) o[t] = dry_ * 0.0f + w[t];
            }
        }
        for (std::size_t i = 0; i < kLines; ++i) lines_[i].Write(s[i], b);

        done += b;
        segmentPos_ = (segmentPos_ + b) % kSegment;
    }
    for (std::size_t l = 0; l < kLanes; ++l) peak = std::max(peak, peaks[l]);

    // Keep the oscillators on the unit circle.
    for (std::size_t k = 0; k < kModulated; ++k) {
        const double r = 1.0 / std::sqrt(oscC_[k] * oscC_[k] + oscS_[k] * oscS_[k]);
        oscC_[k] *= r;
        oscS_[k] *= r;
    }
    return peak;
}

float StudioVerb::RunDefault(float** in, float** out, std::size_t count) { return Run<false>(in, out, count); }

__attribute__((target("avx2"))) float StudioVerb::RunAvx2(float** in, float** out, std::size_t count)
{
    return Run<true>(in, out, count);
}

void StudioVerb::Process(float** in, float** out, int frames)
{
    if (frames <= 0 || channels_ == 0 || !out) return;
    accelerate::ScopedNoDenormals noDenormals;
    Update();
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const auto count = static_cast<std::size_t>(frames);
    const float peak = avx2 ? RunAvx2(in, out, count) : RunDefault(in, out, count);
    processing_.store(peak > 1e-5f ? 1.0f : 0.0f, std::memory_order_relaxed);
    // A NaN or an infinity in the input would circulate in the network for good. Every line
    // feeds a damping state, so once the network holds one, a damping state shows it at the
    // end of a block: the reverb then restarts from rest.
    float sum = 0.0f;
    for (float v : state_) sum += v;
    if (!std::isfinite(sum)) Clear();
}

}  // namespace dsp
