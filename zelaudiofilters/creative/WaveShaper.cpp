#include "zelaudiofilters/creative/WaveShaper.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "zelaccelerate/vector.h"
#include "zelaudiodsp/utility/Spline.h"

namespace zelaudiofilters::waveshaper {
namespace {

// exp(v * kDBToLog) is the amplitude of v decibels; ln(a) * kLogToDB its level.
constexpr float kDBToLog = 0.115129255f;
constexpr float kLogToDB = 8.685889f;

float ToDB(float amplitude)
{
    return amplitude < 1e-20f ? -400.0f : std::log(amplitude) * kLogToDB;
}

// Linear interpolation in a table of size entries; the last segment extends beyond it. Only a
// finite value inside the table becomes an index: NaN, infinities and values at or beyond the
// last segment take that segment.
inline float LookupTable(const float* table, unsigned size, float value)
{
    const std::size_t last = size - 2;
    const float scaled = value * float(size);
    std::size_t k = last;
    if (scaled < float(last)) k = scaled > 0.0f ? std::size_t(scaled) : 0;
    const float a = table[k];
    return a + (value - float(k) / float(size)) * float(size) * (table[k + 1] - a);
}

float ZeroBelow(float value, float threshold)
{
    return value < threshold ? 0.0f : value;
}

// LookupTable without branches, for a value that is not negative: the same index (NaN and
// values at or beyond the last segment take that segment) and the same arithmetic.
inline __attribute__((always_inline)) float LookupSelect(const float* table, unsigned size, float value)
{
    const float top = float(size - 2);
    const float scaled = value * float(size);
    const float clamped = scaled < top ? (scaled > 0.0f ? scaled : 0.0f) : top;
    const auto k = static_cast<std::int32_t>(clamped);
    const float a = table[k];
    return a + (value - float(k) / float(size)) * float(size) * (table[k + 1] - a);
}

// The time-smoothed gain applied to each sample, from the smoothed signal S and the two
// envelopes P and N that the recursion left for it: the curves' gains at the envelopes,
// blended by where S stands between them. Both sides divide by their envelope plus 1e-6, so
// neither has a pole. No recursion: the frames are independent, so the loop vectorises.
inline __attribute__((always_inline)) void SmoothedGainBody(const float* __restrict S, const float* __restrict P,
                                                            const float* __restrict N, const float* __restrict X,
                                                            const float* __restrict positive,
                                                            const float* __restrict negative, unsigned size,
                                                            float limit, std::size_t frames, float* __restrict out)
{
    for (std::size_t i = 0; i < frames; ++i) {
        const float p = P[i], n = N[i];
        const float gP = (LookupSelect(positive, size, p) + 1e-6f) / (p + 1e-6f);
        const float gN = (LookupSelect(negative, size, -n) + 1e-6f) / (1e-6f - n);
        const float gain = (S[i] - n + 5e-7f) * (gP - gN) / (p - n + 1e-6f) + gN;
        const float y = gain * X[i];
        out[i] = y < -limit ? -limit : (limit < y ? limit : y);  // a NaN stays NaN
    }
}

void SmoothedGainDefault(const float* S, const float* P, const float* N, const float* X, const float* positive,
                         const float* negative, unsigned size, float limit, std::size_t frames, float* out)
{
    SmoothedGainBody(S, P, N, X, positive, negative, size, limit, frames, out);
}

__attribute__((target("avx2"), always_inline)) inline __m256 LookupAvx2(const float* table, __m256 value, __m256 fsize,
                                                                        __m256 top)
{
    const __m256 scaled = _mm256_mul_ps(value, fsize);
    const __m256i k = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(scaled, _mm256_setzero_ps()), top));
    const __m256 a = _mm256_i32gather_ps(table, k, 4);
    const __m256 b = _mm256_i32gather_ps(table, _mm256_add_epi32(k, _mm256_set1_epi32(1)), 4);
    const __m256 offset = _mm256_sub_ps(value, _mm256_div_ps(_mm256_cvtepi32_ps(k), fsize));
    return _mm256_add_ps(a, _mm256_mul_ps(_mm256_mul_ps(offset, fsize), _mm256_sub_ps(b, a)));
}

