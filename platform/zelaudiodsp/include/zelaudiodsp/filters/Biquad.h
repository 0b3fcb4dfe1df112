#pragma once
// Second-order sections shared by the DSP processors: coefficient design after the
// well-known audio-EQ cookbook formulas (computed in double), and a transposed direct form II
// section with double state, so that low cutoffs stay precise and the result matches
// reference implementations that run in double.
#include <cmath>
#include <complex>
#include <cstddef>

namespace dsp::filters {

struct BiquadCoefficients {
    // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 (a0 normalised to 1)
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    // Complex response at frequency f for sample rate fs.
    std::complex<double> Response(double f, double fs) const
    {
        const double w = 2.0 * M_PI * f / fs;
        const std::complex<double> z1 = std::polar(1.0, -w), z2 = z1 * z1;
        return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    }
    double MagnitudeDB(double f, double fs) const { return 20.0 * std::log10(std::abs(Response(f, fs)) + 1e-300); }
};

enum class BiquadType {
    kLowPass,
    kHighPass,
    kBandPass,       // constant 0 dB peak gain
    kBandPassSkirt,  // constant skirt gain, peak gain Q
    kNotch,
    kAllPass,
    kPeaking,
    kLowShelf,
    kHighShelf,
};

// Design for centre/cutoff f (Hz), sample rate fs, quality q and gain (dB, peaking and
// shelves). Frequencies are held inside (0, fs/2); q at least 1e-4. A non-finite input gives
// the identity section.
BiquadCoefficients DesignBiquad(BiquadType type, double f, double fs, double q, double gainDB = 0.0);
// Shelves specified by slope S (1 = steepest without overshoot) instead of Q.
BiquadCoefficients DesignShelf(bool high, double f, double fs, double gainDB, double slope);
// First-order sections (b2 = a2 = 0): low pass and high pass by bilinear transform.
BiquadCoefficients DesignFirstOrder(bool highPass, double f, double fs);
// Second-order all-pass with its poles at radius r whose phase passes -pi exactly at theta
// (radians per sample): b = (r^2, a1, 1), a = (a1, r^2), a1 = -(1 + r^2) cos theta. r near 1
// makes the phase transition narrow. r is held in [0, 0.9999].
BiquadCoefficients DesignPoleAllPass(double r, double theta);

// Keeps the two state values of a second-order recursion at the end of a block: values that
// decayed to the denormal range become zero, and a state that is no longer finite (a NaN or an
// infinity in the input) restarts from rest, so that one bad sample does not silence the rest
// of the stream. Called once per block, it costs nothing per sample.
inline void SettleState(double& s1, double& s2)
{
    const bool finite = std::isfinite(s1) && std::isfinite(s2);
    s1 = !finite || std::fabs(s1) < 1e-30 ? 0.0 : s1;
    s2 = !finite || std::fabs(s2) < 1e-30 ? 0.0 : s2;
}

// A section whose state is no longer finite at the end of a block (a NaN or an infinity in
// the input) restarts from rest, so one bad sample does not silence the rest of the stream.
// The block methods check once per block; callers of ProcessSample call RestartIfNotFinite
// once per block.
class Biquad {
public:
    void SetCoefficients(const BiquadCoefficients& c) { c_ = c; }
    const BiquadCoefficients& GetCoefficients() const { return c_; }
    void Reset() { s1_ = s2_ = 0.0; }
    void RestartIfNotFinite() { Store(s1_, s2_); }

    float ProcessSample(float x)
    {
        const double in = x;
        const double y = c_.b0 * in + s1_;
        s1_ = c_.b1 * in - c_.a1 * y + s2_;
        s2_ = c_.b2 * in - c_.a2 * y;
        return static_cast<float>(y);
    }
    // In place allowed (in == out).
    void Process(const float* in, float* out, std::size_t frames)
    {
        double s1 = s1_, s2 = s2_;
        const BiquadCoefficients c = c_;
        for (std::size_t i = 0; i < frames; ++i) {
            const double x = in[i];
            const double y = c.b0 * x + s1;
            s1 = c.b1 * x - c.a1 * y + s2;
            s2 = c.b2 * x - c.a2 * y;
            out[i] = static_cast<float>(y);
        }
        Store(s1, s2);
    }

