#pragma once
// Peaking (bell) equaliser section after the audio-EQ cookbook: centre frequency, gain in dB
// and quality Q, computed in double precision.

namespace dsp {

// Writes the six taps (b0, b1, b2, a0, a1, a2) normalised so that a0 = 1. The identity
// (1, 0, 0, 1, 0, 0) comes out for a frequency outside (0, sampleRate / 2), a Q that is not
// positive, or any input that is not finite: a section beyond Nyquist would be unstable.
void PeakingEQCoefficients(double* out, double sampleRate, double frequency, double gainDb, double q);

}  // namespace dsp
