#pragma once
// Helpers for the tests of the chunk-storing creative effects.
#include <cstdint>

#include "support/ChunkBytes.h"
#include "zelaudiofilters/framework/HostTypes.h"

namespace zelaudiofilters::testing {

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
