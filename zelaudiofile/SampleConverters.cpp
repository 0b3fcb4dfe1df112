#include "zelaudiofile/SampleConverters.h"

#include <cmath>
#include <cstring>

namespace zelaudiofile {
namespace {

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
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>(stride) * static_cast<std::ptrdiff_t>(Width);
    for (std::uint32_t i = 0; i < frames; ++i, p += step) destination[i] = f(p);
}

template <std::size_t Width>
void Swap(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride)
{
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

template <class S, class D, class F>
void Interleave(const S* source, D* destination, std::uint32_t count, std::int32_t stride, F&& f)
{
    for (std::uint32_t i = 0; i < count; ++i)
        destination[static_cast<std::ptrdiff_t>(i) * stride] = f(source[i]);
}

template <class I>
I ClampToInteger(double scaled, double lo, double hi)
{
    if (std::isnan(scaled)) return 0;
    if (scaled <= lo) return static_cast<I>(lo);
    if (scaled >= hi) return static_cast<I>(hi);
    return static_cast<I>(scaled);
}

}  // namespace

void ConvertInt8ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    Convert<1>(source, destination, frames, stride,
               [](const std::uint8_t* p) { return static_cast<float>(static_cast<int>(*p) - 128) * 0.0078125f; });
}

void ConvertInt16ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    Convert<2>(source, destination, frames, stride, [](const std::uint8_t* p) {
        return static_cast<float>(Load<std::int16_t>(p)) * (1.0f / 32768.0f);
    });
}

void ConvertInt24ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    Convert<3>(source, destination, frames, stride, [](const std::uint8_t* p) {
        const std::int32_t x = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                         static_cast<std::uint32_t>(p[1]) << 16 |
                                                         static_cast<std::uint32_t>(p[2]) << 24) >> 8;
        return static_cast<float>(x) * (1.0f / 8388608.0f);
    });
}

void ConvertInt32ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    Convert<4>(source, destination, frames, stride, [](const std::uint8_t* p) {
        return static_cast<float>(Load<std::int32_t>(p)) * (1.0f / 2147483648.0f);
    });
}

void CopyFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    if (frames == 0) return;
    if (stride == 1) {
        std::memcpy(destination, source, static_cast<std::size_t>(frames) * sizeof(float));
        return;
    }
    Convert<4>(source, destination, frames, stride, [](const std::uint8_t* p) { return Load<float>(p); });
}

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
    Convert<8>(source, destination, frames, stride, [](const std::uint8_t* p) {
        return static_cast<float>(static_cast<double>(Load<std::int64_t>(p)) * (1.0 / 9223372036854775808.0));
    });
}

void ConvertDoubleToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride)
{
    Convert<8>(source, destination, frames, stride,
               [](const std::uint8_t* p) { return static_cast<float>(Load<double>(p)); });
}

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

void InterleaveInt24(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count, std::int32_t stride)
{
    for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(destination + static_cast<std::ptrdiff_t>(i) * stride * 3, source + static_cast<std::size_t>(i) * 3,
                    3);
}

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
    Interleave(source, destination, count, stride, [](float x) {
        return ClampToInteger<std::int64_t>(static_cast<double>(x) * 9223372036854775808.0, -9223372036854775808.0,
                                            9223372036854774784.0);
    });
}

}  // namespace zelaudiofile
