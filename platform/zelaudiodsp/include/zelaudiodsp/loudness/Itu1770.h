#pragma once
// The two K-weighting stages of ITU-R BS.1770 designed for any sample rate: the pre-filter (a
// high shelf of about +4 dB above 1.5 kHz modelling the head) and the RLB high-pass (about
// 38 Hz). Both come from their analogue prototypes through the bilinear transform with the
// frequency prewarped, so that at 48 kHz they equal the coefficients the recommendation lists.
namespace dsp {

// y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] - a1 y[n-1] - a2 y[n-2]
struct SecondOrderIIRCoefficients {
    double a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;
};

class Itu1770 {
public:
    // A rate that is not finite and positive, or at which the stage's corner lies at or above
    // Nyquist, gives the pass-through section (b0 = 1).
    static SecondOrderIIRCoefficients CalculatePrefilterCoefficients(double rate);
    static SecondOrderIIRCoefficients CalculateRLBfilterCoefficients(double rate);
};

}  // namespace dsp
