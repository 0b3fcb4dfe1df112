#pragma once
// Growable byte buffer with a read/write position, behind preset chunks. Reading past the
// end throws std::domain_error("read past memory buffer") so a short chunk ends the load.
#include <cstdint>

#include "zelaudiofilters/framework/Export.h"
#include "zelcore/allocator.h"

namespace zelaudiofilters::utility {

class ZELAUDIOFILTERS_EXPORT MemoryStream final {
public:
    enum SeekMode : int { kSeekFromStart = 0, kSeekFromCurrent = 1, kSeekFromEnd = 2 };

    MemoryStream() = default;
    MemoryStream(const std::uint8_t* data, std::uint32_t size);
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;

    virtual void Read(std::uint8_t* destination, std::uint32_t n);
    // The size afterwards is exactly position + n. A write whose end would pass 2^32 - 1
    // throws std::domain_error (the one exception the stream throws) and changes nothing.
    virtual void Write(const std::uint8_t* source, std::uint32_t n);
    virtual void Seek(int offset, SeekMode mode);
    virtual void Tell(std::uint32_t* out) const;

    const std::uint8_t* GetData() const { return bytes_.data(); }
    std::uint32_t GetSize() const { return static_cast<std::uint32_t>(bytes_.size()); }
    void SetSize(std::uint32_t n);

    // Little-endian helpers over Read and Write.
    std::uint32_t ReadU32();
    std::uint64_t ReadU64();
    float ReadF32();
    std::uint8_t ReadU8();
    void WriteU32(std::uint32_t value);
    void WriteU64(std::uint64_t value);
    void WriteF32(float value);
    void WriteU8(std::uint8_t value);

private:
    zel::Vector<std::uint8_t> bytes_;
    std::uint32_t position_ = 0;
};

}  // namespace zelaudiofilters::utility
