/*
 * Converts raw sample bytes to float and back, repairs byte order and sign, packs channels into
 * interleaved buffers and finds peaks. The functions that turn file samples into float step
 * through the source by stride and fill the destination densely, while the swapping, sign and
 * interleaving functions read densely and step through the destination. Strides count samples, not
 * bytes. Byte order and sign must be fixed first, because the float converters load samples in
 * machine order. Vector paths handle the bulk of some loops and leave the remainder to scalar code
 * that gives the same results.
 */
#include "zelaudiofile/SampleConverters.h"

#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The target attributes and the CPU check used below need a GCC-compatible compiler. Without this
// macro the scalar loops do the whole job.
#define ZEL_AUDIOFILE_X86 1
#endif

namespace zelaudiofile {
namespace {

// Copies the bytes instead of casting the pointer, since samples in a file buffer need not be
// aligned for T.
template <class T>
T Load(const std::uint8_t* p)
{
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Samples are little-endian in WAVE files and after the AIFF fixes; this machine is too.
template <std::size_t Width, class F>
void Convert(const void* source, float* destination, std::uint32_t frames, std::int32_t stride, F&& f)
{
    const auto* p = static_cast<const std::uint8_t*>(source);
    // Signed arithmetic lets a negative stride walk backwards. For 16-bit stereo, stride 2 gives a
    // step of 4 bytes.
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * static_cast<std::ptrdiff_t>(Width);
    for (std::uint32_t i = 0; i < frames; ++i, p += step) destination[i] = f(p);
}

// Reverses the bytes of each sample. byteCount measures the source, and a trailing partial sample
// is dropped: 7 bytes at Width 3 give 2 samples.
template <std::size_t Width>
void Swap(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride)
{
    // A negative count would turn into a huge one in the cast to size_t below.
    if (byteCount <= 0) return;
    const auto* in = static_cast<const std::uint8_t*>(source);
    auto* out = static_cast<std::uint8_t*>(destination);
    const std::size_t count = static_cast<std::size_t>(byteCount) / Width;
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * static_cast<std::ptrdiff_t>(Width);
    std::uint8_t sample[Width];
    for (std::size_t i = 0; i < count; ++i, in += Width, out += step) {
        for (std::size_t b = 0; b < Width; ++b) sample[b] = in[Width - 1 - b];
        std::memcpy(out, sample, Width);  // in place (stride 1) reads each sample before writing it
    }
}

// The index is widened to ptrdiff_t before the multiplication, so large counts do not overflow 32
// bits and a negative stride keeps its sign.
template <class S, class D, class F>
void Interleave(const S* source, D* destination, std::uint32_t count, std::int32_t stride, F&& f)
{
    for (std::uint32_t i = 0; i < count; ++i)
        destination[static_cast<std::ptrdiff_t>(i) * stride] = f(source[i]);
}

template <class I>
I ClampToInteger(double scaled, double lo, double hi)
{
    // NaN compares false with both limits and would otherwise reach the cast.
    if (std::isnan(scaled)) return 0;
    if (scaled <= lo) return static_cast<I>(lo);
    if (scaled >= hi) return static_cast<I>(hi);
    return static_cast<I>(scaled);
}

// One over 2 to the 23rd, so -8388608 maps to exactly -1.0. A 24-bit integer fits the significand
// of a float, so neither the conversion nor the scaling rounds.
constexpr float kInt24Scale = 1.0f / 8388608.0f;

// A 24-bit sample sign-extended, from its three bytes or from the low three of a 4-byte load.
std::int32_t Int24Bytes(const std::uint8_t* p)
{
    // The sample is built in the top three bytes so that the right shift copies its sign bit down.
    // Bytes 00 00 80 form 0x80000000, which becomes -8388608.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 | static_cast<std::uint32_t>(p[1]) << 16 |
                                     static_cast<std::uint32_t>(p[2]) << 24) >> 8;
}

std::int32_t Int24Word(const std::uint8_t* p)
{
    // The left shift throws away the fourth byte, which belongs to whatever follows the sample.
    // All four bytes must be readable.
    return static_cast<std::int32_t>(Load<std::uint32_t>(p) << 8) >> 8;
}

#ifdef ZEL_AUDIOFILE_X86
// 16 bytes from low and 16 from high, as one vector.
__attribute__((target("avx2"), always_inline)) inline __m256i LoadTwo(const std::uint8_t* low, const std::uint8_t* high)
{
    // The intrinsic takes the address of the high half first, hence the swapped arguments.
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(high), reinterpret_cast<const __m128i*>(low));
}

// The first frames of a 24-bit channel of stride 1 or 2, 8 at a time; returns how many were
// done (the rest are left to the scalar loop). A byte shuffle puts each sample in the top
// three bytes of a 32-bit lane and an arithmetic shift extends its sign: the same integers,
// and so the same floats, as the scalar code. Each 16-byte load uses its first 12 bytes; the
// loop stops while all 16 still lie within the samples the caller gave.
__attribute__((target("avx2"))) std::uint32_t Int24ToFloatAvx2(const std::uint8_t* p, float* d, std::uint32_t frames,
                                                              std::int32_t stride)
{
    const __m256 scale = _mm256_set1_ps(kInt24Scale);
    const auto step = static_cast<std::size_t>(stride) * 3;
    // Bytes of the caller's source from the first sample of frame i to the end of the last.
    auto readable = [&](std::uint32_t i) { return static_cast<std::size_t>(frames - i - 1) * step + 3; };
    std::uint32_t i = 0;
    if (stride == 1) {
        // An index of -1 writes a zero byte, which the later shift by 8 discards. The shuffle
        // works within each 16-byte half, so the pattern is given twice.
        const __m256i pick = _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11,  //
                                              -1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
        // The second load ends at byte 12 + 16 = 28. With 8 frames left only 24 bytes remain, so
        // at least 10 frames are needed for another round. The frame test comes first because
        // readable would wrap around if i reached frames.
        for (; i + 8 <= frames && readable(i) >= 28; i += 8, p += 24) {
            const __m256i ints = _mm256_srai_epi32(_mm256_shuffle_epi8(LoadTwo(p, p + 12), pick), 8);
            _mm256_storeu_ps(d + i, _mm256_mul_ps(_mm256_cvtepi32_ps(ints), scale));
        }
    } else {
        // Two samples of the channel in each 12 bytes (two frames).
        const __m256i pick = _mm256_setr_epi8(-1, 0, 1, 2, -1, 6, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                              -1, 0, 1, 2, -1, 6, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1);
        // The last load starts at byte 36 and ends at 52. Nine remaining frames offer 8 * 6 + 3 =
        // 51 bytes, one too few; ten offer 57.
        for (; i + 8 <= frames && readable(i) >= 52; i += 8, p += 48) {
            const __m256i a = _mm256_shuffle_epi8(LoadTwo(p, p + 12), pick);       // s0 s1 . . | s2 s3 . .
            const __m256i b = _mm256_shuffle_epi8(LoadTwo(p + 24, p + 36), pick);  // s4 s5 . . | s6 s7 . .
            // Unpacking works per half and gives s0 s1 s4 s5 | s2 s3 s6 s7. The permutation 0xD8
            // swaps the two middle pairs, restoring s0 to s7 in order.
            const __m256i ints = _mm256_srai_epi32(_mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8), 8);
            _mm256_storeu_ps(d + i, _mm256_mul_ps(_mm256_cvtepi32_ps(ints), scale));
        }
    }
    return i;
}
#endif

}  // namespace

