#pragma once
// Text services: conversions between narrow, UTF-8 and wide text, number formatting and
// placeholder replacement.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zelcore/allocator.h"
#include "zelcore/flags.h"

namespace zel::string {

// Widens ASCII text; length npos means up to the terminating zero.
WString AsciiToUTF16(const char* text, std::size_t length = std::string::npos);
WString UTF8to16(std::string_view text);
std::string UTF16to8(const WString& text);

// The text as UTF-16 little-endian bytes (for anything serialised), and back.
std::vector<std::uint8_t> ToUTF16LE(const WString& text);
WString FromUTF16LE(const std::uint8_t* bytes, std::size_t byteCount);

// Formats value with at least minWholeDigits digits before the point (zero-padded) and
// exactly decimals digits after it, rounded. The result holds at most maxChars characters.
// Not-a-number gives "NaN", infinities "Inf" and "-Inf".
WString NumberToString(double value, std::size_t minWholeDigits, std::size_t decimals,
                       utility::Flags<std::uint16_t> flags, int maxChars);

// Replaces each "@0" to "@9" of text by the argument of that number in one left-to-right
// pass: what an argument brings in is never scanned again.
WString ReplaceInString(const WString& text, const WString& a0 = {}, const WString& a1 = {},
                        const WString& a2 = {}, const WString& a3 = {}, const WString& a4 = {},
                        const WString& a5 = {}, const WString& a6 = {}, const WString& a7 = {},
                        const WString& a8 = {}, const WString& a9 = {});

// printf-style "%i" of an integer, widened.
WString IntToString(long long value);

}  // namespace zel::string
