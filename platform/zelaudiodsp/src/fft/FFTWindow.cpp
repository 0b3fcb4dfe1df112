/*
 * Fills a caller's float or double array with a scaled window function. Both public overloads
 * forward to one template, which splits the type word into a shape and a half flag, turns each
 * index into a phase and evaluates the shape there. Nothing is kept between calls.
 */
#include "zelaudiodsp/fft/FFTWindow.h"

#include <cmath>

namespace dsp {
namespace {

// Zeroth-order modified Bessel function of the first kind, by its power series.
double BesselI0(double x)
{
    double sum = 1.0, term = 1.0;
    const double q = x * x / 4.0;
    for (int k = 1; k < 500; ++k) {
        term *= q / (static_cast<double>(k) * static_cast<double>(k));
        sum += term;
        // Below about 1e-16 of the sum a term no longer changes a double, so the series has
        // converged.
        if (term < sum * 1e-17) break;
    }
    return sum;
}

double KaiserBeta(double attenuationDB)
{
    // Written negated so that NaN also gives beta 0, which makes the Kaiser window flat at 1.
    if (!(attenuationDB > 21.0)) return 0.0;
    if (attenuationDB > 50.0) return 0.1102 * (attenuationDB - 8.7);
    return 0.5842 * std::pow(attenuationDB - 21.0, 0.4) + 0.07886 * (attenuationDB - 21.0);
}

double Cosines(double x, const double* a, int terms)
{
    // Alternating signs put the peak at the centre: Hann gives 0.5 - 0.5 = 0 at x = 0 and 0.5 +
    // 0.5 = 1 at x = 0.5.
    double sum = 0.0, sign = 1.0;
    for (int k = 0; k < terms; ++k, sign = -sign) sum += sign * a[k] * std::cos(2.0 * M_PI * k * x);
    return sum;
}

// The window at phase x in [0, 1] (0 and 1 the ends, 0.5 the centre).
double Shape(int shape, double x, double beta, double i0Beta)
{
    static constexpr double kHann[] = {0.5, 0.5};
    static constexpr double kHamming[] = {0.54, 0.46};
    static constexpr double kBlackman[] = {0.42, 0.5, 0.08};
    static constexpr double kBlackmanHarris[] = {0.35875, 0.48829, 0.14128, 0.01168};
    static constexpr double kNuttall[] = {0.355768, 0.487396, 0.144232, 0.012604};
    static constexpr double kFlatTop[] = {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};
    switch (shape) {
    case kFFTWindowRectangular: return 1.0;
    case kFFTWindowTriangular: return 1.0 - std::fabs(2.0 * x - 1.0);
    case kFFTWindowHann: return Cosines(x, kHann, 2);
    case kFFTWindowHamming: return Cosines(x, kHamming, 2);
    case kFFTWindowBlackman: return Cosines(x, kBlackman, 3);
    case kFFTWindowBlackmanHarris: return Cosines(x, kBlackmanHarris, 4);
    case kFFTWindowNuttall: return Cosines(x, kNuttall, 4);
    case kFFTWindowFlatTop: return Cosines(x, kFlatTop, 5);
    default: {
        // t runs from -1 to 1; the centre gives exactly 1 and the ends 1 / i0Beta.
        const double t = 2.0 * x - 1.0;
        return BesselI0(beta * std::sqrt(std::fmax(0.0, 1.0 - t * t))) / i0Beta;
    }
    }
}

template <class T>
bool Fill(T* destination, int length, double scale, int type, double parameter)
{
    const int shape = type & 0xFF;
    // A rejected call leaves the destination untouched.
    if (length < 1 || !destination || shape > kFFTWindowKaiser) return false;
    const double beta = KaiserBeta(parameter);
    const double i0Beta = BesselI0(beta);
    const auto n = static_cast<double>(length);
    for (int i = 0; i < length; ++i) {
        double x;
        // The half window starts at the peak and stops short of the end: length 4 gives 0.5,
        // 0.625, 0.75, 0.875. The full one includes both ends, so length 1 would divide by zero
        // and takes the centre instead.
        if (type & kFFTWindowHalf)
            x = 0.5 + static_cast<double>(i) / (2.0 * n);
        else
            x = length == 1 ? 0.5 : static_cast<double>(i) / (n - 1.0);
        destination[i] = static_cast<T>(scale * Shape(shape, x, beta, i0Beta));
    }
    return true;
}

}  // namespace

bool GetFFTWindow(double* destination, int length, double scale, int type, double parameter)
{
    return Fill(destination, length, scale, type, parameter);
}

bool GetFFTWindow(float* destination, int length, double scale, int type, double parameter)
{
    return Fill(destination, length, scale, type, parameter);
}

}  // namespace dsp
