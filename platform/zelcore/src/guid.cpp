/*
 * Converts a Guid to its braced hexadecimal text and back. Both directions use the same field
 * order, so text made by AsString parses to an equal value.
 */
#include "zelcore/guid.h"

#include <cstdio>

#include "zelcore/strings.h"

namespace zel::utility {

WString Guid::AsString() const
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", c_.data1, c_.data2,
                  c_.data3, c_.data4[0], c_.data4[1], c_.data4[2], c_.data4[3], c_.data4[4], c_.data4[5], c_.data4[6],
                  c_.data4[7]);
    return string::AsciiToUTF16(buffer);
}

// Accepts 36 characters, or 38 with both braces, in either letter case; everything else gives
// nullopt.
std::optional<Guid> Guid::FromString(const WString& text)
{
    WString t = text;
    if (t.size() == 38 && t.front() == L'{' && t.back() == L'}') t = t.substr(1, 36);
    if (t.size() != 36 || t[8] != L'-' || t[13] != L'-' || t[18] != L'-' || t[23] != L'-') return std::nullopt;
    std::uint8_t bytes[16];
    std::size_t k = 0;
    for (std::size_t i = 0; i < t.size() && k < 16;) {
        if (t[i] == L'-') {
            ++i;
            continue;
        }
        auto hex = [](wchar_t c) -> int {
            if (c >= L'0' && c <= L'9') return c - L'0';
            if (c >= L'a' && c <= L'f') return c - L'a' + 10;
            if (c >= L'A' && c <= L'F') return c - L'A' + 10;
            return -1;
        };
        const int hi = hex(t[i]), lo = i + 1 < t.size() ? hex(t[i + 1]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        // Two digits form one byte: "7F" is 7 * 16 + 15 = 127.
        bytes[k++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    // Catches extra dashes: the skip above passes them anywhere between pairs, but each takes the
    // place of a digit, so fewer than 16 bytes result.
    if (k != 16) return std::nullopt;
    GuidComponents c;
    // The text has the highest byte first, so "01020304" becomes 0x01020304 on every host.
    c.data1 = (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) | (std::uint32_t(bytes[2]) << 8) | bytes[3];
    c.data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    c.data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i) c.data4[static_cast<std::size_t>(i)] = bytes[8 + i];
    return Guid(c);
}

}  // namespace zel::utility
