/*
 * Designs IIR filters as cascades of second-order sections and estimates the order a specification
 * needs. Prototype builds an analogue low-pass with its edge near 1 rad/s as zeros, poles and
 * gain; DigitalDesign moves it to the wanted band and through the bilinear transform, rewriting
 * the same ZPK in place. ToSections then pairs the digital roots into biquads, whose product
 * SectionDesign::Response evaluates. EstimateOrder runs before this chain: it turns edges and
 * losses in dB into an order and the edge frequencies to hand to DigitalDesign. No state outlives
 * a call, and failures are reported as false or as order 0.
 */
#include "zelaudiodsp/scientificfilter/FilterDesign.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dsp::scientificfilter {
namespace {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;
// Gap between 1.0 and the next double, 2^-52. Elliptic uses it to tell rounding noise from a true
// imaginary part, MinimiseBounded to scale its smallest step.
constexpr double kEpsilon = 2.220446049250313e-16;

// 10^x - 1 without cancellation for small x.
double Pow10m1(double x)
{
    // 2.302585... is ln 10, so this is e^(x ln 10) - 1. The callers pass 0.1 times a loss in dB,
    // which gives the power ratio minus one: 3 dB gives 10^0.3 - 1 = 0.995.
    return std::expm1(x * 2.302585092994046);
}

bool Finite(const cd& c)
{
    return std::isfinite(c.real()) && std::isfinite(c.imag());
}

// Looks only at the slots below zeroCount and poleCount; the rest of the arrays carries no
// meaning.
bool AllFinite(const ZPK& f)
{
    if (!std::isfinite(f.k)) return false;
    for (int i = 0; i < f.zeroCount; ++i)
        if (!Finite(f.z[static_cast<std::size_t>(i)])) return false;
    for (int i = 0; i < f.poleCount; ++i)
        if (!Finite(f.p[static_cast<std::size_t>(i)])) return false;
    return true;
}

// prod(a - z) / prod(a - p) as the real part, accumulated as a running ratio so that long
// products neither overflow nor underflow on the way.
double RootRatio(const ZPK& f, cd a)
{
    // One zero and one pole are applied per turn, which keeps the running value moderate. For
    // conjugate-symmetric roots the exact result is real, so dropping the imaginary part at the
    // end discards only rounding.
    cd r = 1.0;
    const int n = std::max(f.zeroCount, f.poleCount);
    for (int i = 0; i < n; ++i) {
        if (i < f.zeroCount) r *= a - f.z[static_cast<std::size_t>(i)];
        if (i < f.poleCount) r /= a - f.p[static_cast<std::size_t>(i)];
    }
    return r.real();
}

// Poles lie evenly spaced on the left half of the unit circle. For n = 2, m takes -1 and 1 and the
// poles are -0.707 -+ 0.707i; for odd n the middle m is 0 and gives the real pole -1. Their
// product has magnitude 1, hence the gain of 1.
void Butterworth(int n, ZPK& out)
{
    out.zeroCount = 0;
    out.poleCount = n;
    for (int i = 0; i < n; ++i) {
        const int m = -n + 1 + 2 * i;
        out.p[static_cast<std::size_t>(i)] = -std::exp(cd(0.0, kPi * m / (2.0 * n)));
    }
    out.k = 1.0;
}

// The poles lie on an ellipse whose width is set by mu: the smaller the ripple rp in dB, the
// larger mu and the further left the poles. The pass band edge, where the loss is last equal to
// rp, is at 1 rad/s.
void Chebyshev1(int n, double rp, ZPK& out)
{
    const double epsSq = Pow10m1(0.1 * rp);
    const double eps = std::sqrt(epsSq);
    const double mu = std::asinh(1.0 / eps) / n;
    out.zeroCount = 0;
    out.poleCount = n;
    cd prod = 1.0;
    for (int i = 0; i < n; ++i) {
        const int m = -n + 1 + 2 * i;
        const cd p = -std::sinh(cd(mu, kPi * m / (2.0 * n)));
        out.p[static_cast<std::size_t>(i)] = p;
        prod *= -p;
    }
    out.k = prod.real();
    // Even orders start at the bottom of a ripple, so their gain at zero frequency is 1 / sqrt(1 +
    // eps^2) and not 1. With rp = 3 that is 1 / sqrt(1.995) = 0.708. Without this the ripple would
    // rise above unity.
    if (n % 2 == 0) out.k /= std::sqrt(1.0 + epsSq);
}

// The stop band edge, not the pass band edge, is at 1 rad/s here, and rs is the stop band loss in
// dB. EstimateOrder has to return a stop edge for this type for the same reason.
void Chebyshev2(int n, double rs, ZPK& out)
{
    const double de = 1.0 / std::sqrt(Pow10m1(0.1 * rs));
    const double mu = std::asinh(1.0 / de) / n;
    out.zeroCount = 0;
    for (int m = -n + 1; m < n; m += 2) {
        // m = 0 occurs for odd n only and would divide by sin 0. For n = 3 the remaining m = -2
        // and 2 give zeros at -+1.155i, so there are two zeros against three poles.
        if (m == 0) continue;  // odd orders have no zero at infinity's mirror
        out.z[static_cast<std::size_t>(out.zeroCount++)] = cd(0.0, 1.0 / std::sin(m * kPi / (2.0 * n)));
    }
    out.poleCount = n;
    const double sh = std::sinh(mu), ch = std::cosh(mu);
    for (int i = 0; i < n; ++i) {
        const int m = -n + 1 + 2 * i;
        const cd b = -std::exp(cd(0.0, kPi * m / (2.0 * n)));
        // Each pole is the reciprocal of a point on a Chebyshev ellipse, which swaps the roles of
        // low and high frequencies and moves the ripple into the stop band.
        out.p[static_cast<std::size_t>(i)] = 1.0 / cd(sh * b.real(), ch * b.imag());
    }
    // The gain is prod(-p) / prod(-z), which makes the response at zero frequency exactly 1.
    // Multiplying and dividing alternately keeps the partial product in range.
    cd num = 1.0;
    const int count = std::max(out.zeroCount, out.poleCount);
    for (int i = 0; i < count; ++i) {
        if (i < out.poleCount) num *= -out.p[static_cast<std::size_t>(i)];
        if (i < out.zeroCount) num /= -out.z[static_cast<std::size_t>(i)];
    }
    out.k = num.real();
}

// The modulus m of the elliptic filter for order n and discrimination modulus m1, solved by
// nome series.
double EllipticDegree(int n, double m1)
{
    // EllipticKm1(m1) is K(1 - m1), the complementary integral. The nome q1 comes from the ratio
    // of the two, and its n-th root is the nome of the filter modulus; the theta series below turn
    // that nome back into a modulus. The terms shrink like q^(m^2), so a handful is enough unless
    // q is close to 1.
    const double k1 = EllipticK(m1), k1p = EllipticKm1(m1);
    const double q1 = std::exp(-kPi * k1p / k1);
    const double q = std::pow(q1, 1.0 / n);
    double num = 0.0, den = 1.0;
    for (int m = 0; m <= 7; ++m) num += std::pow(q, m * (m + 1));
    for (int m = 1; m <= 8; ++m) den += 2.0 * std::pow(q, m * m);
    const double r = num / den;
    return 16.0 * q * r * r * r * r;
}

cd ComplementModulus(cd k)
{
    return std::sqrt((1.0 - k) * (1.0 + k));
}

// Inverse Jacobi sn for complex w by descending Landen transformations. NaN when it does not
// converge.
cd ArcJacobiSn(cd w, double m)
{
    const double k = std::sqrt(m);
    // The second test also catches a NaN from the square root of a negative m. For k = 1 the
    // function sn becomes tanh, whose inverse is atanh, and the Landen steps would never shrink k.
    if (k > 1.0 || !std::isfinite(k)) return {std::nan(""), 0.0};
    if (k == 1.0) return std::atanh(w);
    std::array<double, 24> ks{};
    std::size_t count = 1;
    ks[0] = k;
    // Each step maps the modulus to a smaller one, until kp rounds to 1 and the next modulus is
    // exactly 0. At that point sn is a plain sine. If 24 entries do not reach 0, the result is
    // NaN, which Elliptic rejects through Finite.
    while (ks[count - 1] != 0.0) {
        if (count == ks.size()) return {std::nan(""), 0.0};
        const double kp = std::sqrt((1.0 - ks[count - 1]) * (1.0 + ks[count - 1]));
        ks[count] = (1.0 - kp) / (1.0 + kp);
        ++count;
    }
    // K of the starting modulus is pi / 2 times the product of (1 + ks[i]). With m = 0 both loops
    // are skipped and the result is simply asin(w).
    double capK = kPi / 2.0;
    for (std::size_t i = 1; i < count; ++i) capK *= 1.0 + ks[i];
    cd wn = w;
    for (std::size_t i = 0; i + 1 < count; ++i) wn = 2.0 * wn / ((1.0 + ks[i + 1]) * (1.0 + ComplementModulus(ks[i] * wn)));
    return capK * (2.0 / kPi) * std::asin(wn);
}

// Needs n no larger than kMaxOrder, and rp and rs above 0, which Prototype checks first. Returns
// false when the parameters allow no filter or when rounding spoils the roots; out may then be
// partly written.
bool Elliptic(int n, double rp, double rs, ZPK& out)
{
    // A first-order filter has no room for a finite zero, so rs plays no part: the single real
    // pole at -1 / eps gives a loss of rp at 1 rad/s.
    if (n == 1) {
        const double p = -std::sqrt(1.0 / Pow10m1(0.1 * rp));
        out.zeroCount = 0;
        out.poleCount = 1;
        out.p[0] = p;
        out.k = -p;
        return true;
    }
    const double epsSq = Pow10m1(0.1 * rp);
    const double eps = std::sqrt(epsSq);
    const double ck1Sq = epsSq / Pow10m1(0.1 * rs);
    // ck1Sq is below 1 only when rp is below rs. For rp = 1 and rs = 40 it is 0.2589 / 9999 =
    // 2.59e-5. The negated comparisons also turn NaN away.
    if (!(ck1Sq > 0.0) || !(ck1Sq < 1.0)) return false;
    const double k1 = EllipticK(ck1Sq);
    const double m = EllipticDegree(n, ck1Sq);
    if (!(m > 0.0) || !(m < 1.0)) return false;
    const double capK = EllipticK(m);
    // The inverse sn of an imaginary number is imaginary, so a real part above 1e-14 means the
    // Landen steps lost accuracy. The imaginary part fixes v0, the shift of the poles off the
    // imaginary axis.
    const cd rz = ArcJacobiSn(cd(0.0, 1.0 / eps), ck1Sq);
    if (!Finite(rz) || std::abs(rz.real()) > 1e-14) return false;
    const double v0 = capK * rz.imag() / (n * k1);
    double sv, cv, dv;
    EllipticJ(v0, 1.0 - m, sv, cv, dv);

    std::array<cd, kMaxOrder> zs{}, ps{};
    int zc = 0, pc = 0;
    // Walks only one half of the roots: j = 1, 3 for n = 4 and j = 0, 2 for n = 3. At j = 0 the
    // sine s is 0, which means a zero at infinity, so none is stored, and the pole comes out real.
    for (int j = 1 - n % 2; j < n; j += 2) {
        double s, c, d;
        EllipticJ(j * capK / n, m, s, c, d);
        if (std::abs(s) > kEpsilon) zs[static_cast<std::size_t>(zc++)] = cd(0.0, 1.0 / (std::sqrt(m) * s));
        ps[static_cast<std::size_t>(pc++)] = -cd(c * d * sv * cv, s * dv) / (1.0 - (d * sv) * (d * sv));
    }
    out.zeroCount = 0;
    for (int i = 0; i < zc; ++i) out.z[static_cast<std::size_t>(out.zeroCount++)] = zs[static_cast<std::size_t>(i)];
    for (int i = 0; i < zc; ++i) out.z[static_cast<std::size_t>(out.zeroCount++)] = std::conj(zs[static_cast<std::size_t>(i)]);
    out.poleCount = 0;
    for (int i = 0; i < pc; ++i) out.p[static_cast<std::size_t>(out.poleCount++)] = ps[static_cast<std::size_t>(i)];
    // The size of the whole pole set serves as the yardstick for deciding that an imaginary part
    // is mere rounding.
    double norm = 0.0;
    for (int i = 0; i < pc; ++i) norm += std::norm(ps[static_cast<std::size_t>(i)]);
    norm = std::sqrt(norm);
    for (int i = 0; i < pc; ++i) {
        const cd p = ps[static_cast<std::size_t>(i)];
        // Odd orders: the real pole is not mirrored.
        if (n % 2 == 1 && !(std::abs(p.imag()) > kEpsilon * norm)) continue;
        out.p[static_cast<std::size_t>(out.poleCount++)] = std::conj(p);
    }
    // For n = 3 the two computed poles gain one conjugate, making three. Any other total means the
    // real pole was misjudged or doubled.
    if (out.poleCount != n) return false;
    cd num = 1.0;
    for (int i = 0; i < std::max(out.zeroCount, out.poleCount); ++i) {
        if (i < out.poleCount) num *= -out.p[static_cast<std::size_t>(i)];
        if (i < out.zeroCount) num /= -out.z[static_cast<std::size_t>(i)];
    }
    out.k = num.real();
    if (n % 2 == 0) out.k /= std::sqrt(1.0 + epsSq);
    return true;
}

// Scales all roots by wo. The factor wo^degree makes up for the poles outnumbering the zeros, so
// the gain at zero frequency stays as it was.
void LowPassToLowPass(ZPK& f, double wo)
{
    const int degree = f.poleCount - f.zeroCount;
    for (int i = 0; i < f.zeroCount; ++i) f.z[static_cast<std::size_t>(i)] *= wo;
    for (int i = 0; i < f.poleCount; ++i) f.p[static_cast<std::size_t>(i)] *= wo;
    f.k *= std::pow(wo, degree);
}

void LowPassToHighPass(ZPK& f, double wo)
{
    const int degree = f.poleCount - f.zeroCount;
    // The gain and the degree must be taken before the roots are inverted and zeros are added.
    // This value, prod(-z) / prod(-p), carries the prototype's gain at zero frequency over to
    // infinite frequency.
    const double gain = RootRatio(f, 0.0);
    for (int i = 0; i < f.zeroCount; ++i) f.z[static_cast<std::size_t>(i)] = wo / f.z[static_cast<std::size_t>(i)];
    for (int i = 0; i < f.poleCount; ++i) f.p[static_cast<std::size_t>(i)] = wo / f.p[static_cast<std::size_t>(i)];
    // Zeros the prototype had at infinity land at the origin after s -> wo / s, and block zero
    // frequency.
    for (int i = 0; i < degree; ++i) f.z[static_cast<std::size_t>(f.zeroCount++)] = 0.0;
    f.k *= gain;
}

// Each root r of the prototype becomes the two roots of s^2 - 2 r' s + wo^2 with r' = r bw / 2.
void SplitRoots(std::array<cd, kMaxRoots>& roots, int& count, double wo)
{
    // Expects roots already scaled to r'. The count doubles, so it may be at most half of
    // kMaxRoots on entry. The two results multiply to wo^2, which keeps the band geometrically
    // centred on wo.
    const int n = count;
    std::array<cd, kMaxRoots> split{};
    for (int i = 0; i < n; ++i) {
        const cd r = roots[static_cast<std::size_t>(i)];
        const cd d = std::sqrt(r * r - wo * wo);
        split[static_cast<std::size_t>(i)] = r + d;
        split[static_cast<std::size_t>(i + n)] = r - d;
    }
    roots = split;
    count = 2 * n;
}

void LowPassToBandPass(ZPK& f, double wo, double bw)
{
    const int degree = f.poleCount - f.zeroCount;
    for (int i = 0; i < f.zeroCount; ++i) f.z[static_cast<std::size_t>(i)] *= bw / 2.0;
    for (int i = 0; i < f.poleCount; ++i) f.p[static_cast<std::size_t>(i)] *= bw / 2.0;
    SplitRoots(f.z, f.zeroCount, wo);
    SplitRoots(f.p, f.poleCount, wo);
    // Of the zeros at infinity, which count double after the split, half go to the origin and half
    // stay at infinity. Bilinear later puts the latter at z = -1. The degree has to be the one
    // from before the split.
    for (int i = 0; i < degree; ++i) f.z[static_cast<std::size_t>(f.zeroCount++)] = 0.0;
    f.k *= std::pow(bw, degree);
}

void LowPassToBandStop(ZPK& f, double wo, double bw)
{
    const int degree = f.poleCount - f.zeroCount;
    const double gain = RootRatio(f, 0.0);
    for (int i = 0; i < f.zeroCount; ++i) f.z[static_cast<std::size_t>(i)] = (bw / 2.0) / f.z[static_cast<std::size_t>(i)];
    for (int i = 0; i < f.poleCount; ++i) f.p[static_cast<std::size_t>(i)] = (bw / 2.0) / f.p[static_cast<std::size_t>(i)];
    SplitRoots(f.z, f.zeroCount, wo);
    SplitRoots(f.p, f.poleCount, wo);
    // Each zero at infinity becomes a pair at +-i wo, the centre of the notch. Zeros and poles are
    // then equal in number, so Bilinear adds none.
    for (int i = 0; i < degree; ++i) f.z[static_cast<std::size_t>(f.zeroCount++)] = cd(0.0, wo);
    for (int i = 0; i < degree; ++i) f.z[static_cast<std::size_t>(f.zeroCount++)] = cd(0.0, -wo);
    f.k *= gain;
}

// Maps s to z = (2 fs + s) / (2 fs - s), which takes the left half plane into the unit circle.
// With fs = 2, s = 0 goes to 1 and s = 4i goes to i, a quarter of the sample rate.
void Bilinear(ZPK& f, double fs)
{
    const double fs2 = 2.0 * fs;
    const int degree = f.poleCount - f.zeroCount;
    // Must precede the mapping, because it needs the analogue roots. It collects the factors (2 fs
    // - root) that the substitution leaves over.
    const double gain = RootRatio(f, fs2);
    for (int i = 0; i < f.zeroCount; ++i) {
        cd& z = f.z[static_cast<std::size_t>(i)];
        z = (fs2 + z) / (fs2 - z);
    }
    for (int i = 0; i < f.poleCount; ++i) {
        cd& p = f.p[static_cast<std::size_t>(i)];
        p = (fs2 + p) / (fs2 - p);
    }
    // An analogue zero at infinity corresponds to z = -1, half the sample rate. Afterwards there
    // are as many zeros as poles.
    for (int i = 0; i < degree; ++i) f.z[static_cast<std::size_t>(f.zeroCount++)] = -1.0;
    f.k *= gain;
}

// ---- Pairing ----

struct RootSet {
    std::array<cd, kMaxRoots> roots{};
    std::array<bool, kMaxRoots> used{};
    int count = 0;
    int left = 0;
};

// Keeps one root of each conjugate pair (the upper one) and the real roots (imaginary part
// set to 0). False when the roots are not conjugate-symmetric.
bool CollectRoots(const std::array<cd, kMaxRoots>& in, int n, RootSet& out)
{
    out.count = 0;
    int upper = 0, lower = 0;
    for (int i = 0; i < n; ++i) {
        const cd r = in[static_cast<std::size_t>(i)];
        // The tolerance is relative for roots beyond the unit circle and absolute inside it.
        // Symmetry is judged by equal numbers of roots above and below the real axis.
        const double tol = 1e-10 * std::max(1.0, std::abs(r));
        if (r.imag() > tol) {
            out.roots[static_cast<std::size_t>(out.count++)] = r;
            ++upper;
        } else if (r.imag() < -tol) {
            ++lower;
        } else {
            out.roots[static_cast<std::size_t>(out.count++)] = cd(r.real(), 0.0);
        }
    }
    out.used.fill(false);
    out.left = out.count;
    return upper == lower;
}

bool IsReal(const cd& r)
{
    // The exact comparison works because CollectRoots stores real roots with an imaginary part of
    // exactly 0.
    return r.imag() == 0.0;
}

// Index of the unused root nearest to x (real ones only when realOnly), or -1.
int Nearest(const RootSet& set, cd x, bool realOnly, int exclude = -1)
{
    int best = -1;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int i = 0; i < set.count; ++i) {
        if (set.used[static_cast<std::size_t>(i)] || i == exclude) continue;
        const cd r = set.roots[static_cast<std::size_t>(i)];
        if (realOnly && !IsReal(r)) continue;
        const double d = std::abs(r - x);
        // Strictly less, so on equal distances the lowest index wins and the pairing is
        // repeatable.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

// Must be called once per entry; the loops in ToSections end on left reaching 0.
void Take(RootSet& set, int i)
{
    set.used[static_cast<std::size_t>(i)] = true;
    --set.left;
}

// Polynomial 1 + c1 x + c2 x^2 with the given roots (x = z^-1 coefficients of prod(1 - r z^-1)).
void RootsToPolynomial(const cd* r, int n, double& c1, double& c2)
{
    // For the pair 0.5 +- 0.5i this gives c1 = -1 and c2 = 0.5. Two roots must be both real or
    // conjugates, since only the real parts are kept.
    if (n == 0) {
        c1 = c2 = 0.0;
    } else if (n == 1) {
        c1 = -r[0].real();
        c2 = 0.0;
    } else {
        c1 = -(r[0] + r[1]).real();
        c2 = (r[0] * r[1]).real();
    }
}

// The number of roots a chosen root stands for (2 for a conjugate pair).
int Weight(const cd& r)
{
    return IsReal(r) ? 1 : 2;
}

}  // namespace

std::complex<double> SectionDesign::Response(double w) const
{
    // w is in radians per sample, with pi at half the sample rate. An empty design gives 1.
    const cd z1 = std::polar(1.0, -w), z2 = z1 * z1;
    cd h = 1.0;
    for (int i = 0; i < count; ++i) {
        const auto& s = sections[static_cast<std::size_t>(i)];
        h *= (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
    }
    return h;
}

// Takes the parameter m, the square of the modulus k. K grows without bound at m = 1; above 1, or
// for NaN, the result is NaN.
double EllipticK(double m)
{
    if (!(m < 1.0)) return m == 1.0 ? std::numeric_limits<double>::infinity() : std::nan("");
    return EllipticKm1(1.0 - m);
}

// Takes p = 1 - m directly, so that a modulus very close to 1 keeps its precision instead of
// losing it in the subtraction.
double EllipticKm1(double p)
{
    if (!(p > 0.0)) return p == 0.0 ? std::numeric_limits<double>::infinity() : std::nan("");
    // K(m) = pi / (2 AGM(1, sqrt(1 - m))), here with 1 - m = p.
    double a = 1.0, b = std::sqrt(p);
    // The two means close in quadratically, so a few turns suffice; the cap only guards against
    // the last bit never settling. For p = 1 the loop is skipped and K(0) = pi / 2.
    for (int i = 0; i < 64 && std::abs(a - b) > 1e-16 * a; ++i) {
        const double an = 0.5 * (a + b);
        b = std::sqrt(a * b);
        a = an;
    }
    return kPi / (2.0 * a);
}

void EllipticJ(double u, double m, double& sn, double& cn, double& dn)
{
    // For m near 0 the functions are almost sine, cosine and 1, so a first-order correction in m
    // is enough. The next branch does the same around tanh and 1 / cosh for m near 1.
    if (m < 1e-9) {
        const double t = std::sin(u), b = std::cos(u);
        const double ai = 0.25 * m * (u - t * b);
        sn = t - ai * b;
        cn = b + ai * t;
        dn = 1.0 - 0.5 * m * t * t;
        return;
    }
    if (m >= 0.9999999999) {
        double ai = 0.25 * (1.0 - m);
        const double b = std::cosh(u), t = std::tanh(u), phi = 1.0 / b;
        const double twon = b * std::sinh(u);
        sn = t + ai * (twon - u) / (b * b);
        ai *= t * phi;
        cn = phi - ai * (twon - u);
        dn = phi + ai * (twon + u);
        return;
    }
    // Descending arithmetic-geometric mean, then back up through the phase recurrence.
    std::array<double, 17> a{}, c{};
    a[0] = 1.0;
    double b = std::sqrt(1.0 - m);
    c[0] = std::sqrt(m);
    double twon = 1.0;
    std::size_t i = 0;
    // c[i] / a[i] measures how far the means still differ. As m is at least 1e-9 here, at least
    // one step is made, which the way back relies on for last.
    while (std::abs(c[i] / a[i]) > 1.11e-16 && i + 1 < a.size()) {
        const double ai = a[i];
        ++i;
        c[i] = 0.5 * (ai - b);
        const double t = std::sqrt(ai * b);
        a[i] = 0.5 * (ai + b);
        b = t;
        twon *= 2.0;
    }
    // At the deepest level the phase is plain 2^i a[i] u. Each step back up roughly halves it, and
    // last keeps the phase before the final step, which dn needs.
    double phi = twon * a[i] * u, last = phi;
    for (; i > 0; --i) {
        const double t = c[i] * std::sin(phi) / a[i];
        last = phi;
        phi = 0.5 * (std::asin(t) + phi);
    }
    sn = std::sin(phi);
    cn = std::cos(phi);
    dn = cn / std::cos(phi - last);
}

bool Prototype(FilterType type, int order, double rp, double rs, ZPK& out)
{
    // Cleared first, so a rejected order leaves an empty filter. rp and rs are checked only for
    // the types that use them, so a Butterworth design ignores both.
    out = ZPK{};
    if (order < 1 || order > kMaxOrder) return false;
    switch (type) {
    case FilterType::kButterworth: Butterworth(order, out); break;
    case FilterType::kChebyshev1:
        if (!(rp > 0.0) || !std::isfinite(rp)) return false;
        Chebyshev1(order, rp, out);
        break;
    case FilterType::kChebyshev2:
        if (!(rs > 0.0) || !std::isfinite(rs)) return false;
        Chebyshev2(order, rs, out);
        break;
    case FilterType::kElliptic:
        if (!(rp > 0.0) || !(rs > 0.0) || !std::isfinite(rp) || !std::isfinite(rs)) return false;
        if (!Elliptic(order, rp, rs, out)) return false;
        break;
    }
    return AllFinite(out);
}

// Edges in wn are fractions of half the sample rate, strictly between 0 and 1; wn[1] is read only
// for the band modes. On false, out may hold an intermediate result and must not be used.
bool DigitalDesign(FilterType type, FilterMode mode, int order, const double wn[2], double rp, double rs, ZPK& out)
{
    if (!Prototype(type, order, rp, rs, out)) return false;
    const bool band = mode == FilterMode::kBandPass || mode == FilterMode::kBandStop;
    const int edges = band ? 2 : 1;
    double warped[2] = {0.0, 0.0};
    // The bilinear transform at fs = 2 maps normalised frequency w to 4 tan(pi w / 2) rad/s.
    constexpr double fs = 2.0;
    for (int i = 0; i < edges; ++i) {
        if (!(wn[i] > 0.0) || !(wn[i] < 1.0)) return false;
        // Pre-warping cancels the bend of the bilinear frequency axis. An edge at 0.5 becomes 4
        // tan(pi / 4) = 4, and Bilinear maps 4i to the angle pi / 2, which is 0.5 again.
        warped[i] = 2.0 * fs * std::tan(kPi * wn[i] / fs);
    }
    if (band && !(warped[1] > warped[0])) return false;
    switch (mode) {
    case FilterMode::kLowPass: LowPassToLowPass(out, warped[0]); break;
    case FilterMode::kHighPass: LowPassToHighPass(out, warped[0]); break;
    // The centre is the geometric mean of the warped edges, because the band transforms are
    // symmetric on a ratio scale.
    case FilterMode::kBandPass: LowPassToBandPass(out, std::sqrt(warped[0] * warped[1]), warped[1] - warped[0]); break;
    case FilterMode::kBandStop: LowPassToBandStop(out, std::sqrt(warped[0] * warped[1]), warped[1] - warped[0]); break;
    }
    Bilinear(out, fs);
    if (!AllFinite(out)) return false;
    // A pole that rounding has pushed onto or over the unit circle makes the filter unstable, so
    // the design is refused. Narrow bands at high orders are the likely cause.
    for (int i = 0; i < out.poleCount; ++i)
        if (!(std::abs(out.p[static_cast<std::size_t>(i)]) < 1.0)) return false;
    return true;
}

bool ToSections(const ZPK& zpk, double wRef, SectionDesign& out)
{
    // Stays 0 until everything has succeeded, so a failed call leaves a design without sections
    // even if some slots were written.
    out.count = 0;
    RootSet poles, zeros;
    if (!CollectRoots(zpk.p, zpk.poleCount, poles) || !CollectRoots(zpk.z, zpk.zeroCount, zeros)) return false;
    std::array<filters::BiquadCoefficients, kMaxSections> reversed{};
    int n = 0;
    while (poles.left > 0) {
        if (n == kMaxSections) return false;
        // The pole nearest the unit circle first; its section is placed last.
        int p1 = -1;
        for (int i = 0; i < poles.count; ++i) {
            if (poles.used[static_cast<std::size_t>(i)]) continue;
            if (p1 < 0 || std::abs(poles.roots[static_cast<std::size_t>(i)]) > std::abs(poles.roots[static_cast<std::size_t>(p1)]))
                p1 = i;
        }
        Take(poles, p1);
        cd sp[2], sz[2];
        int np = 0, nz = 0;
        const cd pole = poles.roots[static_cast<std::size_t>(p1)];
        // A real pole takes the nearest other real pole along. When none is left the section stays
        // first order, with a2 = 0.
        if (IsReal(pole)) {
            sp[np++] = pole;
            const int p2 = Nearest(poles, pole, true);
            if (p2 >= 0) {
                Take(poles, p2);
                sp[np++] = poles.roots[static_cast<std::size_t>(p2)];
            }
        } else {
            sp[np++] = pole;
            sp[np++] = std::conj(pole);
        }
        // As many zeros as poles where the zeros allow, nearest to the first pole.
        while (nz < np && zeros.left > 0) {
            const int zi = Nearest(zeros, pole, nz == 1);
            if (zi < 0) break;
            const cd z = zeros.roots[static_cast<std::size_t>(zi)];
            if (Weight(z) == 2 && nz == 1) break;
            Take(zeros, zi);
            if (IsReal(z)) {
                sz[nz++] = z;
            } else {
                sz[nz++] = z;
                sz[nz++] = std::conj(z);
            }
        }
        filters::BiquadCoefficients s;
        RootsToPolynomial(sp, np, s.a1, s.a2);
        double b1, b2;
        RootsToPolynomial(sz, nz, b1, b2);
        s.b0 = 1.0;
        s.b1 = b1;
        s.b2 = b2;
        reversed[static_cast<std::size_t>(n++)] = s;
    }
    // Zeros that found no section would change the response if dropped.
    if (zeros.left > 0) return false;
    // Unit gain of every section at the reference frequency; the overall gain, accumulated as
    // a logarithm, goes into the first section.
    const cd z1 = std::polar(1.0, -wRef), z2 = z1 * z1;
    double logGain = std::log(std::abs(zpk.k));
    for (int i = 0; i < n; ++i) {
        // Reads the array from its end, so the poles nearest the unit circle, chosen first, end up
        // in the last section.
        filters::BiquadCoefficients& s = reversed[static_cast<std::size_t>(n - 1 - i)];
        const double g = std::abs((s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2));
        // wRef must not fall on a zero of the filter: a section would have no gain there to
        // normalise by.
        if (!(g > 1e-300) || !std::isfinite(g)) return false;
        s.b0 /= g;
        s.b1 /= g;
        s.b2 /= g;
        // The gain taken out of each section is added back here, so the cascade as a whole keeps
        // its response. Summing logarithms avoids overflow with many sections, and copysign below
        // restores the sign the logarithm dropped.
        logGain += std::log(g);
        out.sections[static_cast<std::size_t>(i)] = s;
    }
    const double gain = std::copysign(std::exp(logGain), zpk.k);
    if (!std::isfinite(gain) || n == 0) return false;
    filters::BiquadCoefficients& first = out.sections[0];
    first.b0 *= gain;
    first.b1 *= gain;
    first.b2 *= gain;
    out.count = n;
    return true;
}

// ---- Order estimation ----

namespace {

// The limits in dB: gpass is the largest loss allowed in the pass band, gstop the least loss
// required in the stop band.
struct OrderTarget {
    FilterType type;
    double gpass, gstop;
};

// The order a band-stop design needs when its pass edge index moves to x (pre-warped).
double BandStopOrder(double x, int index, const double passb[2], const double stopb[2], const OrderTarget& target)
{
    double pb[2] = {passb[0], passb[1]};
    pb[index] = x;
    // The edge with the smaller selectivity is the harder one to meet, so it decides the order.
    // The result is left fractional to give the minimiser a smooth curve to follow.
    double nat = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 2; ++i)
        nat = std::min(nat, std::abs(stopb[i] * (pb[0] - pb[1]) / (stopb[i] * stopb[i] - pb[0] * pb[1])));
    const double ratio = Pow10m1(0.1 * target.gstop) / Pow10m1(0.1 * target.gpass);
    switch (target.type) {
    case FilterType::kButterworth: return std::log10(ratio) / (2.0 * std::log10(nat));
    case FilterType::kChebyshev1:
    case FilterType::kChebyshev2: return std::acosh(std::sqrt(ratio)) / std::acosh(nat);
    case FilterType::kElliptic: {
        const double arg1Sq = 1.0 / ratio, arg0 = 1.0 / nat;
        return EllipticK(arg0 * arg0) * EllipticKm1(arg1Sq) / (EllipticKm1(arg0 * arg0) * EllipticK(arg1Sq));
    }
    }
    return 0.0;
}

// Bounded Brent minimisation (golden section with parabolic steps), absolute tolerance 1e-5.
template <class F>
double MinimiseBounded(F f, double lo, double hi)
{
    const double sqrtEps = std::sqrt(kEpsilon);
    // About 0.382, the fraction at which a golden section step divides the interval.
    const double golden = 0.5 * (3.0 - std::sqrt(5.0));
    constexpr double xatol = 1e-5;
    double a = lo, b = hi;
    double fulc = a + golden * (b - a);
    // xf is the best point so far, nfc the second best and fulc the third; fx, fnfc and ffulc are
    // their values. The parabola goes through these three, and [a, b] always encloses the search.
    double nfc = fulc, xf = fulc;
    double rat = 0.0, e = 0.0;
    double fx = f(xf);
    double ffulc = fx, fnfc = fx;
    double xm = 0.5 * (a + b);
    double tol1 = sqrtEps * std::abs(xf) + xatol / 3.0;
    double tol2 = 2.0 * tol1;
    for (int num = 1; std::abs(xf - xm) > tol2 - 0.5 * (b - a) && num < 500; ++num) {
        bool goldenStep = true;
        if (std::abs(e) > tol1) {
            goldenStep = false;
            double r = (xf - nfc) * (fx - ffulc);
            double q = (xf - fulc) * (fx - fnfc);
            double p = (xf - fulc) * q - (xf - nfc) * r;
            q = 2.0 * (q - r);
            if (q > 0.0) p = -p;
            q = std::abs(q);
            r = e;
            e = rat;
            // A parabolic step is taken only if it is less than half the step before last and
            // lands inside [a, b]. Otherwise the golden section guarantees progress.
            if (std::abs(p) < std::abs(0.5 * q * r) && p > q * (a - xf) && p < q * (b - xf)) {
                rat = p / q;
                const double x = xf + rat;
                if (x - a < tol2 || b - x < tol2) {
                    const double si = (xm - xf > 0.0) ? 1.0 : (xm - xf < 0.0 ? -1.0 : 1.0);
                    rat = tol1 * si;
                }
            } else {
                goldenStep = true;
            }
        }
        if (goldenStep) {
            e = xf >= xm ? a - xf : b - xf;
            rat = golden * e;
        }
        const double si = rat > 0.0 ? 1.0 : (rat < 0.0 ? -1.0 : 1.0);
        // Moves by at least tol1, since values of f at closer points would differ by little more
        // than rounding.
        const double x = xf + si * std::max(std::abs(rat), tol1);
        const double fu = f(x);
        // The interval is cut at the old best point if the new one is at least as good, otherwise
        // at the new one. Either way the better point stays inside.
        if (fu <= fx) {
            if (x >= xf) a = xf;
            else b = xf;
            fulc = nfc;
            ffulc = fnfc;
            nfc = xf;
            fnfc = fx;
            xf = x;
            fx = fu;
        } else {
            if (x < xf) a = x;
            else b = x;
            if (fu <= fnfc || nfc == xf) {
                fulc = nfc;
                ffulc = fnfc;
                nfc = x;
                fnfc = fu;
            } else if (fu <= ffulc || fulc == xf || fulc == nfc) {
                fulc = x;
                ffulc = fu;
            }
        }
        xm = 0.5 * (a + b);
        tol1 = sqrtEps * std::abs(xf) + xatol / 3.0;
        tol2 = 2.0 * tol1;
    }
    return xf;
}

// Clamps before the conversion, because casting a NaN or a too large double to int is undefined.
// 10.2 becomes 11, anything below 1 becomes 1, and NaN becomes 0, the failure value of
// EstimateOrder.
int CeilOrder(double x)
{
    if (std::isnan(x)) return 0;
    if (!(x < 100000.0)) return 100000;
    return std::max(1, static_cast<int>(std::ceil(x)));
}

// The inverse of tan(pi w / 2), the warping used in EstimateOrder: 1 maps back to 0.5.
double Unwarp(double x)
{
    return 2.0 / kPi * std::atan(x);
}

}  // namespace

// Returns 0 for edges or losses that make no sense; wn then stays unwritten when an input check
// fails. For low-pass and high-pass only index 0 of wp, ws and wn is used.
int EstimateOrder(FilterType type, FilterMode mode, const double wp[2], const double ws[2], double gpass,
                  double gstop, double wn[2])
{
    if (!(gpass > 0.0) || !(gstop > 0.0) || !(gpass <= gstop) || !std::isfinite(gstop)) return 0;
    const bool band = mode == FilterMode::kBandPass || mode == FilterMode::kBandStop;
    const int edges = band ? 2 : 1;
    double passb[2] = {0.0, 0.0}, stopb[2] = {0.0, 0.0};
    for (int i = 0; i < edges; ++i) {
        if (!(wp[i] > 0.0 && wp[i] < 1.0 && ws[i] > 0.0 && ws[i] < 1.0)) return 0;
        // The factor 4 of DigitalDesign is left out: the order depends on ratios of edges only,
        // and Unwarp inverts this form.
        passb[i] = std::tan(kPi * wp[i] / 2.0);
        stopb[i] = std::tan(kPi * ws[i] / 2.0);
    }
    switch (mode) {
    case FilterMode::kLowPass:
        if (!(wp[0] < ws[0])) return 0;
        break;
    case FilterMode::kHighPass:
        if (!(wp[0] > ws[0])) return 0;
        break;
    case FilterMode::kBandPass:
        if (!(ws[0] < wp[0] && wp[0] < wp[1] && wp[1] < ws[1])) return 0;
        break;
    case FilterMode::kBandStop:
        if (!(wp[0] < ws[0] && ws[0] < ws[1] && ws[1] < wp[1])) return 0;
        break;
    }
    const OrderTarget target{type, gpass, gstop};
    double nat = 0.0;
    switch (mode) {
    case FilterMode::kLowPass: nat = stopb[0] / passb[0]; break;
    case FilterMode::kHighPass: nat = passb[0] / stopb[0]; break;
    case FilterMode::kBandStop: {
        // The pass edges move inwards as far as the stop band allows without raising the order.
        passb[0] = MinimiseBounded([&](double x) { return BandStopOrder(x, 0, passb, stopb, target); }, passb[0],
                                   stopb[0] - 1e-12);
        // Runs after passb[0] has been moved and uses its new value, so the order of the two
        // searches affects the result. The 1e-12 keeps x off the stop edge, where the selectivity
        // is exactly 1 and its logarithm, a divisor, is 0.
        passb[1] = MinimiseBounded([&](double x) { return BandStopOrder(x, 1, passb, stopb, target); },
                                   stopb[1] + 1e-12, passb[1]);
        nat = std::numeric_limits<double>::infinity();
        for (int i = 0; i < 2; ++i)
            nat = std::min(nat, std::abs(stopb[i] * (passb[0] - passb[1]) / (stopb[i] * stopb[i] - passb[0] * passb[1])));
        break;
    }
    case FilterMode::kBandPass:
        nat = std::numeric_limits<double>::infinity();
        for (int i = 0; i < 2; ++i)
            nat = std::min(nat, std::abs((stopb[i] * stopb[i] - passb[0] * passb[1]) / (stopb[i] * (passb[0] - passb[1]))));
        break;
    }
    // nat is the stop edge of the equivalent low-pass whose pass edge is 1. At 1 or below there is
    // no transition band and no finite order would do.
    if (!(nat > 1.0) || !std::isfinite(nat)) return 0;
    const double gPassM1 = Pow10m1(0.1 * gpass), gStopM1 = Pow10m1(0.1 * gstop);
    int order = 0;
    switch (type) {
    case FilterType::kButterworth: {
        // Example for a low-pass with wp = 0.2, ws = 0.3, 3 dB and 40 dB: nat = 0.5095 / 0.3249 =
        // 1.568, so the quotient is 4.002 / 0.391 = 10.24 and the order 11.
        order = CeilOrder(std::log10(gStopM1 / gPassM1) / (2.0 * std::log10(nat)));
        // The half-power frequency relative to the pass edge at which the loss on that edge is
        // exactly gpass. What rounding up the order gains goes to the stop band. With gpass = 1
        // and order 4, w0 = 0.2589^(-1/8) = 1.184.
        const double w0 = std::pow(gPassM1, -1.0 / (2.0 * order));
        double natural[2] = {0.0, 0.0};
        switch (mode) {
        case FilterMode::kLowPass: natural[0] = w0 * passb[0]; break;
        case FilterMode::kHighPass: natural[0] = passb[0] / w0; break;
        case FilterMode::kBandStop: {
            // The two solutions have opposite signs and magnitudes whose product is passb[0] *
            // passb[1], so the centre of the band is kept.
            const double discr = std::sqrt((passb[1] - passb[0]) * (passb[1] - passb[0]) + 4.0 * w0 * w0 * passb[0] * passb[1]);
            natural[0] = std::abs(((passb[1] - passb[0]) + discr) / (2.0 * w0));
            natural[1] = std::abs(((passb[1] - passb[0]) - discr) / (2.0 * w0));
            break;
        }
        case FilterMode::kBandPass: {
            const double d = passb[1] - passb[0];
            for (int i = 0; i < 2; ++i) {
                const double w = i == 0 ? -w0 : w0;
                natural[i] = std::abs(-w * d / 2.0 + std::sqrt(w * w / 4.0 * d * d + passb[0] * passb[1]));
            }
            break;
        }
        }
        // Both band formulas deliver the upper edge first, while DigitalDesign demands ascending
        // edges.
        if (band && natural[0] > natural[1]) std::swap(natural[0], natural[1]);
        for (int i = 0; i < edges; ++i) wn[i] = Unwarp(natural[i]);
        break;
    }
    case FilterType::kChebyshev1:
        // The low-pass example above needs only 5.301 / 1.021 = 5.19, so order 6, with this type.
        order = CeilOrder(std::acosh(std::sqrt(gStopM1 / gPassM1)) / std::acosh(nat));
        // The prototype's edge is the pass edge, so it is returned as is. For a band-stop these
        // are the edges moved above, not the wp passed in.
        for (int i = 0; i < edges; ++i) wn[i] = Unwarp(passb[i]);
        break;
    case FilterType::kChebyshev2: {
        const double vPassStop = std::acosh(std::sqrt(gStopM1 / gPassM1));
        order = CeilOrder(vPassStop / std::acosh(nat));
        // Where the response is down by gpass, mapped back from the prototype.
        const double newFreq = 1.0 / std::cosh(vPassStop / order);
        double natural[2] = {0.0, 0.0};
        switch (mode) {
        case FilterMode::kLowPass: natural[0] = passb[0] / newFreq; break;
        case FilterMode::kHighPass: natural[0] = passb[0] * newFreq; break;
        case FilterMode::kBandStop:
            natural[0] = newFreq / 2.0 * (passb[0] - passb[1]) +
                         std::sqrt(newFreq * newFreq * (passb[1] - passb[0]) * (passb[1] - passb[0]) / 4.0 + passb[1] * passb[0]);
            // Derived from the product of the edges, which keeps the geometric centre and leaves
            // natural[0] as the lower edge, so no swap is needed.
            natural[1] = passb[1] * passb[0] / natural[0];
            break;
        case FilterMode::kBandPass:
            natural[0] = 1.0 / (2.0 * newFreq) * (passb[0] - passb[1]) +
                         std::sqrt((passb[1] - passb[0]) * (passb[1] - passb[0]) / (4.0 * newFreq * newFreq) + passb[1] * passb[0]);
            natural[1] = passb[0] * passb[1] / natural[0];
            break;
        }
        for (int i = 0; i < edges; ++i) wn[i] = Unwarp(natural[i]);
        break;
    }
    case FilterType::kElliptic: {
        const double arg1Sq = gPassM1 / gStopM1, arg0 = 1.0 / nat;
        // The degree equation solved for n: the ratio K / K' of the selectivity, divided by the
        // same ratio of the discrimination. EllipticDegree goes the other way, from the whole
        // order to the modulus.
        order = CeilOrder(EllipticK(arg0 * arg0) * EllipticKm1(arg1Sq) / (EllipticKm1(arg0 * arg0) * EllipticK(arg1Sq)));
        for (int i = 0; i < edges; ++i) wn[i] = Unwarp(passb[i]);
        break;
    }
    }
    return order;
}

}  // namespace dsp::scientificfilter
