#pragma once
// Complex transforms in double precision on separate real and imaginary arrays (FFTW's split
// format), for any size from 1 up. Planning allocates and takes FFTW's planner lock: make and
// resize transforms outside the processing path. ProcessFwd and ProcessInv allocate nothing,
// take no lock, and may run on different transforms from different threads at once.
#include <complex>
#include <cstddef>

namespace accelerate::transform {

// Storage layouts a transform can work on.
struct FFTState_Complex_Double_Deinterleaved {};

template <class State, class Sample>
class FFTImpl;

template <>
class FFTImpl<FFTState_Complex_Double_Deinterleaved, std::complex<double>> {
public:
    // No transform until SetFFTSize.
    FFTImpl();
    // flags is reserved (pass 0); size as for SetFFTSize.
    FFTImpl(unsigned flags, unsigned size);
    ~FFTImpl();
    FFTImpl(const FFTImpl&) = delete;
    FFTImpl& operator=(const FFTImpl&) = delete;

    // Plans a transform of size points (throws std::invalid_argument for 0 or above 2^27).
    void SetFFTSize(unsigned size);
    unsigned GetFFTSize() const { return size_; }

    // X[k] = sum x[n] e^(-2 pi i k n / size), unscaled. Each array holds size values; the
    // output may be the input (in place). Any arrays are accepted; the transform runs on them
    // directly (without copying through its scratch block) when each imaginary array starts
    // exactly size values after its real one, on a 64-byte boundary, as in one aligned block
    // of 2 size values.
    void ProcessFwd(const double* inReal, const double* inImag, double* outReal, double* outImag);
    // x[n] = (1 / size) sum X[k] e^(2 pi i k n / size): ProcessInv after ProcessFwd is the
    // identity. Same array rules.
    void ProcessInv(const double* inReal, const double* inImag, double* outReal, double* outImag);

private:
    void Release();
    void Execute(bool inverse, const double* inReal, const double* inImag, double* outReal, double* outImag);

    unsigned size_ = 0;
    bool TakesDirectly(const double* real, const double* imag) const;
    void RunPlan(bool inverse, bool inPlace, double* ri, double* ii, double* outReal, double* outImag);

    double* scratch_ = nullptr;  // real half, then imaginary half
    // Forward and inverse, each out of place and in place.
    void* plans_[4] = {nullptr, nullptr, nullptr, nullptr};
};

// Real-input transform of n >= 2 values (even n) into n / 2 + 1 bins, in double precision, and
// its inverse. Forward: X[k] = sum x[j] e^(-2 pi i k j / n). Inverse gives n times the signal
// (unscaled), from bins whose imaginary parts at 0 and n / 2 are taken as 0; it may overwrite
// its input bins. Arrays starting on a 64-byte boundary run directly; others go through
// scratch buffers. Planning allocates; Forward and Inverse do not.
class RealFFTDouble {
public:
    // Which transforms are planned: planning one of these lengths costs as much as many runs of
    // it, so a user of the forward transform alone plans only that one.
    enum class Directions { kBoth, kForwardOnly };
    explicit RealFFTDouble(unsigned n, Directions directions = Directions::kBoth);
    ~RealFFTDouble();
    RealFFTDouble(const RealFFTDouble&) = delete;
    RealFFTDouble& operator=(const RealFFTDouble&) = delete;

    unsigned GetSize() const { return size_; }
    void Forward(const double* in, std::complex<double>* out);
    // Without an inverse plan (kForwardOnly) out receives n zeros.
    void InverseUnscaled(std::complex<double>* in, double* out);

private:
    unsigned size_;
    double* real_;
    void* bins_;
    void* forward_;
    void* inverse_;
};

// The type-I discrete cosine transform of n >= 2 real values (FFTW's REDFT00):
// Y[k] = X[0] + (-1)^k X[n - 1] + 2 sum_{j = 1 .. n - 2} X[j] cos(pi j k / (n - 1)), unscaled.
// It is the DFT of the even sequence of 2 (n - 1) points that X starts, at a quarter of the
// cost of a complex transform of that size. Planning allocates; Process does not.
class CosineTransformI {
public:
    explicit CosineTransformI(unsigned n);
    ~CosineTransformI();
    CosineTransformI(const CosineTransformI&) = delete;
    CosineTransformI& operator=(const CosineTransformI&) = delete;

    unsigned GetSize() const { return size_; }
    // in and out hold n values each and may be the same array.
    void Process(const double* in, double* out);

private:
    unsigned size_;
    double* buffer_;
    void* plan_;
};

}  // namespace accelerate::transform
