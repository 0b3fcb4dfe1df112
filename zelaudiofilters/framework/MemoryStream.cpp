/*
 * Keeps bytes in a vector with one position that both reading and writing advance. The typed
 * helpers split or assemble their values through Read and Write, so bounds checks and growth sit
 * there. Seek may place the position past the end: a read there throws, while a write fills the
 * gap with zeros.
 */
#include "zelaudiofilters/framework/MemoryStream.h"

#include <cstring>
#include <stdexcept>

namespace zelaudiofilters::utility {

MemoryStream::MemoryStream(const std::uint8_t* data, std::uint32_t size)
{
    if (data && size) bytes_.assign(data, data + size);
}

void MemoryStream::Read(std::uint8_t* destination, std::uint32_t n)
{
    // The sum is taken in 64 bits so that it can't wrap past the check. With 10 bytes and position
    // 8, reading 3 gives 11 and throws, the position still at 8.
    if (static_cast<std::uint64_t>(position_) + n > bytes_.size()) throw std::domain_error("read past memory buffer");
    if (n == 0) return;
    std::memcpy(destination, bytes_.data() + position_, n);
    position_ += n;
}

void MemoryStream::Write(const std::uint8_t* source, std::uint32_t n)
{
    if (!source || n == 0) return;
    const std::uint64_t end = static_cast<std::uint64_t>(position_) + n;
    if (end > 0xFFFFFFFFull) throw std::domain_error("write past 4 GiB memory buffer");
    // Also cuts off bytes behind the write: position 4 and n 2 in a 10-byte buffer leave 6 bytes.
    // The data pointer is taken afterwards because resizing can move the storage.
    SetSize(static_cast<std::uint32_t>(end));
    std::memcpy(bytes_.data() + position_, source, n);
    position_ = static_cast<std::uint32_t>(end);
}

// Leaves the position alone, even when shrinking puts it past the end.
void MemoryStream::SetSize(std::uint32_t n)
{
    const std::uint64_t twice = 2ull * n;
    if (n > bytes_.size() && twice > bytes_.capacity()) bytes_.reserve(static_cast<std::size_t>(twice));
    bytes_.resize(n, 0);
}

void MemoryStream::Seek(int offset, SeekMode mode)
{
    const auto delta = static_cast<std::uint32_t>(offset);  // wraps modulo 2^32 like the position
    switch (mode) {
    case kSeekFromStart: position_ = delta; break;
    case kSeekFromCurrent: position_ += delta; break;
    // With 10 bytes, an offset of -4 adds 4294967292 and wraps to 6.
    case kSeekFromEnd: position_ = GetSize() + delta; break;
    default: break;
    }
}

void MemoryStream::Tell(std::uint32_t* out) const
{
    if (out) *out = position_;
}

std::uint32_t MemoryStream::ReadU32()
{
    std::uint8_t b[4];
    Read(b, 4);
    return b[0] | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
}

std::uint64_t MemoryStream::ReadU64()
{
    // Separate statements fix the order: the low half is stored first.
    const std::uint64_t lo = ReadU32();
    const std::uint64_t hi = ReadU32();
    return lo | (hi << 32);
}

float MemoryStream::ReadF32()
{
    const std::uint32_t bits = ReadU32();
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

std::uint8_t MemoryStream::ReadU8()
{
    std::uint8_t b;
    Read(&b, 1);
    return b;
}

void MemoryStream::WriteU32(std::uint32_t value)
{
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
    Write(b, 4);
}

void MemoryStream::WriteU64(std::uint64_t value)
{
    WriteU32(static_cast<std::uint32_t>(value));
    WriteU32(static_cast<std::uint32_t>(value >> 32));
}

void MemoryStream::WriteF32(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    WriteU32(bits);
}

void MemoryStream::WriteU8(std::uint8_t value)
{
    Write(&value, 1);
}

}  // namespace zelaudiofilters::utility
