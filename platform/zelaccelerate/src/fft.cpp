/*
 * Runs single-precision real and complex Fourier transforms over FFTW, with plans made once in the
 * constructors and reused by the calls. One class wraps FFTW's real transform, one treats n real
 * samples as n / 2 complex ones and converts the spectrum itself, in plain or AVX2 code chosen at
 * run time, and one does complex transforms. From 8192 complex points on, the second cuts its
 * transform into two halves joined by a radix-2 step. Work buffers belong to the object, so calls
 * on one object must not overlap in time; the mutex guards only the making and destroying of
 * plans.
 */
#include "zelaccelerate/fft.h"

#include <fftw3.h>

#include <immintrin.h>

#include <cmath>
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
    // An even size gives the spectrum a bin at exactly n / 2, which the inverses address as size_
    // / 2. The upper limit keeps the length within the int that FFTW takes.
    if (n < 2 || (n & 1u) != 0 || n > (std::size_t(1) << 28)) throw std::invalid_argument("RealFFT size");
    real_ = AllocateFFTW<float>(n);
    fftwf_complex* bins = AllocateFFTW<fftwf_complex>(n / 2 + 1);
    complex_ = bins;
    std::lock_guard<std::mutex> lock(PlannerMutex());
    const int len = static_cast<int>(n);
    // Both plans may overwrite their input. That is harmless here because they run on the object's
    // own buffers, which are filled anew before each execution.
    forward_ = fftwf_plan_dft_r2c_1d(len, real_, bins, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
    inverse_ = fftwf_plan_dft_c2r_1d(len, bins, real_, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
}

RealFFT::~RealFFT()
{
    {
        // The lock covers only the plans; the buffers are freed after it is released, once no plan
        // refers to them.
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
    // The first and the middle bin of a real signal's spectrum are real. Clearing their imaginary
    // parts makes the input one that a real signal can have, whatever the caller left there.
    bins[0][1] = 0.0f;
    bins[size_ / 2][1] = 0.0f;
    fftwf_execute(AsPlan(inverse_));
    // The plan returns size_ times the signal, so dividing here makes Inverse undo Forward.
    // InverseSplitUnscaled leaves that factor in for the caller.
    const float scale = 1.0f / static_cast<float>(size_);
    for (std::size_t i = 0; i < size_; ++i) out[i] = real_[i] * scale;
}

void RealFFT::ForwardSplit(const float* in, float* re, float* im)
{
    std::memcpy(real_, in, size_ * sizeof(float));
    fftwf_execute(AsPlan(forward_));
    // The bins lie as pairs of floats, real part first, so bin k is at 2k and 2k + 1.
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
    // The same two imaginary parts as in Inverse, addressed as floats: for size_ = 8 they are at 1
    // and 9, the latter belonging to bin 4.
    bins[1] = 0.0f;
    bins[2 * (size_ / 2) + 1] = 0.0f;
    fftwf_execute(AsPlan(inverse_));
    std::memcpy(out, real_, size_ * sizeof(float));
}

namespace {

// X[k] for k = 0 .. h from Z, the h-point transform of z[j] = x[2j] + i x[2j + 1] (split, with
// Z[h] = Z[0]): X[k] = E[k] + W^k O[k], E = (Z[k] + conj Z[h - k]) / 2 the even samples'
// spectrum, O = (Z[k] - conj Z[h - k]) / 2i the odd ones', W = e^(-i pi / h).
inline __attribute__((always_inline)) void UnpackKernel(std::size_t h, const float* __restrict zr,
                                                        const float* __restrict zi, const float* __restrict wr,
                                                        const float* __restrict wi, float* __restrict re,
                                                        float* __restrict im)
{
    // The loop includes h, and k = 0 reads entry h, so the arrays hold h + 1 values. For x = 1, 2,
    // 3, 4 and h = 2, Z is 4 + 6i, -2 - 2i and again 4 + 6i. Bin 0 has E = 4 and O = 6, giving 10;
    // bin 2 has W^2 = -1, giving -2; bin 1 has E = -2, O = -2 and W = -i, giving -2 + 2i.
    for (std::size_t k = 0; k <= h; ++k) {
        const float ar = zr[k], ai = zi[k], br = zr[h - k], bi = -zi[h - k];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float orr = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
        re[k] = er + (wr[k] * orr - wi[k] * oi);
        im[k] = ei + (wr[k] * oi + wi[k] * orr);
    }
}

// The inverse's packing: Z[k] = (X[k] + conj X[h - k]) + i W^-k (X[k] - conj X[h - k]) for
// k = 1 .. h - 1, twice the packed spectrum, so the unscaled inverse gives n x like a real one.
inline __attribute__((always_inline)) void PackKernel(std::size_t h, const float* __restrict re,
                                                      const float* __restrict im, const float* __restrict wr,
                                                      const float* __restrict wi, float* __restrict zr,
                                                      float* __restrict zi)
{
    // Bin 0 is left to the caller, since it pairs with bin h and needs only their real parts.
    // Going on from the unpacking example, X[1] = -2 + 2i with h = 2 pairs with itself: s = -4, d
    // = 4i, t = -4, so Z[1] = -4 - 4i, twice the -2 - 2i that the forward packing had.
    for (std::size_t k = 1; k < h; ++k) {
        const float ar = re[k], ai = im[k], br = re[h - k], bi = -im[h - k];
        const float sr = ar + br, si = ai + bi, dr = ar - br, di = ai - bi;
        // W^-k = wr - i wi.
        const float tr = wr[k] * dr + wi[k] * di, ti = wr[k] * di - wi[k] * dr;
        zr[k] = sr - ti;
        zi[k] = si + tr;
    }
}

inline __attribute__((always_inline)) void DeinterleaveKernel(std::size_t h, const float* __restrict z,
                                                              float* __restrict zr, float* __restrict zi)
{
    for (std::size_t k = 0; k < h; ++k) {
        zr[k] = z[2 * k];
        zi[k] = z[2 * k + 1];
    }
}

inline __attribute__((always_inline)) void InterleaveKernel(std::size_t h, const float* __restrict zr,
                                                            const float* __restrict zi, float* __restrict z)
{
    for (std::size_t k = 0; k < h; ++k) {
        z[2 * k] = zr[k];
        z[2 * k + 1] = zi[k];
    }
}

void UnpackGeneric(std::size_t h, const float* z, float* zr, float* zi, const float* wr, const float* wi, float* re,
                   float* im)
{
    DeinterleaveKernel(h, z, zr, zi);
    // A transform of h points is periodic, so bin h equals bin 0. The copy lets the kernel read
    // the mirror of k = 0 without a special case, and needs room for h + 1 values.
    zr[h] = zr[0];
    zi[h] = zi[0];
    UnpackKernel(h, zr, zi, wr, wi, re, im);
}
// The same passes eight bins at a time (the mirrored bins loaded and reversed in registers),
// with each value's operations in the scalar order: the results are the generic ones bit for
// bit.
// The unpack from split values zr[0 .. h), zi[0 .. h) (zr[h] and zi[h] are set here).
__attribute__((target("avx2"))) void UnpackSplitAvx2(std::size_t h, float* zr, float* zi, const float* wr,
                                                     const float* wi, float* re, float* im)
{
    std::size_t k = 0;
    zr[h] = zr[0];
    zi[h] = zi[0];
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256 half = _mm256_set1_ps(0.5f), minusHalf = _mm256_set1_ps(-0.5f);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    k = 0;
    // A step touches bins k to k + 7 and their mirrors h - k - 7 to h - k, so k + 7 <= h keeps
    // both inside 0 .. h. For h = 16 the steps read 0 .. 7 with mirrors 9 .. 16, then 8 .. 15 with
    // mirrors 1 .. 8, and bin 16 is left to the scalar loop.
    for (; k + 7 <= h; k += 8) {
        const __m256 ar = _mm256_loadu_ps(zr + k), ai = _mm256_loadu_ps(zi + k);
        const __m256 br = _mm256_permutevar8x32_ps(_mm256_loadu_ps(zr + h - k - 7), reverse);
        // Flipping the sign bit is the scalar code's negation of the mirrored imaginary part,
        // including for zeros.
        const __m256 bi = _mm256_xor_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(zi + h - k - 7), reverse), sign);
        const __m256 er = _mm256_mul_ps(half, _mm256_add_ps(ar, br)), ei = _mm256_mul_ps(half, _mm256_add_ps(ai, bi));
        const __m256 orr = _mm256_mul_ps(half, _mm256_sub_ps(ai, bi));
        const __m256 oi = _mm256_mul_ps(minusHalf, _mm256_sub_ps(ar, br));
        const __m256 c = _mm256_loadu_ps(wr + k), d = _mm256_loadu_ps(wi + k);
        // Products and sums stay separate operations, grouped as in the scalar line. A fused
        // multiply-add would round once instead of twice and could break the bit for bit match
        // with the generic code.
        _mm256_storeu_ps(re + k, _mm256_add_ps(er, _mm256_sub_ps(_mm256_mul_ps(c, orr), _mm256_mul_ps(d, oi))));
        _mm256_storeu_ps(im + k, _mm256_add_ps(ei, _mm256_add_ps(_mm256_mul_ps(c, oi), _mm256_mul_ps(d, orr))));
    }
    for (; k <= h; ++k) {
        const float ar = zr[k], ai = zi[k], br = zr[h - k], bi = -zi[h - k];
        const float er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const float orr = 0.5f * (ai - bi), oi = -0.5f * (ar - br);
        re[k] = er + (wr[k] * orr - wi[k] * oi);
        im[k] = ei + (wr[k] * oi + wi[k] * orr);
    }
}
__attribute__((target("avx2"))) void UnpackAvx2(std::size_t h, const float* z, float* zr, float* zi, const float* wr,
                                                const float* wi, float* re, float* im)
{
    std::size_t k = 0;
    for (; k + 8 <= h; k += 8) {
        const __m256 a = _mm256_loadu_ps(z + 2 * k), b = _mm256_loadu_ps(z + 2 * k + 8);
        // The shuffle works within 128-bit lanes, so the real parts come out as 0 1 4 5 | 2 3 6 7.
        // The 64-bit permutation 0xD8 below swaps the two middle pairs and restores 0 .. 7; the
        // imaginary parts go the same way.
        const __m256 even = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m256 odd = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm256_storeu_ps(zr + k, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(even), 0xD8)));
        _mm256_storeu_ps(zi + k, _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(odd), 0xD8)));
    }
    for (; k < h; ++k) {
        zr[k] = z[2 * k];
        zi[k] = z[2 * k + 1];
    }
    // Fills the extra entry h itself, so only h values of each array are ready at this point.
    UnpackSplitAvx2(h, zr, zi, wr, wi, re, im);
}

