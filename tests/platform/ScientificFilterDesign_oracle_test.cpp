// The classic filter designs and order estimates against scipy.signal (butter, cheby1,
// cheby2, ellip and buttord, cheb1ord, cheb2ord, ellipord) on the same specifications.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zelaudiodsp/scientificfilter/FilterDesign.h"

namespace {

using namespace dsp::scientificfilter;

constexpr double kPi = 3.14159265358979323846;
// Must equal the point count in the script's geomspace call, since the results are compared point
// by point.
constexpr int kGridPoints = 400;

// Reads one case per line and prints one line per case, in order. A design line yields 400 pairs
// of real and imaginary parts; an order line yields the order and then one or two edge
// frequencies. The edges are fractions of the Nyquist frequency. Order lines carry both slots of
// each edge pair, so the stop edges start at field 5 and the limits at field 7 even when only one
// edge counts.
const char* const kScript = R"PY(
import sys
import numpy as np
from scipy import signal
btypes = ['lowpass', 'highpass', 'bandpass', 'bandstop']
grid = np.geomspace(1e-4, 0.999, 400) * np.pi
for line in open(sys.argv[1]):
    f = line.split()
    if not f:
        continue
    t, m = int(f[1]), int(f[2])
    if f[0] == 'design':
        n, rp, rs = int(f[3]), float(f[4]), float(f[5])
        wn = [float(f[6]), float(f[7])] if m >= 2 else float(f[6])
        if t == 0: sos = signal.butter(n, wn, btypes[m], output='sos')
        elif t == 1: sos = signal.cheby1(n, rp, wn, btypes[m], output='sos')
        elif t == 2: sos = signal.cheby2(n, rs, wn, btypes[m], output='sos')
        else: sos = signal.ellip(n, rp, rs, wn, btypes[m], output='sos')
        w, h = signal.sosfreqz(sos, worN=grid)
        print(' '.join('%.17g %.17g' % (x.real, x.imag) for x in h))
    else:
        k = 2 if m >= 2 else 1
        wp = [float(x) for x in f[3:3 + k]]
        ws = [float(x) for x in f[5:5 + k]]
        gpass, gstop = float(f[7]), float(f[8])
        func = [signal.buttord, signal.cheb1ord, signal.cheb2ord, signal.ellipord][t]
        n, wn = func(wp if k == 2 else wp[0], ws if k == 2 else ws[0], gpass, gstop)
        print(n, ' '.join('%.17g' % x for x in np.atleast_1d(wn)))
)PY";

// Gives the script's grid in radians per sample: k = 0 is 1e-4 pi, k = 399 is 0.999 pi, with a
// constant ratio between neighbours.
double GridW(int k)
{
    return 1e-4 * std::pow(0.999 / 1e-4, static_cast<double>(k) / (kGridPoints - 1)) * kPi;
}

// Runs the script over the case lines; one output line per case, or none when scipy is missing.
std::vector<std::string> RunScipy(const std::vector<std::string>& cases)
{
    char dir[] = "/tmp/zel_scipy_XXXXXX";
    // mkdtemp replaces the X characters in dir itself, so the array must be writable and the file
    // paths can be built only afterwards.
    if (!mkdtemp(dir)) return {};
    const std::string script = std::string(dir) + "/oracle.py", input = std::string(dir) + "/cases.txt",
                      output = std::string(dir) + "/out.txt";
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before Python starts.
    std::ofstream(script) << kScript;
    {
        // The inner scope closes the case file before the command reads it.
        std::ofstream in(input);
        for (const auto& c : cases) in << c << "\n";
    }
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + input + "' > '" + output + "' 2>/dev/null";
    std::vector<std::string> lines;
    // A non-zero exit status, as from a failed import, leaves the list empty; the callers notice
    // this by comparing its size with the number of cases.
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream out(output);
        for (std::string line; std::getline(out, line);) lines.push_back(line);
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    return lines;
}

// The names follow the same numbering as the type branches in the script; t must be 0 to 3.
const char* TypeName(int t)
{
    static const char* const names[] = {"butter", "cheby1", "cheby2", "ellip"};
    return names[t];
}

// The mode indexes the script's btypes list: 0 low-pass, 1 high-pass, 2 band-pass, 3 band-stop.
// The edges w0 and w1 are fractions of Nyquist, and w1 is unused for modes 0 and 1. Each case
// carries both ripple values, though the script passes on only those its design type takes.
struct DesignCase {
    int type, mode, order;
    double rp, rs, w0, w1;
};

