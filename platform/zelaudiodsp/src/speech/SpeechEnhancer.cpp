#include "zelaudiodsp/speech/SpeechEnhancer.h"

#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <numbers>
#include <vector>

#include "zelaccelerate/fft.h"

namespace dsp::speech {
namespace {

constexpr std::size_t kUpsampling = 3;
constexpr std::size_t kFFTSize = 512;
constexpr std::size_t kHop = kFFTSize / 4;
constexpr std::size_t kBins = kFFTSize / 2 + 1;
constexpr std::size_t kOverlapFrames = kFFTSize / kHop - 1;  // frames that start before sample 0

// Noise estimation.
constexpr float kPeriodogramSmoothing = 0.7f;  // first-order smoothing over frames
constexpr float kFastSmoothing = 0.3f;         // lighter smoothing, whose minimum reaches into short pauses
constexpr float kFastMinimumCeiling = 6.0f;    // the noise is at most this times that minimum
constexpr std::size_t kAverageReach = 40;      // frames on each side for the noise average
constexpr float kSpeechFreeRatio = 4.0f;       // smoothed power below this times the minimum: no speech
constexpr float kMinimumBias = 2.0f;           // minimum-to-mean ratio where no frame is speech-free
constexpr float kLeastAbsence = 0.05f;         // a priori speech absence probability held in
constexpr float kMostAbsence = 0.95f;          // [kLeastAbsence, kMostAbsence]

// Gain.
constexpr float kDecisionDirectedWeight = 0.96f;
constexpr float kMinimumPrioriSNR = 0.0031622776f;  // -25 dB
constexpr float kMaximumPosterioriSNR = 1.0e4f;     // 40 dB
constexpr float kGainFloor = 0.1f;                  // -20 dB
constexpr float kSmoothingKeepsGainAbove = 0.5f;    // gains above this are clear speech: not smoothed
constexpr float kLowestSpeechFrequency = 60.0f;     // Hz; bins below it hold no speech: floor gain
constexpr auto kLowBins = static_cast<std::size_t>(kLowestSpeechFrequency * float(kFFTSize) / 16000.0f) + 1;  // 0, 31 Hz

// Samples in a row at or below kSilenceBelowPeak times the chunk's peak (-80 dB) from which on
// they are silence, not a zero crossing of a signal: exact digital silence, and the near
// silence a resampler's filter rings into before the material starts.
constexpr std::size_t kSilentRun = 16;
constexpr float kSilenceBelowPeak = 1.0e-4f;

// Input samples beyond this magnitude are held to it, so that no power overflows.
constexpr float kLargestSample = 1.0e10f;

struct SoxrDeleter {
    void operator()(soxr* s) const { soxr_delete(s); }
};

// Per-thread working memory: the transform, its window and buffers that grow to the largest
// chunk seen. Nothing in it carries over from one chunk to the next.
struct Workspace {
    accelerate::RealFFT fft{kFFTSize};
    std::vector<float> window = SqrtHann();
    std::vector<float> frame = std::vector<float>(kFFTSize);
    std::vector<std::complex<float>> spectrum = std::vector<std::complex<float>>(kBins);
    std::vector<float> padded, enhanced;
    std::vector<std::complex<float>> spectra;  // frames x bins
    std::vector<float> power, smoothed, noise, absence, gain;
    std::vector<float> minimum = std::vector<float>(kBins), fastMinimum = std::vector<float>(kBins);
    std::vector<float> fastSmoothed = std::vector<float>(kBins), previous = std::vector<float>(kBins);
    std::vector<unsigned char> valid;
    std::vector<std::uint32_t> silentBefore;
    std::vector<double> sumPower, sumCount;
    std::unique_ptr<soxr, SoxrDeleter> upsampler = CreateUpsampler();

    static std::vector<float> SqrtHann()
    {
        std::vector<float> w(kFFTSize);
        for (std::size_t i = 0; i < kFFTSize; ++i)
            w[i] = static_cast<float>(
                std::sqrt(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / double(kFFTSize))));
        return w;
    }