// Expects unsigned bytes with silence at 128: 0 becomes -1.0, 128 becomes 0.0 and 255 becomes
// 0.9921875. Signed bytes must pass through FlipInt8Sign first.
void ConvertInt8ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    Convert<1>(source, destination, frames, stride,
               [](const std::uint8_t* p) { return static_cast<float>(static_cast<int>(*p) - 128) * 0.0078125f; });
}

void ConvertInt16ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    // Dividing by 32768 maps -32768 to -1.0, while the largest sample, 32767, stays just below
    // 1.0.
    Convert<2>(source, destination, frames, stride, [](const std::uint8_t* p) {
        return static_cast<float>(Load<std::int16_t>(p)) * (1.0f / 32768.0f);
    });
}

void ConvertInt24ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    const auto* p = static_cast<const std::uint8_t*>(source);
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * 3;
    std::uint32_t i = 0;
#ifdef ZEL_AUDIOFILE_X86
    // The CPU is queried once, on the first call, and the answer is kept for later calls.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && (stride == 1 || stride == 2)) {
        i = Int24ToFloatAvx2(p, destination, frames, stride);
        // Skips the frames already converted, so p again points at the sample of frame i for the
        // scalar loops.
        p += step * static_cast<std::ptrdiff_t>(i);
    }
#endif
    // One 4-byte load per sample while the byte after it still lies in the source (it does
    // for every sample but the last when the stride is positive); the last reads its 3 bytes.
    if (stride > 0)
        for (; i + 1 < frames; ++i, p += step) destination[i] = static_cast<float>(Int24Word(p)) * kInt24Scale;
    // Also handles every frame when the stride is zero or negative. Going backwards, the first
    // sample may be the last in memory, with no readable byte after it.
    for (; i < frames; ++i, p += step) destination[i] = static_cast<float>(Int24Bytes(p)) * kInt24Scale;
}

