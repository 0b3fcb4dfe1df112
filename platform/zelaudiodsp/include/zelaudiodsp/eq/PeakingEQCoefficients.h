#pragma once
// Peaking (bell) equaliser section: centre frequency, gain in dB and quality Q, computed in
// double precision by the bilinear transform of the analogue bell, with the band edges placed
// exactly (Orfanidis' parametric design).

namespace dsp {

// Writes the six taps (b0, b1, b2, a0, a1, a2) normalised so that a0 = 1. The gain at the
// centre is exactly gainDb and the gain at DC and Nyquist is 0 dB. Q is the centre frequency
// over the width of the band in Hz, measured where the response is 3 dB (half power) away from
// the level that ends the band:
//   - a cut deeper than 6 dB: the width where the response is below -3 dB, as for a notch, so
//     a deep cut with Q 60 at 60 Hz removes 1 Hz;
//   - a boost higher than 6 dB: the width where the response is within 3 dB of the peak, as
//     for a band pass;
//   - within +-6 dB, where those levels would lie beyond the middle of the bell: the width at
//     half the gain in dB (the two rules meet there, so the design is continuous in gainDb).
// The identity (1, 0, 0, 1, 0, 0) comes out for a frequency outside (0, sampleRate / 2), a Q
// that is not positive, or any input that is not finite: a section beyond Nyquist would be
// unstable. A band wider than the whole spectrum is narrowed to just below it.
void PeakingEQCoefficients(double* out, double sampleRate, double frequency, double gainDb, double q);

}  // namespace dsp