// Eight frames at a time with the same operations in the same order (no contraction), so the
// results are those of the scalar loop bit for bit; the rest of the chunk goes through it.
// Index: max(scaled, 0) answers 0 for NaN, which stays in the table, and the frame's result is
// NaN anyway. Output: max(-limit, y) and min(limit, .) answer y when it is NaN.
__attribute__((target("avx2"))) void SmoothedGainAvx2(const float* S, const float* P, const float* N, const float* X,
                                                     const float* positive, const float* negative, unsigned size,
                                                     float limit, std::size_t frames, float* out)
{
    const __m256 fsize = _mm256_set1_ps(float(size)), top = _mm256_set1_ps(float(size - 2));
    const __m256 tiny = _mm256_set1_ps(1e-6f), half = _mm256_set1_ps(5e-7f);
    const __m256 high = _mm256_set1_ps(limit), low = _mm256_set1_ps(-limit);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    std::size_t i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256 p = _mm256_load_ps(P + i), n = _mm256_load_ps(N + i);
        const __m256 gP = _mm256_div_ps(_mm256_add_ps(LookupAvx2(positive, p, fsize, top), tiny), _mm256_add_ps(p, tiny));
        const __m256 gN = _mm256_div_ps(_mm256_add_ps(LookupAvx2(negative, _mm256_xor_ps(n, sign), fsize, top), tiny),
                                        _mm256_sub_ps(tiny, n));
        const __m256 blend = _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(_mm256_load_ps(S + i), n), half),
                                           _mm256_sub_ps(gP, gN));
        const __m256 gain = _mm256_add_ps(_mm256_div_ps(blend, _mm256_add_ps(_mm256_sub_ps(p, n), tiny)), gN);
        const __m256 y = _mm256_mul_ps(gain, _mm256_load_ps(X + i));
        _mm256_storeu_ps(out + i, _mm256_min_ps(high, _mm256_max_ps(low, y)));
    }
    SmoothedGainBody(S + i, P + i, N + i, X + i, positive, negative, size, limit, frames - i, out + i);
}

void SmoothedGain(const float* S, const float* P, const float* N, const float* X, const float* positive,
                  const float* negative, unsigned size, float limit, std::size_t frames, float* out)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        SmoothedGainAvx2(S, P, N, X, positive, negative, size, limit, frames, out);
    else
        SmoothedGainDefault(S, P, N, X, positive, negative, size, limit, frames, out);
}

}  // namespace

WaveShaper::WaveShaper(float sampleRate, int channelCount, unsigned tableSize, unsigned maxPoints, unsigned range)
    : sampleRate_(sampleRate),
      channelCount_(std::max(channelCount, 0)),
      tableSize_(std::max(tableSize, 2u)),
      maxPoints_(std::max(maxPoints, 2u)),
      range_(static_cast<float>(range)),
      inverseRange_(1.0f / static_cast<float>(range)),
      userPoints_(4 * std::size_t(maxPoints_), 0.0f),
      positiveTable_(tableSize_, 0.0f),
      negativeTable_(tableSize_, 0.0f),
      smoothedSignal_(std::size_t(channelCount_), 0.0f),
      positiveEnvelope_(std::size_t(channelCount_), 0.0f),
      negativeEnvelope_(std::size_t(channelCount_), 0.0f),
      levelDecay_(LevelDecay(sampleRate))
{
    // Both curves start as the straight line from (0, range) to (range, 0).
    const float line[] = {0.0f, range_, range_, 0.0f, -1.0f};
    const std::size_t half = 2 * std::size_t(maxPoints_);
    std::copy(std::begin(line), std::end(line), userPoints_.begin());
    std::copy(std::begin(line), std::end(line), userPoints_.begin() + std::ptrdiff_t(half));
    ComputeTable(2, line, positiveTable_, 0.0f, -60.0f);
    ComputeTable(2, line, negativeTable_, 0.0f, -60.0f);
    UpdateSmoothedOutputLimit();
}

void WaveShaper::UpdateSmoothedOutputLimit()
{
    float highest = 0.0f;
    for (const float v : positiveTable_) highest = std::fmax(highest, v);
    for (const float v : negativeTable_) highest = std::fmax(highest, v);
    smoothedOutputLimit_ = highest * kSmoothedOvershoot;
}

