#include "zelaudiodsp/fft/FFTConvolutionEngine.h"

#include <algorithm>

#include "zelaccelerate/vector.h"
#include "zelaudiodsp/fft/FFTWindow.h"

namespace dsp {
namespace {

constexpr int kMaxFilterLength = 1 << 24;
constexpr int kMaxChannels = 64;

int ClampLength(int filterLength)
{
    return std::clamp(filterLength, 2, kMaxFilterLength);
}

}  // namespace

int FFTConvolutionEngine::FFTSizeFor(int filterLength)
{
    // 4 M rounded up to a power of two, in integers (a logarithm ratio can land a hair above
    // a whole number and double the size).
    const long long target = 4LL * ClampLength(filterLength);
    long long n = 1;
    while (n < target) n <<= 1;
    return static_cast<int>(n);
}

FFTConvolutionEngine::FFTConvolutionEngine(int filterLength, int channels)
    : mFilterLength(ClampLength(filterLength)),
      mNumChannels(std::clamp(channels, 1, kMaxChannels)),
      mFFTSize(FFTSizeFor(mFilterLength)),
      mWritePos(mFilterLength / 2 - 1),
      mWriteStart(mWritePos),
      mReadPos(0),
      mHopSize(mFFTSize - mFilterLength + 2),
      mBlockEnd(mHopSize + mWriteStart),
      mFFT(static_cast<unsigned>(mFFTSize))
{
    const auto n = static_cast<std::size_t>(mFFTSize);
    mInput.assign(static_cast<std::size_t>(mNumChannels), Buffer(n, 0.0));
    mOutput.assign(static_cast<std::size_t>(mNumChannels), Buffer(n, 0.0));
    mBins.assign(n / 2 + 1, std::complex<double>());
    mWork.assign(n, 0.0);
}

FFTConvolutionEngine::~FFTConvolutionEngine() = default;

void FFTConvolutionEngine::Reset()
{
    for (auto& b : mInput) std::fill(b.begin(), b.end(), 0.0);
    for (auto& b : mOutput) std::fill(b.begin(), b.end(), 0.0);
    mWritePos = mWriteStart;
    mReadPos = 0;
}

void FFTConvolutionEngine::Process(const float* const* in, float* const* out, int planes, int frames,
                                   const double* spectrum)
{
    if (frames <= 0 || !spectrum) return;
    const int active = std::clamp(planes, 0, mNumChannels);
    int pos = 0;
    while (pos < frames) {
        const int run = std::min(frames - pos, mBlockEnd - mWritePos);
        for (int c = 0; c < active; ++c) {
            const float* src = in[c] + pos;
            double* dst = Input(c) + mWritePos;
            for (int i = 0; i < run; ++i) dst[i] = static_cast<double>(src[i]);
        }
        for (int c = active; c < mNumChannels; ++c)
            accelerate::Zero(static_cast<std::size_t>(run), Input(c) + mWritePos);
        for (int c = 0; c < active; ++c) {
            const double* src = mOutput[static_cast<std::size_t>(c)].data() + mReadPos;
            float* dst = out[c] + pos;
            for (int i = 0; i < run; ++i) dst[i] = static_cast<float>(src[i]);
        }
        mWritePos += run;
        mReadPos += run;
        pos += run;
        if (mWritePos == mBlockEnd) {
            TransformBlock(spectrum);
            mWritePos = mWriteStart;
            mReadPos = 0;
        }
    }
}

void FFTConvolutionEngine::TransformBlock(const double* spectrum)
{
    const auto n = static_cast<std::size_t>(mFFTSize);
    const auto hop = static_cast<std::size_t>(mHopSize);
    const auto overlap = n - hop;
    const std::size_t bins = n / 2 + 1;
    // The inverse transform is unscaled: 1 / N joins the spectrum's weights.
    const double scale = 1.0 / static_cast<double>(n);
    for (int c = 0; c < mNumChannels; ++c) {
        mFFT.Forward(Input(c), mBins.data());
        for (std::size_t k = 0; k < bins; ++k) mBins[k] *= spectrum[k] * scale;
        mFFT.InverseUnscaled(mBins.data(), mWork.data());
        double* acc = mOutput[static_cast<std::size_t>(c)].data();
        accelerate::Move(overlap, acc + hop, acc);
        accelerate::Add_InPlace(overlap, mWork.data(), acc);
        accelerate::Move(hop, mWork.data() + overlap, acc + overlap);
    }
}

void DesignLinearPhaseSpectrum(const double* gains, int filterLength, int windowType, std::vector<double>& spectrum)
{
    using FFT =
        accelerate::transform::FFTImpl<accelerate::transform::FFTState_Complex_Double_Deinterleaved, std::complex<double>>;
    using accelerate::transform::CosineTransformI;
    const int M = ClampLength(filterLength);
    const int h = M / 2;
    const int N = FFTConvolutionEngine::FFTSizeFor(M);
    const auto n = static_cast<std::size_t>(N);
    const auto half = static_cast<std::size_t>(h);

    // The zero-phase impulse response of the sampled curve, for m = 0 .. h - 1:
    // a[m] = (1 / M) (g_0 + 2 sum_{0 < k < M / 2} g_k cos(2 pi k m / M) + g_{M / 2} (-1)^m),
    // the inverse transform of the even M-point spectrum whose one side the gains give.
    std::vector<double> a(half + 1, 0.0);
    // One real transform of the engine's size serves both steps when M divides N (M a power
    // of two): the M-point spectrum spread over every (N / M)-th point of an N-point one has
    // the same transform in its first M values. The engine plans that size too, so the
    // planner's second plan of it costs next to nothing.
    accelerate::transform::RealFFTDouble fft(static_cast<unsigned>(N));
    accelerate::AlignedVector<double> c(n, 0.0);
    accelerate::AlignedVector<std::complex<double>> bins(n / 2 + 1);
    if (N % M == 0) {
        const auto spread = static_cast<std::size_t>(N / M);
        c[0] = gains[0];
        for (std::size_t k = 1; k <= half; ++k) c[k * spread] = c[n - k * spread] = gains[k];
        fft.Forward(c.data(), bins.data());
        for (std::size_t m = 0; m <= half; ++m) a[m] = bins[m].real();
        std::fill(c.begin(), c.end(), 0.0);
    } else if (M % 2 == 0) {
        // A type-I cosine transform of the h + 1 gains is exactly that sum.
        CosineTransformI(static_cast<unsigned>(h + 1)).Process(gains, a.data());
    } else {
        std::vector<double> re(static_cast<std::size_t>(M), 0.0), im(static_cast<std::size_t>(M), 0.0);
        for (std::size_t k = 1; k <= half; ++k) re[k] = re[static_cast<std::size_t>(M) - k] = gains[k];
        re[0] = gains[0];
        FFT(0, static_cast<unsigned>(M)).ProcessFwd(re.data(), im.data(), re.data(), im.data());
        std::copy(re.begin(), re.begin() + static_cast<std::ptrdiff_t>(half), a.begin());
    }
    std::vector<double> window(half, 0.0);
    GetFFTWindow(window.data(), h, 1.0, windowType | kFFTWindowHalf, 140.0);

    // The windowed FIR of 2 h - 1 taps, even about 0, is c[0 .. h - 1] (c[N - m] = c[m]); its
    // N-point spectrum is real and even: H[k] = c[0] + 2 sum_m c[m] cos(2 pi k m / N), the
    // real part of the FIR's real-input transform.
    const double scale = 1.0 / static_cast<double>(M);
    for (std::size_t m = 0; m < half; ++m) c[m] = a[m] * scale * window[m];
    for (std::size_t m = 1; m < half; ++m) c[n - m] = c[m];
    fft.Forward(c.data(), bins.data());
    std::vector<double> result(n);
    for (std::size_t k = 0; k <= n / 2; ++k) result[k] = bins[k].real();
    for (std::size_t k = n / 2 + 1; k < n; ++k) result[k] = result[n - k];
    spectrum.swap(result);
}

}  // namespace dsp
