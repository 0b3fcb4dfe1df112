#pragma once
// Speech enhancement of one chunk of 16 kHz mono audio, for the speech model's evaluator.
//
// Short-time Fourier analysis (512 points, hop 128, square-root Hann windows on analysis and
// synthesis, so that unit gains give back the input exactly). The noise power of each bin is
// estimated from the chunk alone: a smoothed periodogram is compared with its minimum over the
// chunk, frames below a multiple of that minimum count as speech-free, and the noise is the
// average power of the speech-free frames within about 0.3 s, bounded by a multiple of the
// minimum of a lightly smoothed periodogram (so that in a chunk without pauses it does not rise
// to the level of the quietest speech). Frames that hold digital silence (the zeros read
// before the material, an edit) or near silence (below -80 dB of the chunk's peak, as a
// resampler rings before the material) take no part. Non-finite input samples count as zeros.
// The gain is the MMSE log-spectral-amplitude estimator with a decision-directed a priori SNR
// (refined once with the frame's own gain), weighted by the conditional probability of speech
// presence (the a priori absence probability per cell is the share of speech-free frames
// around it), smoothed over neighbouring bins and frames where it is low, and held above a
// floor of -20 dB against musical noise; bins below 60 Hz, where speech has little energy and
// infrasonic noise wanders faster than the estimate follows, are held at the floor.
// The enhanced 16 kHz signal is converted to 48 kHz on libsoxr with the converter's delay
// taken out, so the output is time-aligned with the input.
#include <cstddef>

namespace dsp::speech {

// Enhances one chunk of 16 kHz mono speech; writes 3 * frames samples at 48 kHz to out.
// Stateless per call and safe to call from several threads at once.
void EnhanceSpeechChunk(const float* in, std::size_t frames, float* out);

// Building blocks of the gain, exposed for tests.
// The exponential integral E1(x) = integral from x to infinity of e^-t / t dt, for x > 0,
// to a relative error below 1e-4 (infinity at 0 and below).
float ExponentialIntegralE1(float x);
// The log-spectral-amplitude gain for a priori SNR xi and a posteriori SNR gamma (power
// ratios): xi / (1 + xi) * exp(E1(v) / 2) with v = xi * gamma / (1 + xi), held at or below 1.
float LogSpectralAmplitudeGain(float xi, float gamma);

}  // namespace dsp::speech