void ConvertInt32ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    // A float cannot hold every 32-bit integer, so large values round: 2147483647 becomes exactly
    // 1.0.
    Convert<4>(source, destination, frames, stride, [](const std::uint8_t* p) {
        return static_cast<float>(Load<std::int32_t>(p)) * (1.0f / 2147483648.0f);
    });
}

void CopyFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    if (frames == 0) return;
    if (stride == 1) {
        // Dense data is copied as one block, so source and destination must not overlap.
        std::memcpy(destination, source, static_cast<std::size_t>(frames) * sizeof(float));
        return;
    }
    Convert<4>(source, destination, frames, stride, [](const std::uint8_t* p) { return Load<float>(p); });
}

// For samples already stored as float but scaled to the 16-bit range: 16384.0 becomes 0.5. Nothing
// is clamped.
void ConvertFloat16RangeToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    Convert<4>(source, destination, frames, stride,
               [](const std::uint8_t* p) { return Load<float>(p) * (1.0f / 32768.0f); });
}

void ConvertFloat24RangeToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    Convert<4>(source, destination, frames, stride,
               [](const std::uint8_t* p) { return Load<float>(p) * (1.0f / 8388608.0f); });
}

void ConvertInt64ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    // Scaling is done in double and narrowed to float last. The largest 64-bit values round up to
    // exactly 1.0.
    Convert<8>(source, destination, frames, stride, [](const std::uint8_t* p) {
        return static_cast<float>(static_cast<double>(Load<std::int64_t>(p)) * (1.0 / 9223372036854775808.0));
    });
}

void ConvertDoubleToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    Convert<8>(source, destination, frames, stride,
               [](const std::uint8_t* p) { return static_cast<float>(Load<double>(p)); });
}

// Adding 128 modulo 256 flips the top bit, so the same function converts signed to unsigned and
// back: 0x80 (-128) becomes 0 and 0 becomes 128. byteCount is also the sample count here.
void FlipInt8Sign(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride)
{
    const auto* in = static_cast<const std::uint8_t*>(source);
    auto* out = static_cast<std::uint8_t*>(destination);
    for (std::int32_t i = 0; i < byteCount; ++i)
        out[static_cast<std::ptrdiff_t>(i) * stride] = static_cast<std::uint8_t>(in[i] + 128u);
}

void ByteSwap16(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride)
{
    Swap<2>(source, destination, byteCount, stride);
}

void ByteSwap24(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride)
{
    Swap<3>(source, destination, byteCount, stride);
}

// Only bytes are moved, so this serves 32-bit float samples as well as integers.
void ByteSwap32(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride)
{
    Swap<4>(source, destination, byteCount, stride);
}

void ByteSwap64(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride)
{
    Swap<8>(source, destination, byteCount, stride);
}

