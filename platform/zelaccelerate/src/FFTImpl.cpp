#include "zelaccelerate/FFTImpl.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

namespace accelerate::transform {
namespace {

// The double-precision planner is FFTW's second planner; like the first it is not
// thread-safe, while executing plans is.
std::mutex& PlannerMutex()
{
    static std::mutex m;
    return m;
}

double* AllocateDoubles(std::size_t count)
{
    void* p = fftw_malloc(sizeof(double) * count);
    if (!p) throw std::bad_alloc();
    return static_cast<double*>(p);
}

// The order counts: RunPlan adds 1 to an Out value to reach the matching In value, so forward in
// place is 0 + 1 and inverse in place is 2 + 1.
enum PlanIndex { kForwardOut, kForwardIn, kInverseOut, kInverseIn };

// FFTW reports 0 for memory aligned as its SIMD code wants it, which blocks from fftw_malloc are.
// The plans here are made on such blocks and may only run on arrays aligned alike.
bool Aligned(const double* p)
{
    return fftw_alignment_of(const_cast<double*>(p)) == 0;
}

}  // namespace

using Impl = FFTImpl<FFTState_Complex_Double_Deinterleaved, std::complex<double>>;

Impl::FFTImpl() = default;

Impl::FFTImpl(unsigned, unsigned size)
{
    SetFFTSize(size);
}

Impl::~FFTImpl()
{
    Release();
}

void Impl::Release()
{
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        for (void*& plan : plans_) {
            if (plan) fftw_destroy_plan(static_cast<fftw_plan>(plan));
            plan = nullptr;
        }
    }
    fftw_free(scratch_);
    scratch_ = nullptr;
    size_ = 0;
}

void Impl::SetFFTSize(unsigned size)
{
    // Checked before Release, so a rejected size leaves the current plans and size in place.
    if (size == 0 || size > (1u << 27)) throw std::invalid_argument("FFT size");
    Release();
    const std::size_t n = size;
    // Plans hold on to the distance between the real and the imaginary array, so they are
    // made for arrays that lie n values apart, as the scratch block's halves do.
    scratch_ = AllocateDoubles(2 * n);
    double* other = AllocateDoubles(2 * n);
    fftw_iodim dim{static_cast<int>(size), 1, 1};
    const unsigned flags = FFTW_ESTIMATE;
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        // The inverse is the forward transform with real and imaginary parts exchanged.
        double *r = scratch_, *i = scratch_ + n, *R = other, *I = other + n;
        plans_[kForwardOut] = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, r, i, R, I, flags);
        plans_[kForwardIn] = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, r, i, r, i, flags);
        plans_[kInverseOut] = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, i, r, I, R, flags);
        plans_[kInverseIn] = fftw_plan_guru_split_dft(1, &dim, 0, nullptr, i, r, i, r, flags);
    }
    // The out-of-place plans needed this block for planning only; RunPlan passes the arrays anew
    // at each execution.
    fftw_free(other);
    // This check stays outside the locked block because Release locks the same mutex, which is not
    // recursive.
    for (void* plan : plans_)
        if (!plan) {
            Release();
            throw std::runtime_error("FFT planning failed");
        }
    // Set last: until the plans exist the size stays 0, and Execute returns at once on 0.
    size_ = size;
}

// True for arrays laid out like the planned ones: real aligned and imag exactly size_ values after
// it, which is 8192 bytes for 1024 points. The alignment of imag then follows from that of real.
bool Impl::TakesDirectly(const double* real, const double* imag) const
{
    const auto r = reinterpret_cast<std::uintptr_t>(real), i = reinterpret_cast<std::uintptr_t>(imag);
    return i > r && i - r == size_ * sizeof(double) && Aligned(real);
}

void Impl::Execute(bool inverse, const double* inReal, const double* inImag, double* outReal, double* outImag)
{
    const std::size_t n = size_;
    if (n == 0) return;
    auto* ri = const_cast<double*>(inReal);
    auto* ii = const_cast<double*>(inImag);
    const bool inPlace = ri == outReal && ii == outImag;
    const auto lo = [](const double* p) { return reinterpret_cast<std::uintptr_t>(p); };
    // Where this counts, each side is one block of 2n values, so comparing block ends is enough.
    // The very same block suits the in-place plan; a partial overlap suits neither kind of plan
    // and takes the scratch path.
    const bool apart = inPlace || lo(outImag) + n * sizeof(double) <= lo(ri) || lo(ii) + n * sizeof(double) <= lo(outReal);
    if (!(TakesDirectly(ri, ii) && TakesDirectly(outReal, outImag) && apart)) {
        // Arrays the plans cannot take directly go through the scratch block.
        double* s = scratch_;
        // Both inputs are copied before either output is written, so the outputs may overlap the
        // inputs, even with the real and imaginary arrays exchanged.
        std::memmove(s, ri, n * sizeof(double));
        std::memmove(s + n, ii, n * sizeof(double));
        RunPlan(inverse, true, s, s + n, s, s + n);
        std::memmove(outReal, s, n * sizeof(double));
        std::memmove(outImag, s + n, n * sizeof(double));
        return;
    }
    RunPlan(inverse, inPlace, ri, ii, outReal, outImag);
}

void Impl::RunPlan(bool inverse, bool inPlace, double* ri, double* ii, double* outReal, double* outImag)
{
    const auto plan = static_cast<fftw_plan>(plans_[(inverse ? kInverseOut : kForwardOut) + (inPlace ? 1 : 0)]);
    if (inverse)
        fftw_execute_split_dft(plan, ii, ri, outImag, outReal);
    else
        fftw_execute_split_dft(plan, ri, ii, outReal, outImag);
}

