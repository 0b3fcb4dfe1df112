#include "zelaccelerate/fft.h"

#include <fftw3.h>

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace accelerate {
namespace {

// FFTW's planner and its plan destruction are not thread-safe; execution is.
std::mutex& PlannerMutex()
{
    static std::mutex m;
    return m;
}

template <class T>
T* AllocateFFTW(std::size_t count)
{
    void* p = fftwf_malloc(sizeof(T) * count);
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
}

fftwf_plan AsPlan(void* p)
{
    return static_cast<fftwf_plan>(p);
}

}  // namespace

RealFFT::RealFFT(std::size_t n) : size_(n)
{
    if (n < 2 || (n & 1u) != 0 || n > (std::size_t(1) << 28)) throw std::invalid_argument("RealFFT size");
    real_ = AllocateFFTW<float>(n);
    fftwf_complex* bins = AllocateFFTW<fftwf_complex>(n / 2 + 1);
    complex_ = bins;
    std::lock_guard<std::mutex> lock(PlannerMutex());
    const int len = static_cast<int>(n);
    forward_ = fftwf_plan_dft_r2c_1d(len, real_, bins, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    inverse_ = fftwf_plan_dft_c2r_1d(len, bins, real_, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

RealFFT::~RealFFT()
{
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        fftwf_destroy_plan(AsPlan(forward_));
        fftwf_destroy_plan(AsPlan(inverse_));
    }
    fftwf_free(real_);
    fftwf_free(complex_);
}

void RealFFT::Forward(const float* in, std::complex<float>* out)
{
    std::memcpy(real_, in, size_ * sizeof(float));
    fftwf_execute(AsPlan(forward_));
    std::memcpy(static_cast<void*>(out), complex_, GetBinCount() * sizeof(fftwf_complex));
}

void RealFFT::Inverse(const std::complex<float>* in, float* out)
{
    std::memcpy(complex_, static_cast<const void*>(in), GetBinCount() * sizeof(fftwf_complex));
    fftwf_complex* bins = static_cast<fftwf_complex*>(complex_);
    bins[0][1] = 0.0f;
    bins[size_ / 2][1] = 0.0f;
    fftwf_execute(AsPlan(inverse_));
    const float scale = 1.0f / static_cast<float>(size_);
    for (std::size_t i = 0; i < size_; ++i) out[i] = real_[i] * scale;
}

void RealFFT::ForwardSplit(const float* in, float* re, float* im)
{
    std::memcpy(real_, in, size_ * sizeof(float));
    fftwf_execute(AsPlan(forward_));
    const float* bins = static_cast<const float*>(complex_);
    const std::size_t count = GetBinCount();
    for (std::size_t k = 0; k < count; ++k) {
        re[k] = bins[2 * k];
        im[k] = bins[2 * k + 1];
    }
}

void RealFFT::InverseSplitUnscaled(const float* re, const float* im, float* out)
{
    float* bins = static_cast<float*>(complex_);
    const std::size_t count = GetBinCount();
    for (std::size_t k = 0; k < count; ++k) {
        bins[2 * k] = re[k];
        bins[2 * k + 1] = im[k];
    }
    bins[1] = 0.0f;
    bins[2 * (size_ / 2) + 1] = 0.0f;
    fftwf_execute(AsPlan(inverse_));
    std::memcpy(out, real_, size_ * sizeof(float));
}

ComplexFFT::ComplexFFT(std::size_t n) : size_(n)
{
    if (n < 1 || n > (std::size_t(1) << 28)) throw std::invalid_argument("ComplexFFT size");
    fftwf_complex* a = AllocateFFTW<fftwf_complex>(n);
    fftwf_complex* b = AllocateFFTW<fftwf_complex>(n);
    in_ = a;
    out_ = b;
    std::lock_guard<std::mutex> lock(PlannerMutex());
    const int len = static_cast<int>(n);
    forward_ = fftwf_plan_dft_1d(len, a, b, FFTW_FORWARD, FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_1d(len, a, b, FFTW_BACKWARD, FFTW_ESTIMATE);
}

ComplexFFT::~ComplexFFT()
{
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        fftwf_destroy_plan(AsPlan(forward_));
        fftwf_destroy_plan(AsPlan(inverse_));
    }
    fftwf_free(in_);
    fftwf_free(out_);
}

void ComplexFFT::Forward(const std::complex<float>* in, std::complex<float>* out)
{
    std::memcpy(in_, static_cast<const void*>(in), size_ * sizeof(fftwf_complex));
    fftwf_execute(AsPlan(forward_));
    std::memcpy(static_cast<void*>(out), out_, size_ * sizeof(fftwf_complex));
}

void ComplexFFT::Inverse(const std::complex<float>* in, std::complex<float>* out)
{
    std::memcpy(in_, static_cast<const void*>(in), size_ * sizeof(fftwf_complex));
    fftwf_execute(AsPlan(inverse_));
    const float scale = 1.0f / static_cast<float>(size_);
    const fftwf_complex* r = static_cast<const fftwf_complex*>(out_);
    for (std::size_t i = 0; i < size_; ++i) out[i] = std::complex<float>(r[i][0] * scale, r[i][1] * scale);
}

}  // namespace accelerate
