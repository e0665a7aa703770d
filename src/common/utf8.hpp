// UTF-8 decoding, and the walk that the escapers of JSON strings and of quoted texts share: both
// copy runs of text that needs no escape and hand every other code point (or stray byte) to their
// own rule.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vantro {

// Length of the valid UTF-8 sequence that starts at s[i], with its code point in `rune`; 0 when
// the bytes there are not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF are
// not). ASCII gives 1.
inline std::size_t decodeRune(std::string_view s, std::size_t i, std::uint32_t& rune) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        rune = b0;
        return 1;
    }
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, rune = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, rune = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, rune = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return 0;
        }
        rune = (rune << 6) | (b & 0x3F);
    }
    if (rune < min || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)) {
        return 0;
    }
    return len;
}

inline bool validUtf8(std::string_view s) {
    std::uint32_t rune = 0;
    for (std::size_t i = 0; i < s.size();) {
        if (std::uint64_t w = 0; i + 8 <= s.size()) {  // most text is ASCII: eight bytes at once
            std::memcpy(&w, s.data() + i, 8);
            if ((w & 0x8080808080808080u) == 0) {
                i += 8;
                continue;
            }
        }
        const std::size_t len = decodeRune(s, i, rune);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

// Appends the backslash escape of `r` ("\\n" for a line feed, "\\\"" for a double quote) when
// `letters` holds its letter, out of "abfnrtv\"\\"; false when it has none there.
inline bool appendShortEscape(std::string& out, char32_t r, std::string_view letters) {
    constexpr std::string_view kFrom = "\a\b\f\n\r\t\v\"\\";
    constexpr std::string_view kLetter = "abfnrtv\"\\";
    const std::size_t at = r < 0x80 ? kFrom.find(static_cast<char>(r)) : std::string_view::npos;
    if (at == std::string_view::npos || letters.find(kLetter[at]) == std::string_view::npos) {
        return false;
    }
    out += '\\';
    out += kLetter[at];
    return true;
}

// What appendEscaped hands a rule for a byte that does not start valid UTF-8.
inline constexpr char32_t kStrayByte = 0xFFFFFFFF;

// Appends `s` to `out`, escaped by `rule`: rule.keepsAscii(c) tells whether an ASCII byte stays as
// it is, rule.keeps(r) the same of a decoded non-ASCII code point (never asked of a stray byte),
// and rule.escape(out, r, byte) writes the escape of what stays not, with r = kStrayByte and the
// byte itself for a byte that is not UTF-8.
template <class Rule>
void appendEscaped(std::string& out, std::string_view s, const Rule& rule) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t r = c;
        std::size_t len = 1;
        if (c < 0x80) {
            if (rule.keepsAscii(c)) {
                ++i;
                continue;
            }
        } else {
            std::uint32_t rune = 0;
            len = decodeRune(s, i, rune);
            if (len != 0 && rule.keeps(rune)) {
                i += len;
                continue;
            }
            r = len == 0 ? kStrayByte : rune;
            len = len == 0 ? 1 : len;
        }
        out.append(s.substr(start, i - start));
        rule.escape(out, r, c);
        i += len;
        start = i;
    }
    out.append(s.substr(start));
}

}  // namespace vantro