    static std::unique_ptr<soxr, SoxrDeleter> CreateUpsampler()
    {
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        soxr_t s = soxr_create(16000.0, 48000.0, 1, &error, &io, &quality, &runtime);
        if (error) {
            soxr_delete(s);
            s = nullptr;
        }
        return std::unique_ptr<soxr, SoxrDeleter>(s);
    }
};

// e^x for x in [-87, 88] (held there), relative error about 2e-7. Plain arithmetic and bit
// moves, so that loops over bins vectorise: x = n ln 2 + r, |r| <= ln 2 / 2, e^r by a
// minimax polynomial, 2^n built in the exponent field.
inline __attribute__((always_inline)) float VectorExp(float x)
{
    x = x < -87.0f ? -87.0f : (x > 88.0f ? 88.0f : x);
    constexpr float kRound = 12582912.0f;  // 1.5 * 2^23: adding it rounds to an integer
    const float n = (x * 1.44269504f + kRound) - kRound;
    const float r = (x - n * 0.693359375f) + n * 2.12194440e-4f;  // ln 2 in two parts
    float q = 1.9875691500e-4f;
    q = q * r + 1.3981999507e-3f;
    q = q * r + 8.3334519073e-3f;
    q = q * r + 4.1665795894e-2f;
    q = q * r + 1.6666665459e-1f;
    q = q * r + 5.0000001201e-1f;
    const float er = q * r * r + r + 1.0f;
    const auto exponent = static_cast<std::uint32_t>(static_cast<std::int32_t>(n) + 127) << 23;
    return er * std::bit_cast<float>(exponent);
}

// exp(E1(v) / 2) for v > 0, without a logarithm: on (0, 1], E1(v) = -ln v + s(v) with the
// series fit s (absolute error below 2e-7), so exp(E1 / 2) = exp(s / 2) / sqrt(v); beyond 1,
// E1(v) = R(v) / (v e^v) with the rational fit R (relative error below 5e-5).
inline __attribute__((always_inline)) float HalfExpIntegralExp(float v)
{
    const bool small = v <= 1.0f;
    const float s = -0.57721566f +
                    v * (0.99999193f + v * (-0.24991055f + v * (0.05519968f + v * (-0.00976004f + v * 0.00107857f))));
    const float u = v > 80.0f ? 80.0f : v;
    const float num = 0.2677737343f + u * (8.6347608925f + u * (18.0590169730f + u * (8.5733287401f + u)));
    const float den = 3.9584969228f + u * (21.0996530827f + u * (25.6329561486f + u * (9.5733223454f + u)));
    const float large = num / (den * u * VectorExp(u));
    const float e = VectorExp(0.5f * (small ? s : large));
    return small ? e / std::sqrt(v) : e;
}

// The log-spectral-amplitude gain, as the public function documents it.
inline __attribute__((always_inline)) float LsaGain(float xi, float gamma)
{
    const float ratio = xi / (1.0f + xi);
    const float v = ratio * gamma;
    const float g = ratio * HalfExpIntegralExp(v < 1.0e-12f ? 1.0e-12f : v);
    return g < 1.0f ? g : 1.0f;
}

Workspace& ThreadWorkspace()
{
    thread_local Workspace workspace;
    return workspace;
}

// Converts frames samples at 16 kHz into exactly 3 * frames samples at 48 kHz, time-aligned:
// soxr removes its filter delay from the output, and the flush at the end brings out the rest.
void Upsample(soxr_t s, const float* in, std::size_t frames, float* out)
{
    const std::size_t length = kUpsampling * frames;
    std::size_t written = 0;
    if (s) {
        soxr_clear(s);
        std::size_t used = 0;
        std::size_t done = 0;
        if (!soxr_process(s, in, frames, &used, out, length, &done)) {
            written = done;
            while (written < length) {
                done = 0;
                if (soxr_process(s, nullptr, 0, nullptr, out + written, length - written, &done) || done == 0) break;
                written += done;
            }
        }
    }
    std::fill(out + written, out + length, 0.0f);
}

// 3-tap smoothing (1/4, 1/2, 1/4) of count values, the ends mirrored.
void SmoothThree(const float* in, float* out, std::size_t count)
{
    if (count < 2) {
        if (count) out[0] = in[0];
        return;
    }
    out[0] = 0.5f * (in[0] + in[1]);
    for (std::size_t k = 1; k + 1 < count; ++k) out[k] = 0.25f * (in[k - 1] + in[k + 1]) + 0.5f * in[k];
    out[count - 1] = 0.5f * (in[count - 2] + in[count - 1]);
}

// Frame l covers padded samples [l * hop, l * hop + size), that is input samples from
// (l - kOverlapFrames) * hop. A frame counts for the noise estimate only when it holds no run
// of kSilentRun or more silent samples: digital silence (the zeros a reader supplies before
// and after the material, or an edit) or the near silence around it would otherwise pull the
// minimum down to nothing and hide the noise around it.
void Analyse(Workspace& w, const float* in, std::size_t frames, std::size_t frameCount)
{
    const std::size_t lead = kOverlapFrames * kHop;
    const std::size_t length = (frameCount - 1) * kHop + kFFTSize;
    w.padded.assign(length, 0.0f);
    float peak = 0.0f;
    for (std::size_t i = 0; i < frames; ++i) {
        const float v = in[i];
        const float x = std::isfinite(v) ? std::clamp(v, -kLargestSample, kLargestSample) : 0.0f;
        w.padded[lead + i] = x;
        peak = std::max(peak, std::abs(x));
    }
    const float silence = peak * kSilenceBelowPeak;
    // silentBefore[i]: how many of the first i padded samples lie in long silent runs.
    w.silentBefore.assign(length + 1, 0);
    for (std::size_t i = 0; i < length;) {
        std::size_t end = i;
        while (end < length && std::abs(w.padded[end]) <= silence) ++end;
        const std::uint32_t silent = end - i >= kSilentRun ? 1 : 0;
        for (; i < end; ++i) w.silentBefore[i + 1] = w.silentBefore[i] + silent;
        if (i < length) {
            w.silentBefore[i + 1] = w.silentBefore[i];
            ++i;
        }
    }
    w.spectra.resize(frameCount * kBins);
    w.power.resize(frameCount * kBins);
    w.valid.assign(frameCount, 0);
    for (std::size_t l = 0; l < frameCount; ++l) {
        const float* x = w.padded.data() + l * kHop;
        for (std::size_t i = 0; i < kFFTSize; ++i) w.frame[i] = x[i] * w.window[i];
        std::complex<float>* X = w.spectra.data() + l * kBins;
        w.fft.Forward(w.frame.data(), X);
        float* p = w.power.data() + l * kBins;
        for (std::size_t k = 0; k < kBins; ++k) p[k] = std::norm(X[k]);
        const std::size_t start = l * kHop;
        w.valid[l] = w.silentBefore[start + kFFTSize] == w.silentBefore[start];
    }
}

// Noise power per frame and bin from the speech-free frames around it, and the a priori
// probability that a cell holds no speech: the share of speech-free frames around it.
// The minima are taken over the whole chunk (about a second, the usual window of minimum
// statistics): over shorter windows a stretch of continuous speech has only speech to offer.
// Where the chunk has no pause, its quietest frames are still weak speech: the minimum of a
// lightly smoothed periodogram, which reaches down into the short gaps between words, bounds
// the estimate from above so that it is not raised to the level of that speech.
void EstimateNoise(Workspace& w, std::size_t frameCount)
{
    const std::size_t cells = frameCount * kBins;
    w.smoothed.resize(cells);
    w.noise.resize(cells);
    w.absence.resize(cells);
    // Periodogram smoothed over frequency, then over the valid frames.
    std::vector<float>& s = w.smoothed;
    for (std::size_t l = 0; l < frameCount; ++l) SmoothThree(&w.power[l * kBins], &s[l * kBins], kBins);
    // Both minima over the valid frames; the lightly smoothed periodogram is kept for the
    // current frame only.
    const float infinity = std::numeric_limits<float>::infinity();
    std::fill(w.minimum.begin(), w.minimum.end(), infinity);
    std::fill(w.fastMinimum.begin(), w.fastMinimum.end(), infinity);
    float* fast = w.fastSmoothed.data();
    bool started = false;
    for (std::size_t l = 0; l < frameCount; ++l) {
        if (!w.valid[l]) continue;
        float* current = &s[l * kBins];
        if (started) {
            const float* previous = &s[(l - 1) * kBins];
            for (std::size_t k = 0; k < kBins; ++k) {
                fast[k] = kFastSmoothing * fast[k] + (1.0f - kFastSmoothing) * current[k];
                current[k] = kPeriodogramSmoothing * previous[k] + (1.0f - kPeriodogramSmoothing) * current[k];
            }
        } else {
            std::copy(current, current + kBins, fast);
        }
        started = true;
        for (std::size_t k = 0; k < kBins; ++k) {
            w.minimum[k] = std::min(w.minimum[k], current[k]);
            w.fastMinimum[k] = std::min(w.fastMinimum[k], fast[k]);
        }
    }
    // Speech-free frames (smoothed power close to the minimum) and their running average:
    // prefix sums over frames of the frequency-smoothed power and of the frame count, per bin.
    w.sumPower.assign((frameCount + 1) * kBins, 0.0);
    w.sumCount.assign((frameCount + 1) * kBins, 0.0);
    const float* m = w.minimum.data();
    for (std::size_t l = 0; l < frameCount; ++l) {
        const float* v = &s[l * kBins];
        const double* p0 = &w.sumPower[l * kBins];
        const double* c0 = &w.sumCount[l * kBins];
        double* p1 = &w.sumPower[(l + 1) * kBins];
        double* c1 = &w.sumCount[(l + 1) * kBins];
        SmoothThree(&w.power[l * kBins], w.frame.data(), kBins);  // frame: scratch of >= kBins values
        for (std::size_t k = 0; k < kBins; ++k) {
            const bool free = w.valid[l] && v[k] <= kSpeechFreeRatio * m[k];
            p1[k] = p0[k] + (free ? double(w.frame[k]) : 0.0);
            c1[k] = c0[k] + (free ? 1.0 : 0.0);
        }
    }
    for (std::size_t l = 0; l < frameCount; ++l) {
        const std::size_t from = l >= kAverageReach ? l - kAverageReach : 0;
        const std::size_t to = std::min(frameCount, l + kAverageReach + 1);
        float* n = &w.noise[l * kBins];
        float* q = &w.absence[l * kBins];
        for (std::size_t k = 0; k < kBins; ++k) {
            const double count = w.sumCount[to * kBins + k] - w.sumCount[from * kBins + k];
            q[k] = std::clamp(static_cast<float>(count / double(to - from)), kLeastAbsence, kMostAbsence);
            if (count >= 1.0) {
                const auto average = static_cast<float>((w.sumPower[to * kBins + k] - w.sumPower[from * kBins + k]) / count);
                n[k] = std::min(average, kFastMinimumCeiling * w.fastMinimum[k]);
            } else {
                n[k] = std::isfinite(m[k]) ? kMinimumBias * m[k] : 0.0f;
            }
        }
    }
}

// One frame of gains from its power p, noise n and a priori speech absence probability q;
// previous holds per bin the last frame's amplitude estimate squared over its noise power
// (negative: none). The gain is the expectation over speech presence: the conditional
// probability of presence p1 = 1 / (1 + q / (1 - q) (1 + xi) e^-v) weights the
// log-spectral-amplitude gain against the floor, so that cells whose a posteriori SNR shows
// speech keep the full gain and noise-only cells go down towards the floor. Selections, not
// branches, so that the loop runs in vector lanes. A bin without a noise estimate passes
// unchanged, and the next frame starts its recursion afresh.
inline __attribute__((always_inline)) void GainRowBody(const float* p, const float* n, const float* q, float* previous,
                                                       float* g)
{
    for (std::size_t k = 0; k < kBins; ++k) {
        const bool noisy = n[k] > 0.0f;
        float gamma = p[k] / (noisy ? n[k] : 1.0f);
        gamma = gamma < kMaximumPosterioriSNR ? gamma : kMaximumPosterioriSNR;
        const float ml = gamma > 1.0f ? gamma - 1.0f : 0.0f;
        float xi = previous[k] < 0.0f ? ml : kDecisionDirectedWeight * previous[k] + (1.0f - kDecisionDirectedWeight) * ml;
        xi = xi > kMinimumPrioriSNR ? xi : kMinimumPrioriSNR;
        const float first = LsaGain(xi, gamma);
        float refined = first * first * gamma;
        refined = refined > kMinimumPrioriSNR ? refined : kMinimumPrioriSNR;
        const float gl = LsaGain(refined, gamma);
        previous[k] = noisy ? gl * gl * gamma : -1.0f;
        const float absenceOdds = q[k] / (1.0f - q[k]) * (1.0f + refined) * VectorExp(-refined / (1.0f + refined) * gamma);
        const float presence = 1.0f / (1.0f + absenceOdds);
        g[k] = noisy ? presence * gl + (1.0f - presence) * kGainFloor : 1.0f;
    }
    for (std::size_t k = 0; k < kLowBins; ++k)
        if (n[k] > 0.0f) g[k] = kGainFloor;
}

// The gain rows are most of the work: they are also built for AVX2 and chosen at run time.
// Each lane does the same IEEE operations in either build (no contraction), so the results
// are identical.
void GainRowDefault(const float* p, const float* n, const float* q, float* previous, float* g)
{
    GainRowBody(p, n, q, previous, g);
}
__attribute__((target("avx2"))) void GainRowAvx2(const float* p, const float* n, const float* q, float* previous, float* g)
{
    GainRowBody(p, n, q, previous, g);
}
bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// Gain per frame and bin: decision-directed a priori SNR, refined by a second step with the
// current frame's own gain (which takes out the one-frame lag of the decision-directed
// estimate at speech onsets), log-spectral-amplitude estimate weighted by the probability of
// speech presence, smoothed over bins and frames where it is low, held above the floor.
void ComputeGain(Workspace& w, std::size_t frameCount)
{
    w.gain.resize(frameCount * kBins);
    float* previous = w.previous.data();
    std::fill(previous, previous + kBins, -1.0f);
    const bool avx2 = HasAvx2();
    for (std::size_t l = 0; l < frameCount; ++l) {
        const float* p = &w.power[l * kBins];
        const float* n = &w.noise[l * kBins];
        float* g = &w.gain[l * kBins];
        if (avx2)
            GainRowAvx2(p, n, &w.absence[l * kBins], previous, g);
        else
            GainRowDefault(p, n, &w.absence[l * kBins], previous, g);
    }
    // Smoothing against isolated peaks of gain (musical noise): over bins, then over frames;
    // high gains, where speech clearly dominates, are kept as they are.
    std::vector<float>& scratch = w.smoothed;
    for (std::size_t l = 0; l < frameCount; ++l) SmoothThree(&w.gain[l * kBins], &scratch[l * kBins], kBins);
    for (std::size_t l = 0; l < frameCount; ++l) {
        const float* before = &scratch[(l > 0 ? l - 1 : l) * kBins];
        const float* here = &scratch[l * kBins];
        const float* after = &scratch[(l + 1 < frameCount ? l + 1 : l) * kBins];
        float* g = &w.gain[l * kBins];
        for (std::size_t k = 0; k < kBins; ++k) {
            const float smooth = 0.25f * (before[k] + after[k]) + 0.5f * here[k];
            g[k] = std::max(g[k] > kSmoothingKeepsGainAbove ? std::max(g[k], smooth) : smooth, kGainFloor);
        }
    }
}

// Applies the gains and adds the frames back up; the windows' overlap sums to 2 at a
// quarter-frame hop, and the inverse transform carries the 1 / N.
void Synthesise(Workspace& w, std::size_t frames, std::size_t frameCount)
{
    const std::size_t lead = kOverlapFrames * kHop;
    std::vector<float>& y = w.padded;
    std::fill(y.begin(), y.end(), 0.0f);
    for (std::size_t l = 0; l < frameCount; ++l) {
        const std::complex<float>* X = &w.spectra[l * kBins];
        const float* g = &w.gain[l * kBins];
        for (std::size_t k = 0; k < kBins; ++k) w.spectrum[k] = X[k] * g[k];
        w.fft.Inverse(w.spectrum.data(), w.frame.data());
        float* o = y.data() + l * kHop;
        for (std::size_t i = 0; i < kFFTSize; ++i) o[i] += 0.5f * w.frame[i] * w.window[i];
    }
    w.enhanced.assign(y.begin() + static_cast<std::ptrdiff_t>(lead),
                      y.begin() + static_cast<std::ptrdiff_t>(lead + frames));
}

}  // namespace