// With the transform in two halves: the even bins o[0 .. q) and the odd bins o[q .. 2q)
// (interleaved complex) straight into split natural order zr[0 .. 2q), zi[0 .. 2q), and back.
// They do in one pass what MergeBins and the deinterleave (SplitBins and the interleave) do in
// two: the same values in the same places.
__attribute__((target("avx2"))) void MergeSplitAvx2(std::size_t q, const float* o, float* zr, float* zi)
{
    std::size_t k = 0;
    for (; k + 4 <= q; k += 4) {
        const __m256 even = _mm256_loadu_ps(o + 2 * k), odd = _mm256_loadu_ps(o + 2 * (q + k));
        // Within each lane this pairs an even bin with the odd bin that follows it, real parts in
        // the low double and imaginary parts in the high one. Taking the low doubles of lo and hi
        // then gives eight real parts in natural order, and taking the high doubles gives the
        // imaginary ones.
        const __m256d lo = _mm256_castps_pd(_mm256_unpacklo_ps(even, odd));
        const __m256d hi = _mm256_castps_pd(_mm256_unpackhi_ps(even, odd));
        _mm256_storeu_ps(zr + 2 * k, _mm256_castpd_ps(_mm256_shuffle_pd(lo, hi, 0x0)));
        _mm256_storeu_ps(zi + 2 * k, _mm256_castpd_ps(_mm256_shuffle_pd(lo, hi, 0xF)));
    }
    for (; k < q; ++k) {
        zr[2 * k] = o[2 * k];
        zi[2 * k] = o[2 * k + 1];
        zr[2 * k + 1] = o[2 * (q + k)];
        zi[2 * k + 1] = o[2 * (q + k) + 1];
    }
}
__attribute__((target("avx2"))) void SplitHalvesAvx2(std::size_t q, const float* zr, const float* zi, float* o)
{
    std::size_t k = 0;
    for (; k + 4 <= q; k += 4) {
        const __m256 r = _mm256_loadu_ps(zr + 2 * k), i = _mm256_loadu_ps(zi + 2 * k);
        // Each double now holds one complex bin: lo has 0 1 | 4 5 and hi has 2 3 | 6 7. The low
        // doubles of both are then bins 0 2 4 6, for the first half of o, and the high doubles are
        // 1 3 5 7, for the second.
        const __m256d lo = _mm256_castps_pd(_mm256_unpacklo_ps(r, i));
        const __m256d hi = _mm256_castps_pd(_mm256_unpackhi_ps(r, i));
        _mm256_storeu_ps(o + 2 * k, _mm256_castpd_ps(_mm256_shuffle_pd(lo, hi, 0x0)));
        _mm256_storeu_ps(o + 2 * (q + k), _mm256_castpd_ps(_mm256_shuffle_pd(lo, hi, 0xF)));
    }
    for (; k < q; ++k) {
        o[2 * k] = zr[2 * k];
        o[2 * k + 1] = zi[2 * k];
        o[2 * (q + k)] = zr[2 * k + 1];
        o[2 * (q + k) + 1] = zi[2 * k + 1];
    }
}

