#pragma once
// Hand-built WAVE and AIFF bytes for the reader tests, and a memory file system to put them in.
#include <cstdint>
#include <memory>
#include <string>

#include "zelcore/filesupport.h"

namespace zelaudiofile::testing {

inline std::shared_ptr<zel::filesupport::MemoryFileBackend> Memory()
{
    static auto backend = zel::filesupport::MemoryFileBackend::Mount(L"mem:");
    return backend;
}

// Mounted before main, so that tests run one per process find "mem:" paths too.
inline const auto kMemoryMounted = Memory();

inline void PutFile(const zel::WString& path, const std::string& bytes)
{
    Memory()->SetContents(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

inline std::string LE(std::uint64_t v, int width)
{
    std::string s;
    for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

inline std::string BE(std::uint64_t v, int width)
{
    std::string s;
    for (int i = width - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// A chunk with its size as given (default: the body's), padded to even length.
inline std::string Chunk(const std::string& id, const std::string& body, std::int64_t size = -1, bool pad = true)
{
    std::string s = id + LE(size < 0 ? body.size() : static_cast<std::uint64_t>(size), 4) + body;
    if (pad && (body.size() & 1)) s += '\0';
    return s;
}

inline std::string Riff(const std::string& chunks, const std::string& magic = "RIFF", const std::string& form = "WAVE")
{
    return magic + LE(4 + chunks.size(), 4) + form + chunks;
}

inline std::string FmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t blockAlign,
                           std::uint16_t bits)
{
    return LE(tag, 2) + LE(channels, 2) + LE(rate, 4) + LE(static_cast<std::uint64_t>(rate) * blockAlign, 4) +
           LE(blockAlign, 2) + LE(bits, 2);
}

inline std::string PcmFmt(std::uint16_t channels, std::uint16_t bytesPerSample, std::uint32_t rate = 48000)
{
    return Chunk("fmt ", FmtBody(1, channels, rate, static_cast<std::uint16_t>(channels * bytesPerSample),
                                 static_cast<std::uint16_t>(bytesPerSample * 8)));
}

// The GUID bytes of a sub-format "xxxxxxxx-0000-0010-8000-00aa00389b71".
inline std::string WaveGuid(std::uint32_t tag)
{
    return LE(tag, 4) + LE(0, 2) + LE(0x10, 2) + std::string("\x80\x00\x00\xaa\x00\x38\x9b\x71", 8);
}

inline std::string AmbisonicGuid(std::uint32_t tag)
{
    return LE(tag, 4) + LE(0x0721, 2) + LE(0x11D3, 2) + std::string("\x86\x44\xC8\xC1\xCA\x00\x00\x00", 8);
}

inline std::string ExtensibleFmt(std::uint16_t channels, std::uint16_t bytesPerSample, std::uint16_t bits,
                                 std::uint32_t mask, const std::string& guid, std::uint32_t rate = 48000)
{
    return Chunk("fmt ", FmtBody(0xFFFE, channels, rate, static_cast<std::uint16_t>(channels * bytesPerSample), bits) +
                             LE(22, 2) + LE(bits, 2) + LE(mask, 4) + guid);
}

}  // namespace zelaudiofile::testing
