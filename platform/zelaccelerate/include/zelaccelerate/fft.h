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

// The split transforms of RealFFT computed through a complex transform of n / 2 points (the
// even samples as real parts, the odd ones as imaginary parts) and one pass that separates
// the two halves' spectra: FFTW's complex transforms run faster than its real ones at most
// sizes. From 16384 points on, the complex transform is itself cut in two by one radix-2 step
// (FFTW's quickly chosen plans for those lengths run well below the speed of its plans for half
// of them). The same results as RealFFT's split transforms up to float rounding.
class PackedRealFFT {
public:
    explicit PackedRealFFT(std::size_t n);  // n >= 4, a multiple of 4
    ~PackedRealFFT();
    PackedRealFFT(const PackedRealFFT&) = delete;
    PackedRealFFT& operator=(const PackedRealFFT&) = delete;

    std::size_t GetSize() const { return size_; }
    std::size_t GetBinCount() const { return size_ / 2 + 1; }

    // As RealFFT's: re and im hold n / 2 + 1 values; in is left untouched. The imaginary parts
    // of bins 0 and n / 2 are ignored by the inverse.
    void ForwardSplit(const float* in, float* re, float* im);
    // The same for the input first[0 .. n / 2) followed by second[0 .. n / 2), two arrays.
    void ForwardSplit(const float* first, const float* second, float* re, float* im);
    void InverseSplitUnscaled(const float* re, const float* im, float* out);
    // The last n / 2 samples of InverseSplitUnscaled alone (the same values), into out[0 .. n / 2)
    // of any alignment: what overlap-save keeps, without computing or copying the rest.
    void InverseSplitUnscaledLastHalf(const float* re, const float* im, float* out);

private:
    void ForwardHalves(const float* first, const float* second, float* re, float* im);
    void InverseHalves(const float* re, const float* im, float* out, bool lastHalf);

    std::size_t size_, half_;
    bool halves_;      // the complex transform as two of half its length (long transforms)
    float* time_;      // n floats: the packed samples
    float* bins_;      // n / 2 complex values
    float* twiddle_;   // cos and -sin of pi k / half for k = 0 .. half, split
    float* split_;     // the half transform split into real and imaginary parts, half + 1 each
    float* scratch_;   // with halves_: n floats, the two halves' transforms
    float* halfTwiddle_;  // with halves_: cos and -sin of 2 pi j / half for j < half / 2, split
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
