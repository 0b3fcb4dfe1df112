#pragma once
// Geometry of overlapping model chunks. A chunk of chunkSize (N) frames carries padding (P)
// context frames at each end; its core of L = N - 2P frames is what a model's output keeps,
// and consecutive cores overlap by overlap (O) frames, so chunks start H = L - O apart.
// Chunk k reads [kH - P, kH - P + N) and its core is [kH, kH + L).
#include <cstdint>

#include "zelcore/valuerange.h"

namespace dsp {

// The inclusive range of chunk indices k >= 0 whose core holds position (>= 0). Sizes with
// H < 1 or a negative position answer {0, 0}.
zel::utility::value_range<std::uint32_t> GetChunksContaining(std::int64_t position, std::int64_t chunkSize,
                                                             std::int64_t padding, std::int64_t overlap);

// The frames chunk k reads: [kH - P, kH - P + N).
zel::utility::value_range<std::int64_t> GetChunkRange(std::uint32_t chunk, std::int64_t chunkSize,
                                                      std::int64_t padding, std::int64_t overlap);

}  // namespace dsp
