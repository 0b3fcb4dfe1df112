#include "zelaudiodsp/dynamics/DynamicsBand.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace dsp::dynamics {
namespace {

constexpr double kRmsTimeMs = 10.0;
constexpr double kMaxBoostDB = 30.0;
constexpr double kAmplitudeToDB = 8.6858896380650366;  // 20 / ln 10
constexpr double kPowerToDB = 4.3429448190325183;      // 10 / ln 10
constexpr double kDBToLog = 0.11512925464970229;       // ln 10 / 20

// One-pole smoothing coefficient for a time constant in ms (0 or invalid: immediate).
double Coefficient(double ms, double rate)
{
    if (!(ms > 0.0) || !std::isfinite(ms)) return 0.0;
    return std::exp(-1000.0 / (ms * rate));
}

double Finite(float v, double fallback)
{
    return std::isfinite(v) ? static_cast<double>(v) : fallback;
}

// Gain (dB) of one stage at a level: above the threshold for compressor and limiter.
double CompressorGain(double level, double threshold, double ratio)
{
    if (level <= threshold || !(ratio > 1.0)) return 0.0;
    return (level - threshold) * (1.0 / ratio - 1.0);
}

double GateGain(double level, double threshold, double ratio)
{
    if (level >= threshold || !(ratio > 0.0) || ratio == 1.0) return 0.0;
    const double g = (threshold - level) * (1.0 - ratio);  // ratio > 1 cuts, < 1 lifts
    return std::clamp(g, -240.0, kMaxBoostDB);
}

struct Times {
    double gateA, gateR, compA, compR, limA, limR;
};

double Smooth(double current, double target, double attack, double release, bool attackWhenFalling)
{
    const bool attacking = attackWhenFalling ? target < current : target > current;
    const double a = attacking ? attack : release;
    return target + a * (current - target);
}

// Frames whose gains are computed before they are applied together.
constexpr std::size_t kChunk = 128;

typedef double Double4 __attribute__((vector_size(32)));
typedef long long Int4 __attribute__((vector_size(32)));

// y = exp(y) in four lanes, within one unit in the last place of the double result (y = k ln 2 + r
// with |r| <= ln 2 / 2, a degree-13 Taylor polynomial for exp(r), then 2^k from the exponent
// bits). y is held in [-708, 709] so that 2^k stays a normal number: below, the result is
// under the smallest float, above, it is over the largest, so that the float it is rounded to
// is the same as from the exact value. A NaN stays a NaN.
inline __attribute__((always_inline)) void Exp4(Double4& y)
{
    const Double4 lowest = {-708.0, -708.0, -708.0, -708.0}, highest = {709.0, 709.0, 709.0, 709.0};
    y = y < lowest ? lowest : y;
    y = y > highest ? highest : y;
    constexpr double kShifter = 0x1.8p52;  // adding it rounds to an integer kept in the low bits
    const Double4 t = y * 1.4426950408889634 + kShifter;
    const Double4 k = t - kShifter;
    const Double4 r = (y - k * 6.93147180369123816490e-01) - k * 1.90821492927058770002e-10;
    Double4 q = r * (1.0 / 6227020800.0) + 1.0 / 479001600.0;
    q = q * r + 1.0 / 39916800.0;
    q = q * r + 1.0 / 3628800.0;
    q = q * r + 1.0 / 362880.0;
    q = q * r + 1.0 / 40320.0;
    q = q * r + 1.0 / 5040.0;
    q = q * r + 1.0 / 720.0;
    q = q * r + 1.0 / 120.0;
    q = q * r + 1.0 / 24.0;
    q = q * r + 1.0 / 6.0;
    q = q * r + 0.5;
    const Double4 e = 1.0 + (r + (r * r) * q);
    const Double4 shifter = {kShifter, kShifter, kShifter, kShifter};
    Int4 bits, base;
    std::memcpy(&bits, &t, sizeof t);
    std::memcpy(&base, &shifter, sizeof shifter);
    const Int4 exponent = (bits - base + 1023) << 52;
    Double4 scale;
    std::memcpy(&scale, &exponent, sizeof scale);
    y = e * scale;
}

// factor[i] = exp((g[i] + makeup) ln 10 / 20) rounded to float: the linear gain of a dB gain.
// Every lane computes alike, so the frames left over after the groups of four give the same.
inline __attribute__((always_inline)) void GainFactorsBody(const double* g, double makeup, std::size_t n,
                                                           float* factor)
{
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        Double4 v;
        std::memcpy(&v, g + i, sizeof v);
        v = (v + makeup) * kDBToLog;
        Exp4(v);
        for (std::size_t j = 0; j < 4; ++j) factor[i + j] = static_cast<float>(v[j]);
    }
    if (i < n) {
        Double4 v = {};
        for (std::size_t j = 0; i + j < n; ++j) v[j] = g[i + j];
        v = (v + makeup) * kDBToLog;
        Exp4(v);
        for (std::size_t j = 0; i + j < n; ++j) factor[i + j] = static_cast<float>(v[j]);
    }
}