// Builds 22 cases for each of the four types, 88 in all, with odd and even orders.
std::vector<DesignCase> DesignCases()
{
    std::vector<DesignCase> cases;
    for (int t = 0; t < 4; ++t) {
        for (int order : {1, 2, 5, 8, 13}) {
            cases.push_back({t, 0, order, 1.0, 50.0, 0.2, 0.0});
            cases.push_back({t, 1, order, 0.5, 40.0, 0.01, 0.0});
        }
        cases.push_back({t, 0, 6, 0.1, 80.0, 0.002, 0.0});
        cases.push_back({t, 1, 9, 3.0, 30.0, 0.9, 0.0});
        for (int order : {1, 3, 6, 10}) {
            cases.push_back({t, 2, order, 1.0, 60.0, 0.05, 0.3});
            cases.push_back({t, 3, order, 0.5, 40.0, 0.1, 0.15});
        }
        // Very narrow bands near zero frequency crowd the poles together, which makes these
        // designs sensitive to rounding.
        cases.push_back({t, 2, 4, 0.2, 70.0, 0.0025, 0.0026});
        cases.push_back({t, 3, 2, 1.0, 20.0, 0.0024, 0.0026});
    }
    return cases;
}

TEST(ScientificFilterDesignOracle, SectionsMatchScipyDesigns)
{
    const auto cases = DesignCases();
    std::vector<std::string> lines;
    for (const auto& c : cases) {
        std::ostringstream s;
        // Seventeen significant digits let a double survive the trip through text unchanged, so
        // both sides design from the same numbers.
        s.precision(17);
        s << "design " << c.type << " " << c.mode << " " << c.order << " " << c.rp << " " << c.rs << " " << c.w0 << " "
          << c.w1;
        lines.push_back(s.str());
    }
    const auto results = RunScipy(lines);
    ASSERT_EQ(results.size(), cases.size()) << "scipy.signal did not answer";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DesignCase& c = cases[i];
        SCOPED_TRACE(std::string(TypeName(c.type)) + " mode " + std::to_string(c.mode) + " order " +
                     std::to_string(c.order) + " wn " + std::to_string(c.w0) + " " + std::to_string(c.w1));
        const double wn[2] = {c.w0, c.w1};
        ZPK zpk;
        ASSERT_TRUE(DigitalDesign(static_cast<FilterType>(c.type), static_cast<FilterMode>(c.mode), c.order, wn, c.rp,
                                  c.rs, zpk));
        // The reference frequency lies in the pass band of each mode: pi for high-pass, the
        // geometric mean of the edges for band-pass, and zero for low-pass and band-stop. Edges of
        // 0.05 and 0.3 give about 0.122 pi.
        const double wRef = c.mode == 1 ? kPi : (c.mode == 2 ? kPi * std::sqrt(c.w0 * c.w1) : 0.0);
        SectionDesign sections;
        ASSERT_TRUE(ToSections(zpk, wRef, sections));
        std::istringstream in(results[i]);
        double worstPass = 0.0, worstStop = 0.0;
        for (int k = 0; k < kGridPoints; ++k) {
            double re = 0.0, im = 0.0;
            in >> re >> im;
            const std::complex<double> theirs(re, im), ours = sections.Response(GridW(k));
            // The tiny offset keeps the logarithm finite where the reference response is exactly
            // zero.
            const double theirsDb = 20.0 * std::log10(std::abs(theirs) + 1e-300);
            // Above -6 dB the two are compared in decibels. Below it the linear difference is
            // used, because near a zero of the response a minute absolute error becomes a huge one
            // in decibels.
            if (theirsDb > -6.0) {
                worstPass = std::max(worstPass, std::abs(20.0 * std::log10(std::abs(ours)) - theirsDb));
            } else {
                worstStop = std::max(worstStop, std::abs(std::abs(ours) - std::abs(theirs)));
            }
        }
        // The stream fails if the line held fewer than 400 pairs, so missing numbers cannot pass
        // as zeros.
        ASSERT_TRUE(in) << "short scipy answer";
        EXPECT_LT(worstPass, 0.01) << "dB apart in the pass band";
        EXPECT_LT(worstStop, 1e-4) << "apart (linear) in the stop band";
    }
}

// Pass edges wp and stop edges ws are fractions of Nyquist; the second of each pair counts only
// for the band modes. Both gpass and gstop are positive decibel figures.
struct OrderCase {
    int type, mode;
    double wp0, wp1, ws0, ws1, gpass, gstop;
};

