#include "zelaudiodsp/fft/FFTConvolutionEngine.h"

#include <immintrin.h>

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

bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

// The block's passes around the transforms. Each AVX2 form does per element what the plain one
// does (conversions and single products, no fused operations), so the results are the same.
void ToFloatGeneric(std::size_t n, const double* in, float* out)
{
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<float>(in[i]);
}
__attribute__((target("avx2"))) void ToFloatAvx2(std::size_t n, const double* in, float* out)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128 a = _mm256_cvtpd_ps(_mm256_loadu_pd(in + i)), b = _mm256_cvtpd_ps(_mm256_loadu_pd(in + i + 4));
        _mm256_storeu_ps(out + i, _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1));
    }
    for (; i < n; ++i) out[i] = static_cast<float>(in[i]);
}

void ToDoubleGeneric(std::size_t n, const float* in, double* out)
{
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<double>(in[i]);
}
__attribute__((target("avx2"))) void ToDoubleAvx2(std::size_t n, const float* in, double* out)
{
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) _mm256_storeu_pd(out + i, _mm256_cvtps_pd(_mm_loadu_ps(in + i)));
    for (; i < n; ++i) out[i] = static_cast<double>(in[i]);
}

void WeighGeneric(std::size_t n, const float* gain, float* re, float* im)
{
    for (std::size_t k = 0; k < n; ++k) {
        re[k] *= gain[k];
        im[k] *= gain[k];
    }
}
__attribute__((target("avx2"))) void WeighAvx2(std::size_t n, const float* gain, float* re, float* im)
{
    std::size_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256 g = _mm256_loadu_ps(gain + k);
        _mm256_storeu_ps(re + k, _mm256_mul_ps(_mm256_loadu_ps(re + k), g));
        _mm256_storeu_ps(im + k, _mm256_mul_ps(_mm256_loadu_ps(im + k), g));
    }
    WeighGeneric(n - k, gain + k, re + k, im + k);
}

// acc[0 .. overlap) += time, acc[overlap .. overlap + hop) = time, in double.
void OverlapAddGeneric(std::size_t overlap, std::size_t hop, const float* time, double* acc)
{
    for (std::size_t i = 0; i < overlap; ++i) acc[i] += static_cast<double>(time[i]);
    for (std::size_t i = overlap; i < overlap + hop; ++i) acc[i] = static_cast<double>(time[i]);
}
__attribute__((target("avx2"))) void OverlapAddAvx2(std::size_t overlap, std::size_t hop, const float* time, double* acc)
{
    std::size_t i = 0;
    for (; i + 4 <= overlap; i += 4)
        _mm256_storeu_pd(acc + i, _mm256_add_pd(_mm256_loadu_pd(acc + i), _mm256_cvtps_pd(_mm_loadu_ps(time + i))));
    for (; i < overlap; ++i) acc[i] += static_cast<double>(time[i]);
    for (; i + 4 <= overlap + hop; i += 4) _mm256_storeu_pd(acc + i, _mm256_cvtps_pd(_mm_loadu_ps(time + i)));
    for (; i < overlap + hop; ++i) acc[i] = static_cast<double>(time[i]);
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
      mFFT(static_cast<std::size_t>(mFFTSize))
{
    const auto n = static_cast<std::size_t>(mFFTSize);
    mInput.assign(static_cast<std::size_t>(mNumChannels), Buffer(n, 0.0));
    mOutput.assign(static_cast<std::size_t>(mNumChannels), Buffer(n, 0.0));
    mTime.assign(n, 0.0f);
    mRe.assign(n / 2 + 1, 0.0f);
    mIm.assign(n / 2 + 1, 0.0f);
    mGain.assign(n / 2 + 1, 0.0f);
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
    const bool avx2 = HasAvx2();
    int pos = 0;
    while (pos < frames) {
        const int run = std::min(frames - pos, mBlockEnd - mWritePos);
        const auto count = static_cast<std::size_t>(run);
        for (int c = 0; c < active; ++c) (avx2 ? ToDoubleAvx2 : ToDoubleGeneric)(count, in[c] + pos, Input(c) + mWritePos);
        for (int c = active; c < mNumChannels; ++c)
            accelerate::Zero(static_cast<std::size_t>(run), Input(c) + mWritePos);
        for (int c = 0; c < active; ++c)
            (avx2 ? ToFloatAvx2 : ToFloatGeneric)(count, mOutput[static_cast<std::size_t>(c)].data() + mReadPos, out[c] + pos);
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
    float* gain = mGain.data();
    for (std::size_t k = 0; k < bins; ++k) gain[k] = static_cast<float>(spectrum[k] * scale);
    float* time = mTime.data();
    float* re = mRe.data();
    float* im = mIm.data();
    const bool avx2 = HasAvx2();
    for (int c = 0; c < mNumChannels; ++c) {
        // The frame holds float samples and zeros, so the conversion is exact.
        (avx2 ? ToFloatAvx2 : ToFloatGeneric)(n, Input(c), time);
        mFFT.ForwardSplit(time, re, im);
        (avx2 ? WeighAvx2 : WeighGeneric)(bins, gain, re, im);
        mFFT.InverseSplitUnscaled(re, im, time);
        double* acc = mOutput[static_cast<std::size_t>(c)].data();
        accelerate::Move(overlap, acc + hop, acc);
        (avx2 ? OverlapAddAvx2 : OverlapAddGeneric)(overlap, hop, time, acc);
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
    // the same transform in its first M values.
    accelerate::transform::RealFFTDouble fft(static_cast<unsigned>(N),
                                             accelerate::transform::RealFFTDouble::Directions::kForwardOnly);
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
