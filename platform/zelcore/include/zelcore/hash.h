#pragma once
// Streaming 128-bit hash of bytes, delivered as a Guid. Not cryptographic: it tells whether
// content changed (every byte and the length take part), not who made it.
#include <cstddef>
#include <cstdint>

#include "zelcore/guid.h"

namespace zel::utility {

struct HashValueMixerState {
    std::uint64_t a = 0x243F6A8885A308D3ull;
    std::uint64_t b = 0x13198A2E03707344ull;
    std::uint64_t length = 0;
};

void UpdateHashState(HashValueMixerState& state, const void* bytes, std::size_t byteCount);
// The hash of everything fed in so far; the state can go on being updated.
void GetHashResult(const HashValueMixerState& state, Guid& result);

}  // namespace zel::utility
