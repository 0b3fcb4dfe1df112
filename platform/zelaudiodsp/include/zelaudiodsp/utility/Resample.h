#pragma once
// Whole-signal sample-rate conversion of one plane (for impulse responses and other data
// converted once, off the processing path), on libsoxr's band-limited polyphase converter at
// its very-high quality: flat passband to 0.91 of the lower Nyquist frequency, stopband
// rejection beyond 150 dB, linear phase.
#include <cstddef>
#include <vector>

#include "zelcore/checkedvalue.h"

namespace dsp::utility {

// out receives round(frames x toRate / fromRate) samples of the input converted from fromRate
// to toRate, times gain when gain is set. Equal rates, or a rate of 0 (no conversion is
// defined), copy the input. The delay of the converter's filter is taken out: sample i of the
// output lies at time i / toRate as sample j of the input lies at j / fromRate. Answers false
// (with out empty) only when the converter fails.
bool Resample(unsigned fromRate, unsigned toRate, std::size_t frames, const float* in, std::vector<float>& out,
              zelcore::checked_value<float> gain);

}  // namespace dsp::utility
