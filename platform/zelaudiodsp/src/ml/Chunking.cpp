/*
 * Converts between frame positions and chunk numbers, where neighbouring chunks start one hop
 * apart and padding surrounds the part that counts as containing a position.
 */
#include "zelaudiodsp/ml/Chunking.h"

#include <algorithm>
#include <limits>

namespace dsp {
namespace {
std::uint32_t ToIndex(std::int64_t k)
{
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(k, 0, std::numeric_limits<std::uint32_t>::max()));
}
}  // namespace

zel::utility::value_range<std::uint32_t> GetChunksContaining(std::int64_t position, std::int64_t chunkSize,
                                                             std::int64_t padding, std::int64_t overlap)
{
    const std::int64_t core = chunkSize - 2 * padding;
    const std::int64_t hop = core - overlap;
    // Invalid input returns 0 to 0, which is also the valid answer when only chunk 0 matches.
    if (hop < 1 || padding < 0 || overlap < 0 || position < 0) return {0, 0};
    // First: the smallest k with kH + L > position; last: floor(position / H).
    const std::int64_t first = position < core ? 0 : (position - core) / hop + 1;
    const std::int64_t last = position / hop;
    // Both ends are inclusive. With size 1000, padding 100 and overlap 50, position 760 gives
    // chunks 0 to 1, and 800 gives only chunk 1.
    return {ToIndex(first), ToIndex(last)};
}

zel::utility::value_range<std::int64_t> GetChunkRange(std::uint32_t chunk, std::int64_t chunkSize,
                                                      std::int64_t padding, std::int64_t overlap)
{
    const std::int64_t hop = chunkSize - 2 * padding - overlap;
    // Chunk 0 starts at minus the padding.
    const std::int64_t start = static_cast<std::int64_t>(chunk) * hop - padding;
    return {start, start + chunkSize};
}

}  // namespace dsp
