#pragma once
// Vector operations over float arrays, count first. Sources and destinations may be the same
// array (in-place use); partly overlapping ranges are not supported. Inline so that the
// compiler vectorises each loop at the call site.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace accelerate {

inline void Copy(std::size_t count, const float* source, float* destination)
{
    if (count && source != destination) std::memmove(destination, source, count * sizeof(float));
}
inline void Copy(std::uint32_t count, const std::uint8_t* source, std::uint8_t* destination)
{
    if (count && source != destination) std::memmove(destination, source, count);
}
inline void Zero(std::size_t count, float* destination)
{
    if (count) std::memset(destination, 0, count * sizeof(float));
}
inline void Set(std::size_t count, float value, float* destination)
{
    for (std::size_t i = 0; i < count; ++i) destination[i] = value;
}
// destination = source * constant
inline void MulConstant(std::size_t count, const float* source, float* destination, float constant)
{
    for (std::size_t i = 0; i < count; ++i) destination[i] = source[i] * constant;
}
inline void MulConstant_InPlace(std::size_t count, float* data, float constant)
{
    for (std::size_t i = 0; i < count; ++i) data[i] *= constant;
}
// data += constant
inline void AddConstant_InPlace(std::size_t count, float* data, float constant)
{
    for (std::size_t i = 0; i < count; ++i) data[i] += constant;
}
// destination = a * b
inline void Mul(std::size_t count, const float* a, const float* b, float* destination)
{
    for (std::size_t i = 0; i < count; ++i) destination[i] = a[i] * b[i];
}
inline void Mul_InPlace(std::size_t count, const float* a, float* data)
{
    for (std::size_t i = 0; i < count; ++i) data[i] *= a[i];
}
// destination = a + b
inline void Add(std::size_t count, const float* a, const float* b, float* destination)
{
    for (std::size_t i = 0; i < count; ++i) destination[i] = a[i] + b[i];
}
inline void Add_InPlace(std::size_t count, const float* source, float* data)
{
    for (std::size_t i = 0; i < count; ++i) data[i] += source[i];
}
// destination += source * constant
inline void AddProduct(std::size_t count, const float* source, float constant, float* destination)
{
    for (std::size_t i = 0; i < count; ++i) destination[i] += source[i] * constant;
}
// destination += a * b
inline void AddProduct(std::size_t count, const float* a, const float* b, float* destination)
{
    for (std::size_t i = 0; i < count; ++i) destination[i] += a[i] * b[i];
}
// destination = constant - source
inline void SubConstantRev(std::size_t count, const float* source, float constant, float* destination)
{
    for (std::size_t i = 0; i < count; ++i) destination[i] = constant - source[i];
}
inline void SubConstantRev_InPlace(std::size_t count, float* data, float constant)
{
    for (std::size_t i = 0; i < count; ++i) data[i] = constant - data[i];
}

