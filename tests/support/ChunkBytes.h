#pragma once
// Little-endian byte builders for hand-made preset chunks.
#include <cstdint>
#include <cstring>
#include <vector>

#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters::testing {

using Bytes = std::vector<std::uint8_t>;

inline void PutU32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline void PutF32(Bytes& b, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    PutU32(b, bits);
}

// The bytes as a chunk preset.
inline PresetData ChunkOf(const Bytes& bytes)
{
    PresetData d;
    d.SetPresetType(PresetData::kChunk);
    d.SetChunkData(bytes.data(), bytes.size());
    return d;
}

}  // namespace zelaudiofilters::testing