    // This section over a and the other over b, in place, in one loop: the two recursions
    // overlap, which nearly halves the time of two separate passes.
    void ProcessPair(Biquad& other, float* a, float* b, std::size_t frames)
    {
        double s1 = s1_, s2 = s2_, t1 = other.s1_, t2 = other.s2_;
        const BiquadCoefficients c = c_, d = other.c_;
        for (std::size_t i = 0; i < frames; ++i) {
            const double x = a[i], u = b[i];
            const double y = c.b0 * x + s1, v = d.b0 * u + t1;
            s1 = c.b1 * x - c.a1 * y + s2;
            t1 = d.b1 * u - d.a1 * v + t2;
            s2 = c.b2 * x - c.a2 * y;
            t2 = d.b2 * u - d.a2 * v;
            a[i] = static_cast<float>(y);
            b[i] = static_cast<float>(v);
        }
        Store(s1, s2);
        other.Store(t1, t2);
    }

    // A cascade of N sections per channel, first[0] .. first[N - 1] over a and second[...]
    // over b, in place, in one loop. The result equals running ProcessPair stage by stage
    // (each stage's output is rounded to float before the next, as between passes), but the
    // 2 N recursions overlap instead of following one another.
    template <std::size_t N>
    static void ProcessPairCascade(Biquad* const (&first)[N], Biquad* const (&second)[N], float* a, float* b,
                                   std::size_t frames)
    {
        // Lane 0 carries the first cascade, lane 1 the second; each lane computes exactly
        // what the scalar form does.
        typedef double Lanes __attribute__((vector_size(16)));
        typedef float FloatLanes __attribute__((vector_size(8)));
        Lanes s1[N], s2[N], b0[N], b1[N], b2[N], a1[N], a2[N];
        for (std::size_t n = 0; n < N; ++n) {
            const BiquadCoefficients& c = first[n]->c_;
            const BiquadCoefficients& d = second[n]->c_;
            s1[n] = Lanes{first[n]->s1_, second[n]->s1_};
            s2[n] = Lanes{first[n]->s2_, second[n]->s2_};
            b0[n] = Lanes{c.b0, d.b0};
            b1[n] = Lanes{c.b1, d.b1};
            b2[n] = Lanes{c.b2, d.b2};
            a1[n] = Lanes{c.a1, d.a1};
            a2[n] = Lanes{c.a2, d.a2};
        }
        for (std::size_t i = 0; i < frames; ++i) {
            FloatLanes p = {a[i], b[i]};
            for (std::size_t n = 0; n < N; ++n) {
                const Lanes x = __builtin_convertvector(p, Lanes);
                const Lanes y = b0[n] * x + s1[n];
                s1[n] = b1[n] * x - a1[n] * y + s2[n];
                s2[n] = b2[n] * x - a2[n] * y;
                p = __builtin_convertvector(y, FloatLanes);
            }
            a[i] = p[0];
            b[i] = p[1];
        }
        for (std::size_t n = 0; n < N; ++n) {
            first[n]->Store(s1[n][0], s2[n][0]);
            second[n]->Store(s1[n][1], s2[n][1]);
        }
    }

private:
    void Store(double s1, double s2)
    {
        SettleState(s1, s2);
        s1_ = s1;
        s2_ = s2;
    }

    BiquadCoefficients c_;
    double s1_ = 0.0, s2_ = 0.0;
};

// Trapezoidal state-variable filter (zero-delay feedback): low-, band- and high-pass outputs
// of one resonant section, stable under fast modulation of cutoff and resonance.
class StateVariableFilter {
public:
    struct Outputs {
        float low, band, high;
    };

    // cutoff in Hz, q > 0 (0.5 no resonance, higher rings).
    void Set(double cutoff, double fs, double q)
    {
        if (!(fs > 0.0)) return;
        const double fc = std::fmin(std::fmax(cutoff, 1.0), fs * 0.49);
        g_ = std::tan(M_PI * fc / fs);
        k_ = 1.0 / std::fmax(q, 1e-3);
        a1_ = 1.0 / (1.0 + g_ * (g_ + k_));
        a2_ = g_ * a1_;
        a3_ = g_ * a2_;
    }
    void Reset() { ic1_ = ic2_ = 0.0; }

    Outputs ProcessSample(float x)
    {
        const double v0 = x;
        const double v3 = v0 - ic2_;
        const double v1 = a1_ * ic1_ + a2_ * v3;
        const double v2 = ic2_ + a2_ * ic1_ + a3_ * v3;
        ic1_ = 2.0 * v1 - ic1_;
        ic2_ = 2.0 * v2 - ic2_;
        return {static_cast<float>(v2), static_cast<float>(v1), static_cast<float>(v0 - k_ * v1 - v2)};
    }

private:
    double g_ = 0.0, k_ = 2.0, a1_ = 1.0, a2_ = 0.0, a3_ = 0.0;
    double ic1_ = 0.0, ic2_ = 0.0;
};

}  // namespace dsp::filters