WaveShaper::~WaveShaper() = default;

float WaveShaper::LevelDecay(float sampleRate)
{
    // Written in this form on purpose: the followers fall by 1/e in half a second.
    const float decay = 1.0f - (1.0f - std::exp(-1.0f / (0.5f * sampleRate)));
    return std::isfinite(decay) ? std::clamp(decay, 0.0f, 1.0f) : 0.0f;
}

void WaveShaper::SetSampleRate(float sampleRate)
{
    if (sampleRate == sampleRate_.load(std::memory_order_relaxed)) return;
    sampleRate_.store(sampleRate, std::memory_order_relaxed);
    levelDecay_.store(LevelDecay(sampleRate), std::memory_order_relaxed);
}

void WaveShaper::SetChannelCount(int channelCount)
{
    channelCount = std::max(channelCount, 0);
    if (channelCount == channelCount_) return;
    channelCount_ = channelCount;
    smoothedSignal_.resize(std::size_t(channelCount), 0.0f);
    positiveEnvelope_.resize(std::size_t(channelCount), 0.0f);
    negativeEnvelope_.resize(std::size_t(channelCount), 0.0f);
}

void WaveShaper::Reset()
{
    std::fill(smoothedSignal_.begin(), smoothedSignal_.end(), 0.0f);
    std::fill(positiveEnvelope_.begin(), positiveEnvelope_.end(), 0.0f);
    std::fill(negativeEnvelope_.begin(), negativeEnvelope_.end(), 0.0f);
    upLevel_.store(0.0f, std::memory_order_relaxed);
    downLevel_.store(0.0f, std::memory_order_relaxed);
    upEnvelope_.store(0.0f, std::memory_order_relaxed);
    downEnvelope_.store(0.0f, std::memory_order_relaxed);
}

float WaveShaper::LookupRaw(const float* table, float value) const
{
    return LookupTable(table, tableSize_, value);
}

float WaveShaper::Lookup(const zel::Vector<float>& table, float value) const
{
    return LookupRaw(table.data(), value);
}

void WaveShaper::RaiseHeld(std::atomic<float>& level, float peak)
{
    float current = level.load(std::memory_order_relaxed);
    while (peak > current && !level.compare_exchange_weak(current, peak, std::memory_order_relaxed)) {
    }
}

void WaveShaper::Process(float** in, float** out, int frames, SilenceFlags inFlags, SilenceFlags& outFlags)
{
    Process(in, out, frames, channelCount_, inFlags, outFlags);
}

void WaveShaper::ProcessStatic(const float* in, float* out, std::size_t frames, float decay, float& upEnv,
                               float& downEnv, float& upPeak, float& downPeak) const
{
    // Written without branches on the sign: audio changes sign unpredictably. A follower only
    // grows with samples of its own sign, and a held level never falls below its follower, so
    // taking every sample's follower into the hold gives the same peaks.
    const float* tables[2] = {positiveTable_.data(), negativeTable_.data()};
    constexpr float kSigns[2] = {1.0f, -1.0f};
    const unsigned size = tableSize_;
    // Locals, so that the stores to out (which might alias the references) do not force
    // them through memory every sample.
    float upE = upEnv, downE = downEnv, upP = upPeak, downP = downPeak;
    for (std::size_t s = 0; s < frames; ++s) {
        upE = upE < 1e-12f ? 0.0f : upE * decay;
        downE = downE < 1e-12f ? 0.0f : downE * decay;
        const float x = in[s];
        const std::size_t side = x >= 0.0f ? 0 : 1;  // NaN takes the negative side and stays NaN
        const float m = -x;
        upE = x > upE ? x : upE;
        downE = m > downE ? m : downE;
        upP = upE > upP ? upE : upP;
        downP = downE > downP ? downE : downP;
        // |x| through the side's table; multiplying by -1 negates exactly.
        out[s] = LookupTable(tables[side], size, std::fabs(x)) * kSigns[side];
    }
    upEnv = upE;
    downEnv = downE;
    upPeak = upP;
    downPeak = downP;
}