void PackGeneric(std::size_t h, const float* re, const float* im, const float* wr, const float* wi, float* zr,
                 float* zi, float* z)
{
    // Bins 0 and h of a real signal's spectrum are real and share packed bin 0. Their imaginary
    // parts are never read, so the caller may leave anything in them. With X[0] = 10 and X[2] = -2
    // for h = 2 this gives 8 + 12i, twice the forward 4 + 6i.
    zr[0] = re[0] + re[h];
    zi[0] = re[0] - re[h];
    PackKernel(h, re, im, wr, wi, zr, zi);
    InterleaveKernel(h, zr, zi, z);
}
__attribute__((target("avx2"))) void PackSplitAvx2(std::size_t h, const float* re, const float* im, const float* wr,
                                                   const float* wi, float* zr, float* zi)
{
    zr[0] = re[0] + re[h];
    zi[0] = re[0] - re[h];
    const __m256i reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256 sign = _mm256_set1_ps(-0.0f);
    std::size_t k = 1;
    // Bins k .. k + 7 mirror h - k - 7 .. h - k, all within 1 .. h - 1.
    for (; k + 8 <= h; k += 8) {
        const __m256 ar = _mm256_loadu_ps(re + k), ai = _mm256_loadu_ps(im + k);
        const __m256 br = _mm256_permutevar8x32_ps(_mm256_loadu_ps(re + h - k - 7), reverse);
        const __m256 bi = _mm256_xor_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(im + h - k - 7), reverse), sign);
        const __m256 sr = _mm256_add_ps(ar, br), si = _mm256_add_ps(ai, bi);
        const __m256 dr = _mm256_sub_ps(ar, br), di = _mm256_sub_ps(ai, bi);
        const __m256 c = _mm256_loadu_ps(wr + k), d = _mm256_loadu_ps(wi + k);
        const __m256 tr = _mm256_add_ps(_mm256_mul_ps(c, dr), _mm256_mul_ps(d, di));
        const __m256 ti = _mm256_sub_ps(_mm256_mul_ps(c, di), _mm256_mul_ps(d, dr));
        _mm256_storeu_ps(zr + k, _mm256_sub_ps(sr, ti));
        _mm256_storeu_ps(zi + k, _mm256_add_ps(si, tr));
    }
    // Takes the bins that do not fill a vector. For h = 16 the vector loop runs once, for bins 1
    // .. 8, and 9 .. 15 are done here.
    for (; k < h; ++k) {
        const float ar = re[k], ai = im[k], br = re[h - k], bi = -im[h - k];
        const float sr = ar + br, si = ai + bi, dr = ar - br, di = ai - bi;
        const float tr = wr[k] * dr + wi[k] * di, ti = wr[k] * di - wi[k] * dr;
        zr[k] = sr - ti;
        zi[k] = si + tr;
    }
}
__attribute__((target("avx2"))) void PackAvx2(std::size_t h, const float* re, const float* im, const float* wr,
                                              const float* wi, float* zr, float* zi, float* z)
{
    PackSplitAvx2(h, re, im, wr, wi, zr, zi);
    std::size_t k = 0;
    for (; k + 8 <= h; k += 8) {
        const __m256 r = _mm256_loadu_ps(zr + k), i = _mm256_loadu_ps(zi + k);
        // The unpacking stays within lanes: lo holds complex values 0 1 | 4 5 and hi holds 2 3 | 6
        // 7. Joining the low lanes (0x20) gives 0 .. 3, and joining the high lanes (0x31) gives 4
        // .. 7.
        const __m256 lo = _mm256_unpacklo_ps(r, i), hi = _mm256_unpackhi_ps(r, i);
        _mm256_storeu_ps(z + 2 * k, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(z + 2 * k + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
    }
    for (; k < h; ++k) {
        z[2 * k] = zr[k];
        z[2 * k + 1] = zi[k];
    }
}

// The radix-2 step that cuts an m-point complex transform in two (q = m / 2, w = e^(-2 pi i / m)):
// forward by decimation in frequency, z[j] + z[j + q] and (z[j] - z[j + q]) w^j, whose q-point
// transforms are the even and the odd bins; inverse by decimation in time from the even and
// odd bins' q-point inverses a and b: z[n] = a[n] + w^-n b[n], z[n + q] = a[n] - w^-n b[n].
// The forward step reads its first half from z and its second from y (z + 2q when contiguous).
inline __attribute__((always_inline)) void SplitFrequencyKernel(std::size_t q, const float* __restrict z,
                                                                const float* __restrict y,
                                                                const float* __restrict tr, const float* __restrict ti,
                                                                float* __restrict w)
{
    // For the four points 1, 2, 3, 4 (q = 2) the sums are 4 and 6, and the differences times 1 and
    // -i are -2 and 2i. The two-point transform of the sums gives 10 and -2, bins 0 and 2; that of
    // the differences gives -2 + 2i and -2 - 2i, bins 1 and 3. The output must not overlap either
    // input.
    for (std::size_t j = 0; j < q; ++j) {
        const float ar = z[2 * j], ai = z[2 * j + 1], br = y[2 * j], bi = y[2 * j + 1];
        w[2 * j] = ar + br;
        w[2 * j + 1] = ai + bi;
        const float dr = ar - br, di = ai - bi;
        w[2 * (j + q)] = dr * tr[j] - di * ti[j];
        w[2 * (j + q) + 1] = dr * ti[j] + di * tr[j];
    }
}
// Even bins o[0 .. q) and odd bins o[q .. 2q) into natural order, and back.
inline __attribute__((always_inline)) void MergeBinsKernel(std::size_t q, const float* __restrict o, float* __restrict z)
{
    // Bin 2k comes from place k of the first half and bin 2k + 1 from place k of the second. Four
    // floats are written per step because two complex bins are.
    for (std::size_t k = 0; k < q; ++k) {
        z[4 * k] = o[2 * k];
        z[4 * k + 1] = o[2 * k + 1];
        z[4 * k + 2] = o[2 * (q + k)];
        z[4 * k + 3] = o[2 * (q + k) + 1];
    }
}
inline __attribute__((always_inline)) void SplitBinsKernel(std::size_t q, const float* __restrict z, float* __restrict o)
{
    for (std::size_t k = 0; k < q; ++k) {
        o[2 * k] = z[4 * k];
        o[2 * k + 1] = z[4 * k + 1];
        o[2 * (q + k)] = z[4 * k + 2];
        o[2 * (q + k) + 1] = z[4 * k + 3];
    }
}
inline __attribute__((always_inline)) void MergeTimeKernel(std::size_t q, const float* __restrict ab,
                                                           const float* __restrict tr, const float* __restrict ti,
                                                           float* __restrict out)
{
    for (std::size_t n = 0; n < q; ++n) {
        const float ar = ab[2 * n], ai = ab[2 * n + 1], br = ab[2 * (q + n)], bi = ab[2 * (q + n) + 1];
        // This multiplies b by the conjugate of the stored forward twiddle, so one table serves
        // both directions. Undoing the example of the forward step, a = 8, 12 and b = -4, 4i; b
        // times 1 and i gives -4 and -4, so the outputs are 4, 8 and 12, 16, four times the input.
        const float pr = tr[n] * br + ti[n] * bi, pi = tr[n] * bi - ti[n] * br;
        out[2 * n] = ar + pr;
        out[2 * n + 1] = ai + pi;
        out[2 * (q + n)] = ar - pr;
        out[2 * (q + n) + 1] = ai - pi;
    }
}
void SplitFrequencyGeneric(std::size_t q, const float* z, const float* y, const float* tr, const float* ti, float* w)
{
    SplitFrequencyKernel(q, z, y, tr, ti, w);
}
// The kernel is forced inline, so it is compiled again inside this function, where the compiler
// may use AVX2. Such a function may only be called once HasAvx2 has said yes.
__attribute__((target("avx2"))) void SplitFrequencyAvx2(std::size_t q, const float* z, const float* y, const float* tr,
                                                        const float* ti, float* w)
{
    SplitFrequencyKernel(q, z, y, tr, ti, w);
}
void MergeBinsGeneric(std::size_t q, const float* o, float* z)
{
    MergeBinsKernel(q, o, z);
}
void SplitBinsGeneric(std::size_t q, const float* z, float* o)
{
    SplitBinsKernel(q, z, o);
}
// MergeTime's second half alone: out[0 .. 2q) = z[q .. 2q), the same arithmetic.
inline __attribute__((always_inline)) void MergeTimeLastHalfKernel(std::size_t q, const float* __restrict ab,
                                                                   const float* __restrict tr,
                                                                   const float* __restrict ti, float* __restrict out)
{
    // Computes only the differences, which are the second half of the full merge, and stores them
    // from the start of out. The sums are skipped, so out needs room for just q complex values.
    for (std::size_t n = 0; n < q; ++n) {
        const float ar = ab[2 * n], ai = ab[2 * n + 1], br = ab[2 * (q + n)], bi = ab[2 * (q + n) + 1];
        const float pr = tr[n] * br + ti[n] * bi, pi = tr[n] * bi - ti[n] * br;
        out[2 * n] = ar - pr;
        out[2 * n + 1] = ai - pi;
    }
}
void MergeTimeLastHalfGeneric(std::size_t q, const float* ab, const float* tr, const float* ti, float* out)
{
    MergeTimeLastHalfKernel(q, ab, tr, ti, out);
}
__attribute__((target("avx2"))) void MergeTimeLastHalfAvx2(std::size_t q, const float* ab, const float* tr,
                                                           const float* ti, float* out)
{
    MergeTimeLastHalfKernel(q, ab, tr, ti, out);
}
void MergeTimeGeneric(std::size_t q, const float* ab, const float* tr, const float* ti, float* out)
{
    MergeTimeKernel(q, ab, tr, ti, out);
}
__attribute__((target("avx2"))) void MergeTimeAvx2(std::size_t q, const float* ab, const float* tr, const float* ti,
                                                   float* out)
{
    MergeTimeKernel(q, ab, tr, ti, out);
}

// Complex lengths from which the transform runs as two halves.
constexpr std::size_t kHalvesFrom = 8192;

// The processor is asked once; the static's initialisation is thread-safe and later calls read the
// stored answer.
bool HasAvx2()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

}  // namespace

PackedRealFFT::PackedRealFFT(std::size_t n) : size_(n), half_(n / 2), halves_(n / 2 >= kHalvesFrom)
{
    // A multiple of 4 makes half_ even, so the halves path can cut it exactly and the twiddle
    // table has an entry right on the axis at half_ / 2.
    if (n < 4 || (n & 3u) != 0 || n > (std::size_t(1) << 28)) throw std::invalid_argument("PackedRealFFT size");
    time_ = AllocateFFTW<float>(n);
    bins_ = AllocateFFTW<float>(n);
    // Both tables hold two runs of half_ + 1 floats, real parts first and imaginary parts after
    // them. The extra entry is for bin half_.
    twiddle_ = AllocateFFTW<float>(2 * (half_ + 1));
    split_ = AllocateFFTW<float>(2 * (half_ + 1));
    float* wr = twiddle_;
    float* wi = twiddle_ + half_ + 1;
    const double pi = 3.14159265358979323846;
    for (std::size_t k = 0; k <= half_; ++k) {
        // Exact values on the axes (k = 0, h / 2, h), the rest from double precision.
        const std::size_t q = k * 4;
        // With q = 4k the three tests stand for k = 0, half_ / 2 and half_ in whole numbers. The
        // library's cosine at pi / 2 would give a tiny nonzero value instead of 0, as pi itself is
        // rounded.
        if (q == 0 || q == 2 * half_ || q == 4 * half_) {
            wr[k] = q == 0 ? 1.0f : (q == 4 * half_ ? -1.0f : 0.0f);
            wi[k] = q == 2 * half_ ? -1.0f : 0.0f;
            continue;
        }
        const double a = pi * double(k) / double(half_);
        wr[k] = static_cast<float>(std::cos(a));
        wi[k] = static_cast<float>(-std::sin(a));
    }
    // These stay null when the transform runs in one piece, and the destructor tests for that.
    scratch_ = halfTwiddle_ = nullptr;
    if (halves_) {
        scratch_ = AllocateFFTW<float>(n);
        halfTwiddle_ = AllocateFFTW<float>(half_);
        // The radix-2 step turns by 2 pi / half_ per entry, twice the angle of the unpacking
        // table, so every second entry of that table is the value needed. Entry 1 here is entry 2
        // there.
        for (std::size_t j = 0; j < half_ / 2; ++j) {
            halfTwiddle_[j] = wr[2 * j];
            halfTwiddle_[half_ / 2 + j] = wi[2 * j];
        }
    }
    std::lock_guard<std::mutex> lock(PlannerMutex());
    auto* t = reinterpret_cast<fftwf_complex*>(time_);
    if (halves_) {
        // Both run from time_ to scratch_, on either half (the halves keep the alignment).
        const int len = static_cast<int>(half_ / 2);
        auto* o = reinterpret_cast<fftwf_complex*>(scratch_);
        forward_ = fftwf_plan_dft_1d(len, t, o, FFTW_FORWARD, FFTW_ESTIMATE);
        inverse_ = fftwf_plan_dft_1d(len, t, o, FFTW_BACKWARD, FFTW_ESTIMATE);
        return;
    }
    const int len = static_cast<int>(half_);
    auto* b = reinterpret_cast<fftwf_complex*>(bins_);
    // Planned out of place and without leave to destroy its input, because ForwardSplit may run it
    // directly on the caller's const samples.
    forward_ = fftwf_plan_dft_1d(len, t, b, FFTW_FORWARD, FFTW_ESTIMATE);
    inverse_ = fftwf_plan_dft_1d(len, b, t, FFTW_BACKWARD, FFTW_ESTIMATE);
}

PackedRealFFT::~PackedRealFFT()
{
    {
        std::lock_guard<std::mutex> lock(PlannerMutex());
        fftwf_destroy_plan(AsPlan(forward_));
        fftwf_destroy_plan(AsPlan(inverse_));
    }
    fftwf_free(time_);
    fftwf_free(bins_);
    fftwf_free(twiddle_);
    fftwf_free(split_);
    if (scratch_) fftwf_free(scratch_);
    if (halfTwiddle_) fftwf_free(halfTwiddle_);
}

// The samples are read as half_ complex values, an even-numbered sample as the real part and the
// next one as the imaginary part; the unpacking then writes half_ + 1 bins to re and im.
void PackedRealFFT::ForwardSplit(const float* in, float* re, float* im)
{
    if (halves_) {
        // The second pointer is half_ floats on, which is half_ / 2 complex values and so the
        // start of the second half.
        ForwardHalves(in, in + half_, re, im);
        return;
    }
    // The plan runs on any input with the alignment of the one it was made for.
    auto* bins = reinterpret_cast<fftwf_complex*>(bins_);
    if (fftwf_alignment_of(const_cast<float*>(in)) == fftwf_alignment_of(time_)) {
        fftwf_execute_dft(AsPlan(forward_), reinterpret_cast<fftwf_complex*>(const_cast<float*>(in)), bins);
    } else {
        std::memcpy(time_, in, size_ * sizeof(float));
        fftwf_execute(AsPlan(forward_));
    }
    const float* wr = twiddle_;
    const float* wi = twiddle_ + half_ + 1;
    (HasAvx2() ? UnpackAvx2 : UnpackGeneric)(half_, bins_, split_, split_ + half_ + 1, wr, wi, re, im);
}

// Takes the same n samples as two separate runs of half_ floats. The single plan needs them side
// by side, hence the copies; the halves path reads two pointers anyway and needs none.
void PackedRealFFT::ForwardSplit(const float* first, const float* second, float* re, float* im)
{
    if (halves_) {
        ForwardHalves(first, second, re, im);
        return;
    }
    std::memcpy(time_, first, half_ * sizeof(float));
    std::memcpy(time_ + half_, second, half_ * sizeof(float));
    fftwf_execute(AsPlan(forward_));
    (HasAvx2() ? UnpackAvx2 : UnpackGeneric)(half_, bins_, split_, split_ + half_ + 1, twiddle_, twiddle_ + half_ + 1, re,
                                             im);
}

// The data goes from the caller through the radix-2 step into time_, by two transforms of q points
// into scratch_, back to natural order in split_, and from there to re and im. One plan serves
// both transforms, as they have the same length and direction.
void PackedRealFFT::ForwardHalves(const float* first, const float* second, float* re, float* im)
{
    const bool avx2 = HasAvx2();
    const std::size_t q = half_ / 2;
    (avx2 ? SplitFrequencyAvx2 : SplitFrequencyGeneric)(q, first, second, halfTwiddle_, halfTwiddle_ + q, time_);
    auto* t = reinterpret_cast<fftwf_complex*>(time_);
    auto* o = reinterpret_cast<fftwf_complex*>(scratch_);
    fftwf_execute_dft(AsPlan(forward_), t, o);
    fftwf_execute_dft(AsPlan(forward_), t + q, o + q);
    if (avx2) {
        // The AVX2 path goes straight from the two halves to split arrays. The generic path below
        // puts the bins into natural order in bins_ first, since its unpacking expects interleaved
        // input.
        MergeSplitAvx2(q, scratch_, split_, split_ + half_ + 1);
        UnpackSplitAvx2(half_, split_, split_ + half_ + 1, twiddle_, twiddle_ + half_ + 1, re, im);
        return;
    }
    MergeBinsGeneric(q, scratch_, bins_);
    UnpackGeneric(half_, bins_, split_, split_ + half_ + 1, twiddle_, twiddle_ + half_ + 1, re, im);
}

// Gives the samples from half_ on, times size_, and writes only half_ floats to out. In one piece
// the whole inverse still runs and the first half is dropped; in halves the last step computes
// just the wanted part.
void PackedRealFFT::InverseSplitUnscaledLastHalf(const float* re, const float* im, float* out)
{
    if (halves_) {
        InverseHalves(re, im, out, true);
        return;
    }
    (HasAvx2() ? PackAvx2 : PackGeneric)(half_, re, im, twiddle_, twiddle_ + half_ + 1, split_, split_ + half_ + 1, bins_);
    fftwf_execute(AsPlan(inverse_));
    std::memcpy(out, time_ + half_, half_ * sizeof(float));
}

// Mirrors ForwardHalves: the spectrum is packed, its even and odd bins are parted into the two
// halves of time_, both are transformed into scratch_, and the final radix-2 step writes the
// samples to out. The result carries the factor size_: 2 from the packing and half_ from the two
// transform stages.
void PackedRealFFT::InverseHalves(const float* re, const float* im, float* out, bool lastHalf)
{
    const float* wr = twiddle_;
    const float* wi = twiddle_ + half_ + 1;
    const bool avx2 = HasAvx2();
    const std::size_t q = half_ / 2;
    if (avx2) {
        PackSplitAvx2(half_, re, im, wr, wi, split_, split_ + half_ + 1);
        SplitHalvesAvx2(q, split_, split_ + half_ + 1, time_);
    } else {
        // bins_ is only a stopover here, holding the interleaved packed spectrum until SplitBins
        // parts it.
        PackGeneric(half_, re, im, wr, wi, split_, split_ + half_ + 1, bins_);
        SplitBinsGeneric(q, bins_, time_);
    }
    auto* t = reinterpret_cast<fftwf_complex*>(time_);
    auto* o = reinterpret_cast<fftwf_complex*>(scratch_);
    fftwf_execute_dft(AsPlan(inverse_), t, o);
    fftwf_execute_dft(AsPlan(inverse_), t + q, o + q);
    // With lastHalf set, out receives half_ floats; otherwise it receives size_.
    if (lastHalf)
        (avx2 ? MergeTimeLastHalfAvx2 : MergeTimeLastHalfGeneric)(q, scratch_, halfTwiddle_, halfTwiddle_ + q, out);
    else
        (avx2 ? MergeTimeAvx2 : MergeTimeGeneric)(q, scratch_, halfTwiddle_, halfTwiddle_ + q, out);
}

// Gives size_ times the signal. The spectrum is packed into the object's buffers before out is
// written, so out may overlap re or im.
void PackedRealFFT::InverseSplitUnscaled(const float* re, const float* im, float* out)
{
    const float* wr = twiddle_;
    const float* wi = twiddle_ + half_ + 1;
    const bool avx2 = HasAvx2();
    if (halves_) {
        InverseHalves(re, im, out, false);
        return;
    }
    (avx2 ? PackAvx2 : PackGeneric)(half_, re, im, wr, wi, split_, split_ + half_ + 1, bins_);
    auto* bins = reinterpret_cast<fftwf_complex*>(bins_);
    // The plan was made to write to time_, so it may write to out directly only if that is aligned
    // alike. Otherwise the result lands in time_ and is copied.
    if (fftwf_alignment_of(out) == fftwf_alignment_of(time_)) {
        fftwf_execute_dft(AsPlan(inverse_), bins, reinterpret_cast<fftwf_complex*>(out));
    } else {
        fftwf_execute(AsPlan(inverse_));
        std::memcpy(out, time_, size_ * sizeof(float));
    }
}

ComplexFFT::ComplexFFT(std::size_t n) : size_(n)
{
    // Any length from 1 is accepted, odd ones included, as no halving or bin mirroring takes place
    // here.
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

// Copying in and out of the object's buffers lifts any alignment demand on the caller's arrays and
// lets in and out be the same array. The result is unscaled.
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
    // Dividing by size_ makes Inverse undo Forward: for one point both just copy the value, and
    // for four the plan's fourfold result is multiplied by 0.25.
    const float scale = 1.0f / static_cast<float>(size_);
    const fftwf_complex* r = static_cast<const fftwf_complex*>(out_);
    for (std::size_t i = 0; i < size_; ++i) out[i] = std::complex<float>(r[i][0] * scale, r[i][1] * scale);
}

}  // namespace accelerate
