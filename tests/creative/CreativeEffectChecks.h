#pragma once
// Helpers for the tests of the chunk-storing creative effects.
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
inline PresetData ChunkOf(const Bytes& bytes)
{
    PresetData d;
    d.SetPresetType(PresetData::kChunk);
    d.SetChunkData(bytes.data(), bytes.size());
    return d;
}
inline Bytes Saved(const AudioFilter& filter)
{
    PresetData d;
    filter.SaveChunkData(d);
    return {d.GetChunkData().begin(), d.GetChunkData().end()};
}
// A legacy chunk of the magic form around the given value bytes.
inline Bytes LegacyMagicChunk(std::uint32_t magic, const Bytes& values)
{
    Bytes payload;
    PutU32(payload, magic);
    PutU32(payload, 0);
    PutU32(payload, static_cast<std::uint32_t>(values.size()));
    payload.insert(payload.end(), values.begin(), values.end());
    Bytes b;
    PutU32(b, static_cast<std::uint32_t>(payload.size()));
    PutU32(b, 0);
    PutU32(b, 0);
    PutU32(b, 0);
    b.insert(b.end(), payload.begin(), payload.end());
    b.push_back(0);
    return b;
}

}  // namespace zelaudiofilters::testing