void WaveShaper::ProcessSmoothed(const float* in, float* out, std::size_t frames, std::size_t channel, float k,
                                 float decay, float& upEnv, float& downEnv, float& upPeak, float& downPeak)
{
    float S = smoothedSignal_[channel];
    float P = positiveEnvelope_[channel];
    float N = negativeEnvelope_[channel];
    float upE = upEnv, downE = downEnv, upP = upPeak, downP = downPeak;
    const float* positive = positiveTable_.data();
    const float* negative = negativeTable_.data();
    const float limit = smoothedOutputLimit_;
    // The recursion runs frame by frame and leaves, for every frame, the values its gain is
    // computed from; the gains then follow a chunk at a time.
    constexpr std::size_t kChunk = 256;
    alignas(32) float sS[kChunk], sP[kChunk], sN[kChunk], sX[kChunk];
    for (std::size_t done = 0; done < frames; done += kChunk) {
        const std::size_t count = std::min(kChunk, frames - done);
        const float* x0 = in + done;
        for (std::size_t s = 0; s < count; ++s) {
            upE = upE < 1e-12f ? 0.0f : upE * decay;
            downE = downE < 1e-12f ? 0.0f : downE * decay;
            const float x = x0[s];
            const float floor = 0.1f * std::fabs(x);

            S = S + (x - S) * k;
            if (std::fabs(S) < 1e-12f) S = 0.0f;

            P = P + (std::max(x, 0.0f) - P) * k;
            if (P < floor) P = floor;
            P = ZeroBelow(P, 1e-12f);
            if (P > upE) upE = P;
            if (upE > upP) upP = upE;

            N = N + (std::min(x, 0.0f) - N) * k;
            if (N > -floor) N = -floor;
            if (N > -1e-12f) N = 0.0f;
            if (-N > downE) downE = -N;
            if (downE > downP) downP = downE;

            sS[s] = S;
            sP[s] = P;
            sN[s] = N;
            sX[s] = x;
            // A NaN or infinite sample gives a NaN result but must not poison the state for good.
            if (!std::isfinite(S + P + N)) S = P = N = 0.0f;
        }
        SmoothedGain(sS, sP, sN, sX, positive, negative, tableSize_, limit, count, out + done);
    }
    smoothedSignal_[channel] = S;
    positiveEnvelope_[channel] = P;
    negativeEnvelope_[channel] = N;
    upEnv = upE;
    downEnv = downE;
    upPeak = upP;
    downPeak = downP;
}

void WaveShaper::Process(float** in, float** out, int frames, int channels, SilenceFlags inFlags,
                         SilenceFlags& outFlags)
{
    const int count = std::min({channels, channelCount_, int(smoothedSignal_.size())});
    if (frames > 0 && count > 0 && in && out) {
        const auto n = std::size_t(frames);
        const float decay = levelDecay_.load(std::memory_order_relaxed);
        const float smoothing = timeSmoothing_.load(std::memory_order_relaxed);
        float k = 1.0f;
        if (smoothing != 0.0f) {
            const float t = smoothing * 0.001f;
            const float seconds = t * t;
            if (seconds > 0.0f) k = 1.0f - std::exp(-1.0f / (seconds * sampleRate_.load(std::memory_order_relaxed)));
            if (!std::isfinite(k)) k = 1.0f;
        }
        float upEnv = upEnvelope_.load(std::memory_order_relaxed);
        float downEnv = downEnvelope_.load(std::memory_order_relaxed);
        float upPeak = 0.0f, downPeak = 0.0f;
        for (int c = 0; c < count; ++c) {
            const auto channel = std::size_t(c);
            if (!out[c]) continue;
            if (inFlags.IsSet(channel) || !in[c]) {
                if (out[c] != in[c]) accelerate::Zero(n, out[c]);
                continue;
            }
            if (smoothing == 0.0f)
                ProcessStatic(in[c], out[c], n, decay, upEnv, downEnv, upPeak, downPeak);
            else
                ProcessSmoothed(in[c], out[c], n, channel, k, decay, upEnv, downEnv, upPeak, downPeak);
        }
        upEnvelope_.store(upEnv, std::memory_order_relaxed);
        downEnvelope_.store(downEnv, std::memory_order_relaxed);
        RaiseHeld(upLevel_, upPeak);
        RaiseHeld(downLevel_, downPeak);
    }
    outFlags = inFlags;
}