// Double-precision forms, for the buffers of the FFT convolution.
inline void Zero(std::size_t count, double* destination)
{
    if (count) std::memset(destination, 0, count * sizeof(double));
}
// Copies count values; source and destination may overlap.
inline void Move(std::size_t count, const double* source, double* destination)
{
    if (count && source != destination) std::memmove(destination, source, count * sizeof(double));
}
inline void Mul_InPlace(std::size_t count, const double* source, double* data)
{
    for (std::size_t i = 0; i < count; ++i) data[i] *= source[i];
}
inline void Add_InPlace(std::size_t count, const double* source, double* data)
{
    for (std::size_t i = 0; i < count; ++i) data[i] += source[i];
}
inline void MulConstant_InPlace(std::size_t count, double* data, double constant)
{
    for (std::size_t i = 0; i < count; ++i) data[i] *= constant;
}
// Precision conversions (float to double exactly, double to float rounded to nearest).
inline void Convert(std::size_t count, const float* source, double* destination)
{
    for (std::size_t i = 0; i < count; ++i) destination[i] = source[i];
}
inline void Convert(std::size_t count, const double* source, float* destination)
{
    for (std::size_t i = 0; i < count; ++i) destination[i] = static_cast<float>(source[i]);
}
// The largest value of source[0 .. count) (signed: not the largest magnitude); 0 for count 0.
// NaN values are passed over unless every value is NaN.
// Eight interleaved running maxima, so that the loop vectorises (a NaN never replaces a lane's
// maximum); only when no lane rose above minus infinity is the input looked at again, to tell
// values of minus infinity from NaN alone.
namespace detail {
// partial[k] = the running maximum of source[8 j + k] over j < blocks, as Max's lanes (out of
// line, with an AVX2 form whose lane maxima are the same).
void MaxLanes(std::size_t blocks, const float* source, float* partial);
}  // namespace detail
inline float Max(std::size_t count, const float* source)
{
    if (count == 0) return 0.0f;
    constexpr float kLowest = -std::numeric_limits<float>::infinity();
    float partial[8] = {kLowest, kLowest, kLowest, kLowest, kLowest, kLowest, kLowest, kLowest};
    std::size_t i = count / 8 * 8;
    detail::MaxLanes(count / 8, source, partial);
    for (std::size_t k = 0; i < count; ++i, ++k) {
        const float v = source[i];
        partial[k] = v > partial[k] ? v : partial[k];
    }
    float m = kLowest;
    for (std::size_t k = 0; k < 8; ++k) m = partial[k] > m ? partial[k] : m;
    if (m > kLowest) return m;
    for (std::size_t j = 0; j < count; ++j)
        if (source[j] == source[j]) return kLowest;
    return std::numeric_limits<float>::quiet_NaN();
}

// Single-precision reductions and moves of the measuring code.
// destination = source * source
inline void Sqr(std::size_t count, const float* source, float* destination)
{
    for (std::size_t i = 0; i < count; ++i) destination[i] = source[i] * source[i];
}
// Copies count values; source and destination may overlap.
inline void Move(std::size_t count, const float* source, float* destination)
{
    if (count && source != destination) std::memmove(destination, source, count * sizeof(float));
}
// Whether every value of source[0 .. count) is finite (neither NaN nor infinite): the
// exponent bits are tested without a branch per value, so the loop vectorises.
inline bool AllFinite(std::size_t count, const float* source)
{
    std::uint32_t bad = 0;
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, source + i, sizeof bits);
        bad |= static_cast<std::uint32_t>((bits & 0x7f800000u) == 0x7f800000u);
    }
    return bad == 0;
}
// Sets the values of data[0 .. count) that are not finite to zero.
inline void ZeroNonFinite(std::size_t count, float* data)
{
    for (std::size_t i = 0; i < count; ++i)
        if (!std::isfinite(data[i])) data[i] = 0.0f;
}
// The sum of source[0 .. count), accumulated in eight interleaved partial sums (which keeps the
// rounding error of long sums small and lets the loop vectorise); 0 for count 0.
inline float Sum(std::size_t count, const float* source)
{
    float partial[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (std::size_t k = 0; k < 8; ++k) partial[k] += source[i + k];
    for (std::size_t k = 0; i < count; ++i, ++k) partial[k] += source[i];
    return ((partial[0] + partial[4]) + (partial[1] + partial[5])) + ((partial[2] + partial[6]) + (partial[3] + partial[7]));
}
// The largest magnitude of source[0 .. count); 0 for count 0. NaN values are passed over.
inline float MaxAbs(const float* source, std::size_t count)
{
    float partial[8] = {};
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        for (std::size_t k = 0; k < 8; ++k) {
            const float a = std::fabs(source[i + k]);
            partial[k] = a > partial[k] ? a : partial[k];
        }
    for (std::size_t k = 0; i < count; ++i, ++k) {
        const float a = std::fabs(source[i]);
        partial[k] = a > partial[k] ? a : partial[k];
    }
    float m = 0.0f;
    for (float p : partial) m = p > m ? p : m;
    return m;
}

}  // namespace accelerate
