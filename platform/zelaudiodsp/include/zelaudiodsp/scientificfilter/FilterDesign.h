#pragma once
// Classic IIR filter design in double precision: analog prototypes (Butterworth, Chebyshev
// type I and II, elliptic) as zeros, poles and gain, the low-pass to low/high/band-pass/
// band-stop transforms, the bilinear transform with pre-warped edges, and the pairing into
// second-order sections. Order estimation finds the least order meeting pass and stop edges.
// Frequencies are normalised to the Nyquist frequency (0 < w < 1), as in the usual textbook
// and numerical-library conventions, so results compare directly with them.
//
// Everything works in fixed-size storage: a design allocates nothing and may run on any
// thread (it is a pure function of its arguments).
#include <array>
#include <complex>

#include "zelaudiodsp/filters/Biquad.h"

namespace dsp::scientificfilter {

enum class FilterType { kButterworth, kChebyshev1, kChebyshev2, kElliptic };
enum class FilterMode { kLowPass, kHighPass, kBandPass, kBandStop };

constexpr int kMaxOrder = 40;
// Band modes double the order.
constexpr int kMaxSections = kMaxOrder;
constexpr int kMaxRoots = 2 * kMaxOrder;

// Zeros, poles and gain: H(s) = k prod(s - z) / prod(s - p) (or in z).
struct ZPK {
    std::array<std::complex<double>, kMaxRoots> z{}, p{};
    int zeroCount = 0, poleCount = 0;
    double k = 1.0;
};

struct SectionDesign {
    std::array<filters::BiquadCoefficients, kMaxSections> sections{};
    int count = 0;
    // Complex response of the cascade at w (radians per sample).
    std::complex<double> Response(double w) const;
};

// Analog low-pass prototypes with cutoff 1 rad/s (Chebyshev II: the stop edge at 1 rad/s).
// rp: pass-band ripple (dB), rs: stop-band attenuation (dB). false for an order outside
// 1..kMaxOrder or ripple/attenuation values the prototype cannot have.
bool Prototype(FilterType type, int order, double rp, double rs, ZPK& out);

// The prototype's cutoff moved to the edge(s) wn (normalised, pre-warped) and mapped to the
// z-plane by the bilinear transform. Band modes take wn[0] < wn[1].
bool DigitalDesign(FilterType type, FilterMode mode, int order, const double wn[2], double rp, double rs, ZPK& out);

// Pairs roots into second-order sections (first-order where a real root is left), the
// sections with poles nearest the unit circle last. Each section is scaled to unit gain at
// wRef (radians per sample, a pass-band frequency) and the overall gain goes into the first.
bool ToSections(const ZPK& zpk, double wRef, SectionDesign& out);

// The least order for which the type meets: at most gpass dB loss up to the pass edge(s) wp
// and at least gstop dB loss beyond the stop edge(s) ws. Low pass: wp < ws; high pass:
// wp > ws; band pass: ws[0] < wp[0] < wp[1] < ws[1]; band stop: wp[0] < ws[0] < ws[1] < wp[1].
// wn receives the natural edge(s) to design with. Answers 0 when the edges or losses are
// unusable; the order may exceed kMaxOrder.
int EstimateOrder(FilterType type, FilterMode mode, const double wp[2], const double ws[2], double gpass,
                  double gstop, double wn[2]);

// Complete elliptic integral of the first kind K(m), m = k^2 the parameter.
double EllipticK(double m);
// K(1 - p), precise for small p.
double EllipticKm1(double p);
// Jacobi elliptic functions sn, cn, dn of u for parameter m (0 <= m <= 1).
void EllipticJ(double u, double m, double& sn, double& cn, double& dn);

}  // namespace dsp::scientificfilter