float WaveShaper::XtoDB(float x, float d, bool linear) const
{
    if (!linear) return (range_ - x) * d * inverseRange_;
    const float e = std::exp(d * kDBToLog);
    return ToDB((1.0f - e) * x * inverseRange_ + e);
}

float WaveShaper::YtoDB(float y, float d, bool linear) const
{
    if (!linear) return y * d * inverseRange_;
    const float e = std::exp(d * kDBToLog);
    return ToDB((e - 1.0f) * y * inverseRange_ + 1.0f);
}

float WaveShaper::ConvertXtoDB(float x, float d) const
{
    return XtoDB(x, d, GetLinearScale());
}

float WaveShaper::ConvertYtoDB(float y, float d) const
{
    return YtoDB(y, d, GetLinearScale());
}

float WaveShaper::ConvertDBtoX(float v, float d) const
{
    if (!GetLinearScale()) return range_ - range_ * v / d;
    const float e = std::exp(d * kDBToLog);
    return range_ * (std::exp(v * kDBToLog) - e) / (1.0f - e);
}

float WaveShaper::ConvertDBtoY(float v, float d) const
{
    if (!GetLinearScale()) return range_ * v / d;
    const float e = std::exp(d * kDBToLog);
    return range_ * (std::exp(v * kDBToLog) - 1.0f) / (e - 1.0f);
}

bool WaveShaper::ComputeTable(unsigned n, const float* points, zel::Vector<float>& table, float smoothingPercent,
                              float d) const
{
    return ComputeTable(n, points, table, smoothingPercent, d, GetLinearScale());
}

bool WaveShaper::ComputeTable(unsigned n, const float* points, zel::Vector<float>& table, float smoothingPercent,
                              float d, bool linear) const
{
    if (n < 2 || !points || table.size() < tableSize_ || !std::isfinite(d)) return false;
    // The render count below is only meaningful for a curve on the grid in rising x.
    for (unsigned i = 0; i < n; ++i) {
        const float x = points[2 * i], y = points[2 * i + 1];
        if (!(x >= 0.0f && x <= range_ && y >= 0.0f && y <= range_)) return false;
        if (i > 0 && !(x > points[2 * i - 2])) return false;
    }

    using Point = dsp::utility::Spline::Point;
    zel::Vector<Point> control(n);
    for (unsigned i = 0; i < n; ++i) control[i] = Point{points[2 * i], points[2 * i + 1]};
    dsp::utility::Spline spline;
    spline.SetControlPoints(control.data(), n);
    spline.SetSmoothing(smoothingPercent * 0.01f);

    const float spread = (points[2 * (n - 1)] - points[0]) * std::sqrt(float(n));
    const auto M = static_cast<std::size_t>(std::round(spread));
    if (M < 1) return false;
    zel::Vector<Point> rendered(M + 1);
    spline.Render(rendered.data(), unsigned(M));

    // Input and output amplitude of every rendered point.
    zel::Vector<float> A(M + 1), G(M + 1);
    for (std::size_t j = 0; j <= M; ++j) {
        A[j] = std::exp(XtoDB(rendered[j].x, d, linear) * kDBToLog);
        G[j] = std::exp(YtoDB(rendered[j].y, d, linear) * kDBToLog);
    }

    // One forward walk over the rendered points for all entries; below the first point and
    // above the last the nearest segment extends. An extension is held within the curve's own
    // output levels: a steep first segment (a jump near the bottom of the range) would
    // otherwise extend far below zero, and a table entry is an output magnitude, which the
    // time-smoothed gain then divides by a small envelope.
    const float highest = *std::max_element(G.begin(), G.end());
    const float step = 1.0f / float(tableSize_);
    std::size_t lo = 0;
    for (std::size_t i = 0; i < tableSize_; ++i) {
        const float u = float(i) * step;
        std::size_t j = lo;
        while (j < M && u >= A[j]) ++j;
        lo = j == 0 ? 0 : j - 1;
        std::size_t hi = lo + 1;
        while (hi < M) {
            const float dx = rendered[lo].x - rendered[hi].x, dy = rendered[lo].y - rendered[hi].y;
            if (dx * dx + dy * dy > 1e-6f) break;
            ++hi;  // coincident rendered points are skipped
        }
        const float aLo = A[lo], aHi = A[hi], gLo = G[lo], gHi = G[hi];
        const float entry = aLo != aHi ? gLo + (u - aLo) / (aHi - aLo) * (gHi - gLo) : gLo;
        table[i] = std::clamp(entry, 0.0f, highest);
    }
    table[0] = 0.0f;
    return true;
}

