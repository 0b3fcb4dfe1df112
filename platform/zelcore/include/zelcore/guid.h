/*
 * Holds a 128-bit identifier as a plain value that changes only by whole assignment, so copies
 * share nothing.
 */
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "zelcore/allocator.h"

namespace zel::utility {

struct GuidComponents {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    // Kept as single bytes, so their order in memory does not depend on the machine's byte order,
    // unlike the three integers above.
    std::array<std::uint8_t, 8> data4{};
};

class Guid {
public:
    constexpr Guid() = default;
    constexpr Guid(std::uint32_t d1, std::uint16_t d2, std::uint16_t d3, std::uint8_t b0, std::uint8_t b1,
                   std::uint8_t b2, std::uint8_t b3, std::uint8_t b4, std::uint8_t b5, std::uint8_t b6,
                   std::uint8_t b7)
        : c_{d1, d2, d3, {b0, b1, b2, b3, b4, b5, b6, b7}}
    {
    }
    constexpr explicit Guid(const GuidComponents& c) : c_(c) {}

    // Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, any case).
    static std::optional<Guid> FromString(const WString& text);

    // The text form "{F14FEE7D-FE5F-4202-B790-F53209E56411}": braces, upper-case digits.
    WString AsString() const;
    GuidComponents GuidToComponents() const { return c_; }

    // Null means that every field is zero, as default construction leaves them; one nonzero byte
    // in data4 makes this false.
    bool IsNull() const { return *this == Guid(); }
    bool operator==(const Guid& o) const
    {
        return c_.data1 == o.c_.data1 && c_.data2 == o.c_.data2 && c_.data3 == o.c_.data3 && c_.data4 == o.c_.data4;
    }

private:
    GuidComponents c_{};
};

}  // namespace zel::utility