void GainFactorsDefault(const double* g, double makeup, std::size_t n, float* factor)
{
    GainFactorsBody(g, makeup, n, factor);
}
__attribute__((target("avx2"))) void GainFactorsAvx2(const double* g, double makeup, std::size_t n, float* factor)
{
    GainFactorsBody(g, makeup, n, factor);
}

void GainFactors(const double* g, double makeup, std::size_t n, float* factor)
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        GainFactorsAvx2(g, makeup, n, factor);
    else
        GainFactorsDefault(g, makeup, n, factor);
}

}  // namespace

DynamicsBand::DynamicsBand(float sampleRate, const zelmediatypes::AudioChannelLayout& layout, unsigned /*maxBlockSize*/)
    : sampleRate_(sampleRate > 0.0f && std::isfinite(sampleRate) ? sampleRate : 44100.0f)
{
    SetAudioChannelLayout(layout);
}

void DynamicsBand::SetSampleRate(float rate)
{
    if (rate > 0.0f && std::isfinite(rate)) sampleRate_ = rate;
}

void DynamicsBand::SetAudioChannelLayout(const zelmediatypes::AudioChannelLayout& layout)
{
    channels_ = layout.size();
    state_.assign(channels_, Channel());
    linked_ = Channel();
}

void DynamicsBand::Reset()
{
    std::fill(state_.begin(), state_.end(), Channel());
    linked_ = Channel();
    minGain_ = 0.0f;
}

float DynamicsBand::StaticGain(float levelDB) const
{
    const double l = levelDB;
    return static_cast<float>(GateGain(l, Finite(GetGateThreshold(), -120.0), Finite(GetGateRatio(), 1.0)) +
                              CompressorGain(l, Finite(GetCompThreshold(), 0.0), Finite(GetCompRatio(), 1.0)) +
                              CompressorGain(l, Finite(GetLimThreshold(), 0.0), Finite(GetLimRatio(), 1.0)));
}