float ExponentialIntegralE1(float x)
{
    if (!(x > 0.0f)) return std::numeric_limits<float>::infinity();
    if (x <= 1.0f) {
        // Series fit on (0, 1], absolute error below 2e-7.
        return -std::log(x) - 0.57721566f +
               x * (0.99999193f + x * (-0.24991055f + x * (0.05519968f + x * (-0.00976004f + x * 0.00107857f))));
    }
    if (x > 80.0f) return 0.0f;
    // Rational fit of x e^x E1(x) on [1, inf), relative error below 5e-5.
    const float num = 0.2677737343f + x * (8.6347608925f + x * (18.0590169730f + x * (8.5733287401f + x)));
    const float den = 3.9584969228f + x * (21.0996530827f + x * (25.6329561486f + x * (9.5733223454f + x)));
    return num / (den * x * std::exp(x));
}

float LogSpectralAmplitudeGain(float xi, float gamma)
{
    if (!(xi > 0.0f) || !(gamma > 0.0f)) return 0.0f;
    return LsaGain(xi, std::min(gamma, kMaximumPosterioriSNR));
}

void EnhanceSpeechChunk(const float* in, std::size_t frames, float* out)
{
    if (frames == 0 || !in || !out) return;
    Workspace& w = ThreadWorkspace();
    const std::size_t frameCount = (frames + kHop - 1) / kHop + kOverlapFrames;
    Analyse(w, in, frames, frameCount);
    EstimateNoise(w, frameCount);
    ComputeGain(w, frameCount);
    Synthesise(w, frames, frameCount);
    Upsample(w.upsampler.get(), w.enhanced.data(), frames, out);
}

}  // namespace dsp::speech
