#pragma once
// A 64-bit FNV-1a hash of the bits of rendered samples, byte by byte in memory order, plane
// after plane: equal hashes mean bit-identical output. Golden-output tests store it.
#include <cstdint>
#include <cstring>
#include <vector>

namespace zelaudiofilters::testing {

// The seed all stored golden hashes were recorded with.
constexpr std::uint64_t kSampleHashSeed = 1469598103934665603ull;

inline std::uint64_t HashSampleBits(const float* samples, std::size_t count, std::uint64_t hash = kSampleHashSeed)
{
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &samples[i], sizeof bits);
        for (int b = 0; b < 4; ++b) hash = (hash ^ ((bits >> (8 * b)) & 0xffu)) * 1099511628211ull;
    }
    return hash;
}

inline std::uint64_t HashSampleBits(const std::vector<float>& samples, std::uint64_t hash = kSampleHashSeed)
{
    return HashSampleBits(samples.data(), samples.size(), hash);
}

inline std::uint64_t HashSampleBits(const std::vector<std::vector<float>>& planes, std::uint64_t hash = kSampleHashSeed)
{
    for (const auto& plane : planes) hash = HashSampleBits(plane, hash);
    return hash;
}

}  // namespace zelaudiofilters::testing