void DynamicsBand::Process(unsigned frames, const float* const* in, float* const* out,
                           zel::utility::Flags<std::uint64_t> silence)
{
    if (!frames || !in || !out) return;
    const double rate = sampleRate_;
    const double gateT = Finite(GetGateThreshold(), -120.0), gateR = Finite(GetGateRatio(), 1.0);
    const double compT = Finite(GetCompThreshold(), 0.0), compR = Finite(GetCompRatio(), 1.0);
    const double limT = Finite(GetLimThreshold(), 0.0), limR = Finite(GetLimRatio(), 1.0);
    const Times t{Coefficient(GetGateAttack(), rate), Coefficient(GetGateRelease(), rate),
                  Coefficient(GetCompAttack(), rate), Coefficient(GetCompRelease(), rate),
                  Coefficient(GetLimAttack(), rate),  Coefficient(GetLimRelease(), rate)};
    const double gateRelMs = Finite(GetGateRelease(), 0.0), compRelMs = Finite(GetCompRelease(), 0.0),
                 limRelMs = Finite(GetLimRelease(), 0.0);
    const bool rms = GetRMSDetection(), smoothing = GetAutoSmoothing(), link = GetLinkChannels() && channels_ > 1;
    const double rmsCoef = Coefficient(kRmsTimeMs, rate);
    double makeup = Finite(GetOutputGain(), 0.0);
    if (GetAutoMakeupGain()) makeup -= 0.5 * (CompressorGain(0.0, compT, compR) + CompressorGain(0.0, limT, limR));

    // A stage whose ratio makes it inert aims at 0 dB; once its gain is 0 it stays there, so
    // it is skipped. Without a gate, an amplitude below every acting threshold (less a
    // margin far above the logarithm's error) gives 0 dB targets without the logarithm.
    const bool gateOn = gateR > 0.0 && gateR != 1.0, compOn = compR > 1.0, limOn = limR > 1.0;
    double quiet = 0.0;
    if (!rms && !gateOn && (compOn || limOn)) {
        const double threshold = compOn && limOn ? std::min(compT, limT) : compOn ? compT : limT;
        quiet = std::exp(threshold / kAmplitudeToDB) * (1.0 - 1e-6);
    }

    // One detector step: level in, stage gains updated, total dynamics gain (dB) out.
    auto step = [&](Channel& s, double x) __attribute__((always_inline)) {
        const double ax = std::fabs(x);
        s.detector = rms ? ax * ax + rmsCoef * (s.detector - ax * ax) : ax;
        const bool acting = (gateOn || compOn || limOn) && !(ax + 1e-12 < quiet);
        const double level =
            !acting ? 0.0 : rms ? kPowerToDB * std::log(s.detector + 1e-24) : kAmplitudeToDB * std::log(ax + 1e-12);
        const bool gate = gateOn || s.gate != 0.0, comp = compOn || s.comp != 0.0, lim = limOn || s.lim != 0.0;
        double gateRel = t.gateR, compRel = t.compR, limRel = t.limR;
        if (smoothing) {
            const double reduction = -(s.gate + s.comp + s.lim);
            const double stretch = 1.0 + std::max(0.0, reduction) / 6.0;
            if (gate) gateRel = Coefficient(gateRelMs * stretch, rate);
            if (comp) compRel = Coefficient(compRelMs * stretch, rate);
            if (lim) limRel = Coefficient(limRelMs * stretch, rate);
        }
        s.gate = gate ? Smooth(s.gate, gateOn && acting ? GateGain(level, gateT, gateR) : 0.0, t.gateA, gateRel, false)
                      : 0.0;
        s.comp = comp ? Smooth(s.comp, compOn && acting ? CompressorGain(level, compT, compR) : 0.0, t.compA, compRel,
                               true)
                      : 0.0;
        s.lim = lim ? Smooth(s.lim, limOn && acting ? CompressorGain(level, limT, limR) : 0.0, t.limA, limRel, true)
                    : 0.0;
        return s.gate + s.comp + s.lim;
    };

    float minGain = minGain_;
    // The detector runs frame by frame into a chunk of gains (dB); their exponentials are then
    // taken together and applied.
    double gains[2][kChunk];
    float factors[2][kChunk];
    const auto applyTwo = [&](std::size_t i0, std::size_t m) {
        GainFactors(gains[0], makeup, m, factors[0]);
        GainFactors(gains[1], makeup, m, factors[1]);
        for (std::size_t c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < m; ++i) out[c][i0 + i] = in[c][i0 + i] * factors[c][i];
    };
    if (link) {
        for (unsigned i0 = 0; i0 < frames; i0 += kChunk) {
            const std::size_t m = std::min<std::size_t>(kChunk, frames - i0);
            for (std::size_t i = 0; i < m; ++i) {
                double loudest = 0.0;
                for (std::size_t c = 0; c < channels_; ++c)
                    if (!silence.IsSet(c)) {
                        const float ax = std::fabs(in[c][i0 + i]);
                        state_[c].peak = std::max(state_[c].peak, ax);
                        loudest = std::max(loudest, double(ax));
                    }
                const double g = step(linked_, loudest);
                minGain = std::min(minGain, static_cast<float>(g));
                gains[0][i] = g;
            }
            GainFactors(gains[0], makeup, m, factors[0]);
            for (std::size_t c = 0; c < channels_; ++c)
                if (!silence.IsSet(c))
                    for (std::size_t i = 0; i < m; ++i) out[c][i0 + i] = in[c][i0 + i] * factors[0][i];
        }
    } else if (channels_ == 2 && !silence.IsSet(0) && !silence.IsSet(1) && !rms && !smoothing && compOn && !gateOn &&
               !limOn && state_[0].gate == 0.0 && state_[0].lim == 0.0 && state_[1].gate == 0.0 &&
               state_[1].lim == 0.0) {
        // The compressor alone on two channels: the general step with the inert gate and
        // limiter (both at 0 dB) left out.
        Channel& l = state_[0];
        Channel& r = state_[1];
        l.gate = l.lim = r.gate = r.lim = 0.0;
        // The two channels' recursions in the two lanes of one vector, each lane as alone.
        typedef double Double2 __attribute__((vector_size(16)));
        const Double2 attack = {t.compA, t.compA}, release = {t.compR, t.compR};
        Double2 comp = {l.comp, r.comp};
        float ax = 0.0f, ay = 0.0f;
        for (unsigned i0 = 0; i0 < frames; i0 += kChunk) {
            const std::size_t m = std::min<std::size_t>(kChunk, frames - i0);
            for (std::size_t i = 0; i < m; ++i) {
                ax = std::fabs(in[0][i0 + i]);
                ay = std::fabs(in[1][i0 + i]);
                l.peak = std::max(l.peak, ax);
                r.peak = std::max(r.peak, ay);
                const Double2 level = {ax, ay};
                const auto loud = ~(level + 1e-12 < quiet);  // a NaN level counts as loud
                Double2 target = {0.0, 0.0};
                if (loud[0] | loud[1]) {
                    if (loud[0]) target[0] = CompressorGain(kAmplitudeToDB * std::log(level[0] + 1e-12), compT, compR);
                    if (loud[1]) target[1] = CompressorGain(kAmplitudeToDB * std::log(level[1] + 1e-12), compT, compR);
                }
                // The step by the sign of the difference, both products formed: the same as
                // choosing by target < comp (a difference flushed to zero gives the target
                // either way), with no compare before the multiplication.
                const Double2 d = comp - target, up = attack * d, down = release * d;
                comp = target + (d > 0.0 ? up : down);
                const Double2 g = 0.0 + comp + 0.0;
                minGain = std::min(minGain, static_cast<float>(g[0]));
                minGain = std::min(minGain, static_cast<float>(g[1]));
                gains[0][i] = g[0];
                gains[1][i] = g[1];
            }
            applyTwo(i0, m);
        }
        l.comp = comp[0];
        r.comp = comp[1];
        l.detector = ax;
        r.detector = ay;
    } else if (channels_ == 2 && !silence.IsSet(0) && !silence.IsSet(1)) {
        // Two channels side by side: their detector recursions overlap.
        Channel& l = state_[0];
        Channel& r = state_[1];
        for (unsigned i0 = 0; i0 < frames; i0 += kChunk) {
            const std::size_t m = std::min<std::size_t>(kChunk, frames - i0);
            for (std::size_t i = 0; i < m; ++i) {
                const float x = in[0][i0 + i], y = in[1][i0 + i];
                l.peak = std::max(l.peak, std::fabs(x));
                r.peak = std::max(r.peak, std::fabs(y));
                const double g = step(l, x), h = step(r, y);
                minGain = std::min(minGain, static_cast<float>(g));
                minGain = std::min(minGain, static_cast<float>(h));
                gains[0][i] = g;
                gains[1][i] = h;
            }
            applyTwo(i0, m);
        }
    } else {
        for (std::size_t c = 0; c < channels_; ++c) {
            if (silence.IsSet(c)) continue;
            Channel& s = state_[c];
            for (unsigned i0 = 0; i0 < frames; i0 += kChunk) {
                const std::size_t m = std::min<std::size_t>(kChunk, frames - i0);
                for (std::size_t i = 0; i < m; ++i) {
                    const float x = in[c][i0 + i];
                    s.peak = std::max(s.peak, std::fabs(x));
                    const double g = step(s, x);
                    minGain = std::min(minGain, static_cast<float>(g));
                    gains[0][i] = g;
                }
                GainFactors(gains[0], makeup, m, factors[0]);
                for (std::size_t i = 0; i < m; ++i) out[c][i0 + i] = in[c][i0 + i] * factors[0][i];
            }
        }
    }
    for (std::size_t c = 0; c < channels_; ++c)
        if (silence.IsSet(c) && in[c] != out[c]) std::memmove(out[c], in[c], frames * sizeof(float));
    // A NaN or an infinity in the input would hold the detector and the stage gains at NaN for
    // good: a detector that is no longer finite restarts from rest.
    const auto restart = [](Channel& s) {
        if (!std::isfinite(s.detector + s.gate + s.comp + s.lim)) s.detector = s.gate = s.comp = s.lim = 0.0;
    };
    for (Channel& s : state_) restart(s);
    restart(linked_);
    minGain_ = std::isfinite(minGain) ? minGain : 0.0f;
}

float DynamicsBand::GetGainReduction()
{
    const float g = minGain_;
    minGain_ = 0.0f;
    return g;
}

void DynamicsBand::GetLevels(std::vector<float>& levels)
{
    const std::size_t n = std::min(levels.size(), channels_);
    for (std::size_t c = 0; c < n; ++c) {
        levels[c] = state_[c].peak;
        state_[c].peak = 0.0f;
    }
}

}  // namespace dsp::dynamics
