#pragma once
// Analysis and design windows. A type code's low byte selects the shape:
//   0 rectangular, 1 triangular (Bartlett), 2 Hann, 3 Hamming, 4 Blackman,
//   5 Blackman-Harris (4 terms, -92 dB side lobes), 6 Nuttall (4 terms, continuous first
//   derivative), 7 flat top, 8 Kaiser (parameter = side-lobe attenuation in dB, which sets
//   beta by Kaiser's formula).
// kFFTWindowHalf (0x200) asks for the half of a symmetric window from its centre outward:
// destination[0] is the peak and the values fall towards destination[length - 1] (the half of
// a window of 2 length + 1 points, its centre and the length points to one side). Without it
// the whole symmetric window of length points is written.
namespace dsp {

enum FFTWindowType : int {
    kFFTWindowRectangular = 0,
    kFFTWindowTriangular = 1,
    kFFTWindowHann = 2,
    kFFTWindowHamming = 3,
    kFFTWindowBlackman = 4,
    kFFTWindowBlackmanHarris = 5,
    kFFTWindowNuttall = 6,
    kFFTWindowFlatTop = 7,
    kFFTWindowKaiser = 8,
};
constexpr int kFFTWindowHalf = 0x200;

// Writes length values, each multiplied by scale. Answers false, writing nothing, for a
// length below 1 or an unknown shape.
bool GetFFTWindow(double* destination, int length, double scale, int type, double parameter);
bool GetFFTWindow(float* destination, int length, double scale, int type, double parameter);

}  // namespace dsp
