#pragma once
// Conversions between the samples files hold and planar 32-bit float.
//
// A SampleConverter reads `frames` samples, the first at source and each next one `stride`
// samples (of the source's own width) further on, and writes `frames` consecutive floats.
// Callers pass the interleaved buffer advanced by channel x bytes per sample and the channel
// count as stride. Every scale is an exact power of two.
#include <cstddef>
#include <cstdint>

namespace zelaudiofile {

using SampleConverter = void (*)(const void* source, float* destination, std::uint32_t frames, std::int32_t stride);
// Fixes byte order or sign of byteCount bytes of packed samples; the i-th fixed sample goes
// to element index i x stride of destination. Trailing bytes of a partial sample are left.
using RawSampleConverter = void (*)(const void* source, void* destination, std::int32_t byteCount,
                                    std::int32_t stride);

void ConvertInt8ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride);
void ConvertInt16ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride);
void ConvertInt24ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride);
void ConvertInt32ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride);
void CopyFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride);
void ConvertFloat16RangeToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride);
void ConvertFloat24RangeToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride);
void ConvertInt64ToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride);
void ConvertDoubleToFloat(const void* source, float* destination, std::uint32_t frames, std::int32_t stride);

void FlipInt8Sign(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride);
void ByteSwap16(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride);
void ByteSwap24(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride);
void ByteSwap32(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride);
void ByteSwap64(const void* source, void* destination, std::int32_t byteCount, std::int32_t stride);

// The write direction: destination element i x stride = f(source element i). 3-byte samples
// count their stride in 3-byte samples. Values outside the integer range are clamped (NaN
// gives 0).
void InterleaveFloat(const float* source, float* destination, std::uint32_t count, std::int32_t stride);
void InterleaveUInt8(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count, std::int32_t stride);
void InterleaveUInt16(const std::uint16_t* source, std::uint16_t* destination, std::uint32_t count,
                      std::int32_t stride);
void InterleaveInt24(const std::uint8_t* source, std::uint8_t* destination, std::uint32_t count, std::int32_t stride);
void InterleaveFloatTo16Range(const float* source, float* destination, std::uint32_t count, std::int32_t stride);
void InterleaveFloatTo24Range(const float* source, float* destination, std::uint32_t count, std::int32_t stride);
void InterleaveFloatToInt32(const float* source, std::int32_t* destination, std::uint32_t count, std::int32_t stride);
void InterleaveFloatToDouble(const float* source, double* destination, std::uint32_t count, std::int32_t stride);
void InterleaveFloatToInt64(const float* source, std::int64_t* destination, std::uint32_t count, std::int32_t stride);

// Frames of `channels` planes as interleaved 32-bit float bytes in this machine's order
// (little-endian): frame i, channel c goes to bytes (i x channels + c) x 4 of destination.
void InterleaveFloatPlanes(const float* const* planes, std::size_t channels, std::size_t frames, void* destination);
// The larger of peak and the largest magnitude among count samples; NaN samples are passed
// over, as the comparison `|x| > peak` passes them over.
float PeakMagnitude(const float* samples, std::size_t count, float peak);

}  // namespace zelaudiofile