void InterleaveFloat(const float* source, float* destination, std::uint32_t count, std::int32_t stride)
{
    if (count == 0) return;
    if (stride == 1) {
        // Unlike the copy in CopyFloat, this one allows the two buffers to overlap.
        std::memmove(destination, source, static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    Interleave(source, destination, count, stride, [](float x) { return x; });
}

void InterleaveUInt8(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count, std::int32_t stride)
{
    Interleave(source, destination, count, stride, [](std::uint8_t x) { return x; });
}

void InterleaveUInt16(const std::uint16_t* source, std::uint16_t* destination, std::uint32_t count,
                      std::int32_t stride)
{
    Interleave(source, destination, count, stride, [](std::uint16_t x) { return x; });
}

// Samples are packed in three bytes, so both offsets are scaled by 3 by hand. With stride 2,
// source sample 1 goes to byte 6 of the destination.
void InterleaveInt24(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count, std::int32_t stride)
{
    for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(destination + static_cast<std::ptrdiff_t>(i) * stride * 3, source + static_cast<std::size_t>(i) * 3,
                    3);
}

// The inverse of ConvertFloat16RangeToFloat. The result stays float and is not clamped, so 1.5 is
// written as 49152.0.
void InterleaveFloatTo16Range(const float* source, float* destination, std::uint32_t count, std::int32_t stride)
{
    Interleave(source, destination, count, stride, [](float x) { return x * 32768.0f; });
}

void InterleaveFloatTo24Range(const float* source, float* destination, std::uint32_t count, std::int32_t stride)
{
    Interleave(source, destination, count, stride, [](float x) { return x * 8388608.0f; });
}

void InterleaveFloatToInt32(const float* source, std::int32_t* destination, std::uint32_t count, std::int32_t stride)
{
    // The work is done in double because float cannot represent the upper limit 2147483647. An
    // input of 1.0 scales to 2147483648 and is clamped to that limit; 0.5 gives 1073741824.
    Interleave(source, destination, count, stride, [](float x) {
        return ClampToInteger<std::int32_t>(static_cast<double>(x) * 2147483648.0, -2147483648.0, 2147483647.0);
    });
}

void InterleaveFloatToDouble(const float* source, double* destination, std::uint32_t count, std::int32_t stride)
{
    Interleave(source, destination, count, stride, [](float x) { return static_cast<double>(x); });
}

void InterleaveFloatToInt64(const float* source, std::int64_t* destination, std::uint32_t count, std::int32_t stride)
{
    // The upper limit is the largest double below 2 to the 63rd. The true integer maximum would
    // round up to that power as a double, and casting it would overflow.
    Interleave(source, destination, count, stride, [](float x) {
        return ClampToInteger<std::int64_t>(static_cast<double>(x) * 9223372036854775808.0, -9223372036854775808.0,
                                            9223372036854774784.0);
    });
}

// Weaves separate channel buffers into frames of float. The destination is addressed in bytes and
// written by memcpy or unaligned stores, so it needs no float alignment.
void InterleaveFloatPlanes(const float* const* planes, std::size_t channels, std::size_t frames, void* destination)
{
    auto* out = static_cast<std::uint8_t*>(destination);
    if (channels == 1) {
        if (frames) std::memcpy(out, planes[0], frames * sizeof(float));
        return;
    }
    std::size_t i = 0;
    if (channels == 2) {
        const float* left = planes[0];
        const float* right = planes[1];
#ifdef ZEL_AUDIOFILE_X86
        // Four frames fill 32 bytes: the low unpack gives l0 r0 l1 r1 and the high one l2 r2 l3
        // r3. The loop below finishes up to three remaining frames.
        for (; i + 4 <= frames; i += 4) {
            const __m128 l = _mm_loadu_ps(left + i), r = _mm_loadu_ps(right + i);
            _mm_storeu_ps(reinterpret_cast<float*>(out + i * 8), _mm_unpacklo_ps(l, r));
            _mm_storeu_ps(reinterpret_cast<float*>(out + i * 8 + 16), _mm_unpackhi_ps(l, r));
        }
#endif
        for (; i < frames; ++i) {
            std::memcpy(out + i * 8, left + i, 4);
            std::memcpy(out + i * 8 + 4, right + i, 4);
        }
        return;
    }
    const std::size_t frameBytes = channels * sizeof(float);
    // Writes one whole channel at a time. With three channels, channel 1 lands at bytes 4, 16, 28
    // and so on.
    for (std::size_t c = 0; c < channels; ++c) {
        const float* plane = planes[c];
        std::uint8_t* at = out + c * sizeof(float);
        for (i = 0; i < frames; ++i, at += frameBytes) std::memcpy(at, plane + i, sizeof(float));
    }
}

// Returns the larger of the given peak and the greatest absolute sample, so a long signal can be
// measured in blocks by passing each result to the next call. NaN samples are ignored, and a count
// of 0 returns peak unchanged.
float PeakMagnitude(const float* samples, std::size_t count, float peak)
{
    std::size_t i = 0;
#ifdef ZEL_AUDIOFILE_X86
    if (count >= 8) {
        // maxps(a, m) is a > m ? a : m lane by lane, the scalar rule below: a NaN a keeps m.
        // The order of the comparisons does not matter, as no lane holds NaN unless peak did.
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        // Both accumulators start from the given peak, so a block of quieter samples cannot lower
        // it.
        __m128 m0 = _mm_set1_ps(peak), m1 = m0;
        for (; i + 8 <= count; i += 8) {
            m0 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), m0);
            m1 = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i + 4), magnitude), m1);
        }
        float lanes[8];
        _mm_storeu_ps(lanes, m0);
        _mm_storeu_ps(lanes + 4, m1);
        for (const float lane : lanes)
            if (lane > peak) peak = lane;
    }
#endif
    for (; i < count; ++i) {
        const float magnitude = std::fabs(samples[i]);
        if (magnitude > peak) peak = magnitude;
    }
    return peak;
}

}  // namespace zelaudiofile
