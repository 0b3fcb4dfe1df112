/*
 * Computes a 128-bit hash in steps: UpdateHashState feeds bytes into two running 64-bit lanes, and
 * GetHashResult mixes the lanes with the total length into a Guid. The state is not changed by
 * reading the result.
 */
#include "zelcore/hash.h"

namespace zel::utility {
namespace {
constexpr std::uint64_t kPrimeA = 0x100000001B3ull;       // FNV-1a 64-bit prime
constexpr std::uint64_t kPrimeB = 0x9E3779B97F4A7C15ull;  // golden-ratio multiplier

std::uint64_t Avalanche(std::uint64_t x)
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}
}  // namespace

void UpdateHashState(HashValueMixerState& state, const void* bytes, std::size_t byteCount)
{
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint64_t a = state.a, b = state.b;
    // Works strictly byte by byte, so how the input is split does not matter: "ab" followed by "c"
    // leaves the same state as "abc".
    for (std::size_t i = 0; i < byteCount; ++i) {
        a = (a ^ p[i]) * kPrimeA;
        // The + 1 lets a zero byte move this lane too, even from b == 0.
        b = (b + p[i] + 1) * kPrimeB;
        b ^= b >> 29;
    }
    state.a = a;
    state.b = b;
    state.length += byteCount;
}

void GetHashResult(const HashValueMixerState& state, Guid& result)
{
    const std::uint64_t hi = Avalanche(state.a ^ Avalanche(state.length));
    // Adding hi makes the low half depend on both lanes and the length.
    const std::uint64_t lo = Avalanche(state.b + hi);
    result = Guid(static_cast<std::uint32_t>(hi >> 32), static_cast<std::uint16_t>(hi >> 16),
                  static_cast<std::uint16_t>(hi), static_cast<std::uint8_t>(lo >> 56),
                  static_cast<std::uint8_t>(lo >> 48), static_cast<std::uint8_t>(lo >> 40),
                  static_cast<std::uint8_t>(lo >> 32), static_cast<std::uint8_t>(lo >> 24),
                  static_cast<std::uint8_t>(lo >> 16), static_cast<std::uint8_t>(lo >> 8),
                  static_cast<std::uint8_t>(lo));
}

}  // namespace zel::utility