void Impl::ProcessFwd(const double* inReal, const double* inImag, double* outReal, double* outImag)
{
    Execute(false, inReal, inImag, outReal, outImag);
}

void Impl::ProcessInv(const double* inReal, const double* inImag, double* outReal, double* outImag)
{
    Execute(true, inReal, inImag, outReal, outImag);
    // A forward and an inverse plan in turn multiply the signal by size_, which this takes out.
    // With size 0 the loop does not run, so the infinite scale is never applied.
    const double scale = 1.0 / static_cast<double>(size_);
    for (std::size_t k = 0; k < size_; ++k) {
        outReal[k] *= scale;
        outImag[k] *= scale;
    }
}

CosineTransformI::CosineTransformI(unsigned n) : size_(n)
{
    if (n < 2 || n > (1u << 27)) throw std::invalid_argument("cosine transform size");
    buffer_ = AllocateDoubles(n);
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        // Runs in place on buffer_ and is unscaled: a second pass gives 2(n - 1) times the input.
        // With n = 2, (3, 1) becomes (4, 2) and then (6, 2).
        plan_ = fftw_plan_r2r_1d(static_cast<int>(n), buffer_, buffer_, FFTW_REDFT00, FFTW_ESTIMATE);
    }
    if (!plan_) {
        fftw_free(buffer_);
        throw std::runtime_error("cosine transform planning failed");
    }
}

CosineTransformI::~CosineTransformI()
{
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        fftw_destroy_plan(static_cast<fftw_plan>(plan_));
    }
    fftw_free(buffer_);
}

void CosineTransformI::Process(const double* in, double* out)
{
    // The whole input is copied before out is written, so in and out may be the same array.
    std::memmove(buffer_, in, size_ * sizeof(double));
    fftw_execute(static_cast<fftw_plan>(plan_));
    std::memmove(out, buffer_, size_ * sizeof(double));
}

RealFFTDouble::RealFFTDouble(unsigned n, Directions directions) : size_(n)
{
    if (n < 2 || n % 2 != 0 || n > (1u << 27)) throw std::invalid_argument("real FFT size");
    real_ = AllocateDoubles(n);
    // The n / 2 + 1 complex bins take n + 2 doubles: 5 bins, or 10 doubles, for n = 8.
    bins_ = AllocateDoubles(n + 2);
    auto* bins = static_cast<fftw_complex*>(bins_);
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), real_, bins, FFTW_ESTIMATE);
        inverse_ = directions == Directions::kBoth
                       ? fftw_plan_dft_c2r_1d(static_cast<int>(n), bins, real_, FFTW_ESTIMATE | FFTW_DESTROY_INPUT)
                       : nullptr;
    }
    // A constructor that throws gets no destructor call, so whichever plan was made and both
    // buffers are released by hand.
    if (!forward_ || (directions == Directions::kBoth && !inverse_)) {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        if (forward_) fftw_destroy_plan(static_cast<fftw_plan>(forward_));
        if (inverse_) fftw_destroy_plan(static_cast<fftw_plan>(inverse_));
        fftw_free(real_);
        fftw_free(bins_);
        throw std::runtime_error("real FFT planning failed");
    }
}

RealFFTDouble::~RealFFTDouble()
{
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        fftw_destroy_plan(static_cast<fftw_plan>(forward_));
        if (inverse_) fftw_destroy_plan(static_cast<fftw_plan>(inverse_));
    }
    fftw_free(real_);
    fftw_free(bins_);
}

void RealFFTDouble::Forward(const double* in, std::complex<double>* out)
{
    const std::size_t n = size_, bins = n / 2 + 1;
    auto* cin = const_cast<double*>(in);
    auto* cout = reinterpret_cast<fftw_complex*>(out);
    // The plan was made out of place, so an input and output that start at the same address go
    // through the buffers.
    if (Aligned(cin) && fftw_alignment_of(reinterpret_cast<double*>(out)) == 0 && static_cast<void*>(cin) != static_cast<void*>(out)) {
        fftw_execute_dft_r2c(static_cast<fftw_plan>(forward_), cin, cout);
        return;
    }
    std::memcpy(real_, in, n * sizeof(double));
    fftw_execute_dft_r2c(static_cast<fftw_plan>(forward_), real_, static_cast<fftw_complex*>(bins_));
    std::memcpy(static_cast<void*>(out), bins_, bins * sizeof(fftw_complex));
}

// Gives size_ times the signal. On the direct path the plan may overwrite in, so the caller must
// not count on the bins afterwards.
void RealFFTDouble::InverseUnscaled(std::complex<double>* in, double* out)
{
    const std::size_t n = size_, bins = n / 2 + 1;
    // An object built without the inverse direction has no plan for it and answers with zeros.
    if (!inverse_) {
        std::fill(out, out + n, 0.0);
        return;
    }
    auto* cin = reinterpret_cast<fftw_complex*>(in);
    if (fftw_alignment_of(reinterpret_cast<double*>(in)) == 0 && Aligned(out) && static_cast<void*>(in) != static_cast<void*>(out)) {
        fftw_execute_dft_c2r(static_cast<fftw_plan>(inverse_), cin, out);
        return;
    }
    std::memcpy(bins_, static_cast<const void*>(in), bins * sizeof(fftw_complex));
    fftw_execute_dft_c2r(static_cast<fftw_plan>(inverse_), static_cast<fftw_complex*>(bins_), real_);
    std::memcpy(out, real_, n * sizeof(double));
}

}  // namespace accelerate::transform
