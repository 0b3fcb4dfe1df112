#include "zelcore/strings.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace zel::string {

WString AsciiToUTF16(const char* text, std::size_t length)
{
    if (!text) return {};
    if (length == std::string::npos) length = std::strlen(text);
    WString out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
    return out;
}

WString UTF8to16(std::string_view text)
{
    WString out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t extra = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1Fu;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0Fu;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07u;
            extra = 3;
        }
        ++i;
        bool ok = c < 0x80 || extra > 0;
        for (std::size_t k = 0; ok && k < extra; ++k, ++i) {
            if (i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (static_cast<unsigned char>(text[i]) & 0x3Fu);
        }
        out.push_back(static_cast<wchar_t>(ok ? cp : 0xFFFD));
    }
    return out;
}

std::string UTF16to8(const WString& text)
{
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto cp = static_cast<std::uint32_t>(wc);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::vector<std::uint8_t> ToUTF16LE(const WString& text)
{
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2);
    auto put = [&out](std::uint32_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>((unit >> 8) & 0xFF));
    };
    for (wchar_t wc : text) {
        auto cp = static_cast<std::uint32_t>(wc);
        if (cp > 0x10FFFF) cp = 0xFFFD;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

WString FromUTF16LE(const std::uint8_t* bytes, std::size_t byteCount)
{
    WString out;
    for (std::size_t i = 0; i + 1 < byteCount; i += 2) {
        std::uint32_t unit = bytes[i] | (static_cast<std::uint32_t>(bytes[i + 1]) << 8);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < byteCount) {
            std::uint32_t low = bytes[i + 2] | (static_cast<std::uint32_t>(bytes[i + 3]) << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        out.push_back(static_cast<wchar_t>(unit));
    }
    return out;
}

WString NumberToString(double value, std::size_t minWholeDigits, std::size_t decimals,
                       utility::Flags<std::uint16_t>, int maxChars)
{
    WString out;
    if (std::isnan(value)) {
        out = L"NaN";
    } else if (std::isinf(value)) {
        out = value < 0 ? L"-Inf" : L"Inf";
    } else {
        if (decimals > 20) decimals = 20;
        if (minWholeDigits > 40) minWholeDigits = 40;
        char buffer[400];
        const int width = static_cast<int>(minWholeDigits + (decimals > 0 ? decimals + 1 : 0));
        std::snprintf(buffer, sizeof buffer, "%0*.*f", width + (value < 0 ? 1 : 0), static_cast<int>(decimals), value);
        // "-0.00" reads as "0.00": a value that rounds to zero has no sign.
        std::string text(buffer);
        if (text[0] == '-' && text.find_first_not_of("-0.") == std::string::npos) text.erase(0, 1);
        out = AsciiToUTF16(text.c_str());
    }
    if (maxChars >= 0 && out.size() > static_cast<std::size_t>(maxChars)) out.resize(static_cast<std::size_t>(maxChars));
    return out;
}

WString ReplaceInString(const WString& text, const WString& a0, const WString& a1, const WString& a2,
                        const WString& a3, const WString& a4, const WString& a5, const WString& a6,
                        const WString& a7, const WString& a8, const WString& a9)
{
    const WString* args[10] = {&a0, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &a9};
    WString out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'@' && i + 1 < text.size() && text[i + 1] >= L'0' && text[i + 1] <= L'9') {
            out += *args[text[i + 1] - L'0'];
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

WString IntToString(long long value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld", value);
    return AsciiToUTF16(buffer);
}

}  // namespace zel::string