void WaveShaper::SetTables(const zel::Vector<float>& positive, float positiveSmoothing,
                           const zel::Vector<float>& negative, float negativeSmoothing)
{
    SetPositiveSmoothingPercent(positiveSmoothing);
    SetNegativeSmoothingPercent(negativeSmoothing);
    if (positive.size() > positiveTable_.size() || negative.size() > negativeTable_.size()) return;
    accelerate::Copy(positive.size(), positive.data(), positiveTable_.data());
    accelerate::Copy(negative.size(), negative.data(), negativeTable_.data());
    UpdateSmoothedOutputLimit();
}

void WaveShaper::SetUserControlPoints(const zel::Vector<float>& points)
{
    if (points.size() != userPoints_.size()) return;
    accelerate::Copy(points.size(), points.data(), userPoints_.data());
    for (float& v : userPoints_) {
        if (v > -1.0f && v < 0.0f) v = 0.0f;
        if (v > range_) v = range_;
    }
}

bool WaveShaper::CheckControlPoints(const float* points, unsigned& count) const
{
    count = 0;
    unsigned n = 0;
    while (n < maxPoints_ && points[2 * n] >= 0.0f) ++n;
    if (n < 2 || points[0] != 0.0f || points[2 * (n - 1)] != range_) return false;
    for (unsigned i = 0; i < n; ++i) {
        const float y = points[2 * i + 1];
        if (!(y >= 0.0f && y <= range_)) return false;
        if (i > 0 && !(points[2 * i] > points[2 * i - 2])) return false;
    }
    count = n;
    return true;
}

void WaveShaper::GetUserControlPoints(zel::Vector<float>& positive, zel::Vector<float>& negative) const
{
    const std::size_t half = 2 * std::size_t(maxPoints_);
    zel::Vector<float>* outputs[] = {&positive, &negative};
    for (std::size_t h = 0; h < 2; ++h) {
        const float* start = userPoints_.data() + h * half;
        unsigned n = 0;
        if (CheckControlPoints(start, n))
            outputs[h]->assign(start, start + 2 * std::size_t(n));
        else
            outputs[h]->clear();
    }
}

std::uint32_t WaveShaper::GetNumExtraParamBytes() const
{
    return std::uint32_t(userPoints_.size() * sizeof(float));
}

void WaveShaper::GetExtraParamBytes(unsigned count, std::uint8_t* out) const
{
    if (count != GetNumExtraParamBytes() || !out) return;
    std::memcpy(out, userPoints_.data(), count);
}

bool WaveShaper::GetControlPointsFromExtraParamBytes(unsigned count, const std::uint8_t* bytes,
                                                     zel::Vector<float>& positive, zel::Vector<float>& negative) const
{
    if (count != GetNumExtraParamBytes() || !bytes) return false;
    zel::Vector<float> all(userPoints_.size());
    std::memcpy(all.data(), bytes, count);
    const std::size_t half = 2 * std::size_t(maxPoints_);
    zel::Vector<float>* outputs[] = {&positive, &negative};
    for (std::size_t h = 0; h < 2; ++h) {
        const float* start = all.data() + h * half;
        unsigned n = 0;
        if (CheckControlPoints(start, n))
            outputs[h]->assign(start, start + 2 * std::size_t(n));
        else
            *outputs[h] = {0.0f, range_, range_, 0.0f};
    }
    return true;
}

void WaveShaper::GetLevels(float& up, float& down)
{
    up = GetUpLevel();
    down = GetDownLevel();
}

float WaveShaper::GetUpLevel()
{
    return upLevel_.exchange(upEnvelope_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

float WaveShaper::GetDownLevel()
{
    return downLevel_.exchange(downEnvelope_.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace zelaudiofilters::waveshaper
