#pragma once
// Seeds of the randomised oracle tests. Each test names its own fixed seed; ZEL_ORACLE_SEED=N
// adds N to every one, so that the whole oracle suite runs over other random signals
// (scripts/run-tests does so for a few N) and a test that holds only for its own seed shows.
#include <cstdint>
#include <cstdlib>

namespace zelaudiofilters::testing {

inline std::uint32_t OracleSeed(std::uint32_t fixed)
{
    const char* offset = std::getenv("ZEL_ORACLE_SEED");
    return fixed + (offset ? static_cast<std::uint32_t>(std::strtoul(offset, nullptr, 10)) : 0u);
}

}  // namespace zelaudiofilters::testing
