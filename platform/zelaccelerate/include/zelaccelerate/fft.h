#pragma once
// Fast Fourier transforms of one fixed length on FFTW (single precision). Constructing or
// destroying a transform plans it and allocates: do it outside the processing path. The
// planner is guarded by one process-wide lock; executing a transform takes no lock and
// allocates nothing, and different transforms may run on different threads at once.
#include <complex>
#include <cstddef>

namespace accelerate {

// Real-to-complex transform of n real samples (n >= 2, even) into n / 2 + 1 bins.
class RealFFT {
public:
    explicit RealFFT(std::size_t n);
    ~RealFFT();
    RealFFT(const RealFFT&) = delete;
    RealFFT& operator=(const RealFFT&) = delete;

    std::size_t GetSize() const { return size_; }
    std::size_t GetBinCount() const { return size_ / 2 + 1; }

    // X[k] = sum x[n] e^(-2 pi i k n / N), unscaled. in and out may be any arrays of the
    // right lengths; in is left untouched.
    void Forward(const float* in, std::complex<float>* out);
    // x[n] = (1 / N) sum X[k] e^(2 pi i k n / N): Inverse(Forward(x)) == x. The imaginary
    // parts of bins 0 and N / 2 are ignored; in is left untouched.
    void Inverse(const std::complex<float>* in, float* out);

    // The same transforms on split spectra: re and im hold n / 2 + 1 values each (split arrays
    // make complex products vectorise plainly). InverseSplitUnscaled leaves out the 1 / N, for
    // callers that fold it into their own factors.
    void ForwardSplit(const float* in, float* re, float* im);
    void InverseSplitUnscaled(const float* re, const float* im, float* out);

private:
    std::size_t size_;
    float* real_;
    void* complex_;
    void* forward_;
    void* inverse_;
};

// Complex-to-complex transform of n points, with the same scaling convention.
class ComplexFFT {
public:
    explicit ComplexFFT(std::size_t n);
    ~ComplexFFT();
    ComplexFFT(const ComplexFFT&) = delete;
    ComplexFFT& operator=(const ComplexFFT&) = delete;

    std::size_t GetSize() const { return size_; }
    void Forward(const std::complex<float>* in, std::complex<float>* out);
    void Inverse(const std::complex<float>* in, std::complex<float>* out);

private:
    std::size_t size_;
    void* in_;
    void* out_;
    void* forward_;
    void* inverse_;
};

}  // namespace accelerate
