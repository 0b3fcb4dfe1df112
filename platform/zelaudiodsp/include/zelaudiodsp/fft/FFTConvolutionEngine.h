#pragma once
// Streaming linear-phase FIR filtering by overlap-add in the frequency domain, and the design
// of the filter's spectrum from a sampled magnitude response.
//
// Sizes for a filter length M: h = M / 2 (the FIR has the 2 h - 1 taps -(h - 1) .. h - 1),
// N = 4 M rounded up to a power of two (the transform size), hop = N - M + 2 new samples per
// block, latency L = hop + h - 1 = h + N - M + 1 frames (7169 for M = 2048).
//
// Every block is the hop newest samples with h - 1 zeros before and the rest of the N points
// zero after, so the circular convolution never wraps; consecutive blocks overlap by M - 2
// samples, which the accumulators add up. Each channel runs through a real-input transform,
// the multiplication by the real, even spectrum and the inverse real transform: the work of
// one complex transform per channel pair, at well under its cost. The queued input and the
// accumulators are double; the transforms run in single precision (the input samples are
// floats, and the rounding of the transforms stays below 1e-6 of full scale), at about half
// the cost of double-precision ones.
#include <vector>

#include "zelaccelerate/FFTImpl.h"
#include "zelaccelerate/aligned.h"
#include "zelaccelerate/fft.h"

namespace dsp {

class FFTConvolutionEngine {
public:
    using Buffer = accelerate::AlignedVector<double>;

    // filterLength is held in [2, 2^24] and channels in [1, 64]. Allocates and plans: not for
    // the processing path.
    FFTConvolutionEngine(int filterLength, int channels);
    ~FFTConvolutionEngine();
    FFTConvolutionEngine(const FFTConvolutionEngine&) = delete;
    FFTConvolutionEngine& operator=(const FFTConvolutionEngine&) = delete;

    static int FFTSizeFor(int filterLength);
    static int HopSizeFor(int filterLength) { return FFTSizeFor(filterLength) - filterLength + 2; }
    static int LatencyFor(int filterLength) { return HopSizeFor(filterLength) + filterLength / 2 - 1; }

    int GetFilterLength() const { return mFilterLength; }
    int GetChannelCount() const { return mNumChannels; }
    int GetFFTSize() const { return mFFTSize; }
    int GetHopSize() const { return mHopSize; }
    int GetLatency() const { return mBlockEnd; }

    // Filters frames of planes channels with the spectrum (GetFFTSize values, real and even,
    // as DesignLinearPhaseSpectrum makes). Engine channels without a plane are fed silence;
    // planes beyond the engine's channels are not touched. Every input frame is read before
    // the output frame at the same position is written, so in == out is allowed. The result
    // does not depend on how a signal is cut into blocks. Allocates nothing.
    void Process(const float* const* in, float* const* out, int planes, int frames, const double* spectrum);

    // Forgets queued input and the accumulated output.
    void Reset();

private:
    void TransformBlock(const double* spectrum);
    double* Input(int channel) { return mInput[static_cast<std::size_t>(channel)].data(); }

    int mFilterLength;
    int mNumChannels;
    int mFFTSize;
    int mWritePos;
    int mWriteStart;
    int mReadPos;
    int mHopSize;
    int mBlockEnd;
    std::vector<Buffer> mInput;   // per channel: the input frame of N values
    std::vector<Buffer> mOutput;  // per channel: the overlap-add accumulators
    accelerate::AlignedVector<float> mTime;  // one channel's frame, then its filtered frame
    accelerate::AlignedVector<float> mRe, mIm;  // one channel's N / 2 + 1 bins, split
    accelerate::AlignedVector<float> mGain;     // the spectrum's N / 2 + 1 weights, 1 / N folded in
    accelerate::PackedRealFFT mFFT;
};

// Spectrum of the zero-phase FIR of 2 h - 1 taps whose response passes through gains[0 .. h]
// (linear magnitudes at 2 k / M of the Nyquist frequency, k = 0 .. h: the bins of an M-point
// transform, k / h for an even M), tapered by the window
// type (a GetFFTWindow code, as its half from the centre outward), on the grid of the engine's
// N-point transform for filterLength M (h = M / 2). The result is real and even; spectrum
// receives N values. A flat gain of 1 gives the unit impulse, so the filter is transparent.
// Allocates: not for the processing path.
void DesignLinearPhaseSpectrum(const double* gains, int filterLength, int windowType, std::vector<double>& spectrum);

}  // namespace dsp
