#pragma once
// Speech enhancement of one chunk of 16 kHz mono audio, for the speech model's evaluator.
#include <cstddef>

namespace dsp::speech {

// Enhances one chunk of 16 kHz mono speech; writes 3 * frames samples at 48 kHz to out.
// Stateless per call and safe to call from several threads at once.
void EnhanceSpeechChunk(const float* in, std::size_t frames, float* out);

}  // namespace dsp::speech