TEST(ScientificFilterDesignOracle, OrderEstimatesMatchScipyAndMeetTheSpecification)
{
    std::vector<OrderCase> cases;
    for (int t = 0; t < 4; ++t) {
        cases.push_back({t, 0, 0.2, 0, 0.3, 0, 1.0, 40.0});
        cases.push_back({t, 0, 0.01, 0, 0.0125, 0, 0.5, 60.0});
        // For high-pass the stop edge lies below the pass edge, the reverse of the low-pass cases.
        cases.push_back({t, 1, 0.3, 0, 0.2, 0, 3.0, 30.0});
        cases.push_back({t, 1, 0.002, 0, 0.001, 0, 0.1, 50.0});
        cases.push_back({t, 2, 0.2, 0.5, 0.1, 0.6, 1.0, 40.0});
        cases.push_back({t, 2, 0.02, 0.021, 0.018, 0.024, 0.5, 30.0});
        cases.push_back({t, 3, 0.1, 0.6, 0.2, 0.5, 1.0, 40.0});
        cases.push_back({t, 3, 0.0215, 0.0238, 0.0217, 0.0220, 0.01, 6.0});
    }
    std::vector<std::string> lines;
    for (const auto& c : cases) {
        std::ostringstream s;
        s.precision(17);
        s << "order " << c.type << " " << c.mode << " " << c.wp0 << " " << c.wp1 << " " << c.ws0 << " " << c.ws1 << " "
          << c.gpass << " " << c.gstop;
        lines.push_back(s.str());
    }
    const auto results = RunScipy(lines);
    ASSERT_EQ(results.size(), cases.size()) << "scipy.signal did not answer";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const OrderCase& c = cases[i];
        SCOPED_TRACE(std::string(TypeName(c.type)) + "ord mode " + std::to_string(c.mode) + " case " + std::to_string(i));
        const bool band = c.mode >= 2;
        const double wp[2] = {c.wp0, c.wp1}, ws[2] = {c.ws0, c.ws1};
        double wn[2] = {0.0, 0.0};
        const int order = EstimateOrder(static_cast<FilterType>(c.type), static_cast<FilterMode>(c.mode), wp, ws,
                                        c.gpass, c.gstop, wn);
        std::istringstream in(results[i]);
        int theirOrder = 0;
        double theirWn[2] = {0.0, 0.0};
        in >> theirOrder >> theirWn[0];
        // Only the band modes print a second edge; reading it for the others would put the stream
        // into a failed state.
        if (band) in >> theirWn[1];
        ASSERT_TRUE(in) << "short scipy answer";
        EXPECT_EQ(order, theirOrder);
        // The tolerance is relative, so an edge near 0.002 is held as tightly as one near 0.5.
        for (int e = 0; e < (band ? 2 : 1); ++e) EXPECT_NEAR(wn[e], theirWn[e], 1e-4 * theirWn[e]);

        // The design at that order keeps the pass band within gpass and the stop band at or
        // below -gstop.
        if (order > kMaxOrder) continue;
        ZPK zpk;
        // Uses the edges EstimateOrder returned along with its order, so the two are tested as a
        // pair; the limits of the specification serve as the ripple values.
        ASSERT_TRUE(DigitalDesign(static_cast<FilterType>(c.type), static_cast<FilterMode>(c.mode), order, wn, c.gpass,
                                  c.gstop, zpk));
        const double wRef = c.mode == 1 ? kPi : (c.mode == 2 ? kPi * std::sqrt(c.wp0 * c.wp1) : 0.0);
        SectionDesign sections;
        ASSERT_TRUE(ToSections(zpk, wRef, sections));
        const auto db = [&](double w) { return 20.0 * std::log10(std::abs(sections.Response(kPi * w))); };
        // Frequencies between the pass and stop edges belong to neither band and go unchecked:
        // with edges 0.2 and 0.3 in mode 0, w = 0.25 is skipped.
        const auto inPass = [&](double w) {
            switch (c.mode) {
            case 0: return w <= c.wp0;
            case 1: return w >= c.wp0;
            case 2: return w >= c.wp0 && w <= c.wp1;
            default: return w <= c.wp0 || w >= c.wp1;
            }
        };
        const auto inStop = [&](double w) {
            switch (c.mode) {
            case 0: return w >= c.ws0;
            case 1: return w <= c.ws0;
            case 2: return w <= c.ws0 || w >= c.ws1;
            default: return w >= c.ws0 && w <= c.ws1;
            }
        };
        for (int k = 0; k < 4000; ++k) {
            // Spaces 4000 points evenly in the logarithm from 1e-5 to 0.9999 of Nyquist, so that
            // low, narrow bands get points too.
            const double w = 1e-5 * std::pow(0.9999 / 1e-5, k / 3999.0);
            if (inPass(w)) {
                EXPECT_GE(db(w), -c.gpass - 0.01) << "pass band at w = " << w;
            }
            if (inStop(w)) {
                EXPECT_LE(db(w), -c.gstop + 0.01) << "stop band at w = " << w;
            }
        }
    }
}

}  // namespace
