// Quoting follows the host language's strconv.Quote closely enough for log lines and error
// texts: printable text stays as it is, everything else is escaped, so that a line never carries
// raw control characters or bytes that are not UTF-8.
#include "common/quote.hpp"

#include <array>
#include <cstdio>

namespace vantro {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at `s[i]`; on an invalid sequence gives kInvalid and a length of 1.
char32_t decodeRune(std::string_view s, std::size_t i, std::size_t& len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    len = 1;
    if (b0 < 0x80) {
        return b0;
    }
    std::size_t need = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return kInvalid;
    }
    if (i + need >= s.size()) {
        return kInvalid;
    }
    for (std::size_t k = 1; k <= need; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            return kInvalid;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return kInvalid;
    }
    len = need + 1;
    return cp;
}

// Printable as the host language defines it: letters, marks, numbers, punctuation, symbols and
// the ASCII space. The ranges below are the non-printable ones that real text meets (controls,
// other spaces, separators, format characters, private use and non-characters).
bool isPrint(char32_t r) {
    struct Range {
        char32_t lo, hi;
    };
    static constexpr std::array<Range, 17> kNotPrintable{{
        {0x0000, 0x001F},
        {0x007F, 0x00A0},
        {0x00AD, 0x00AD},
        {0x061C, 0x061C},
        {0x1680, 0x1680},
        {0x180E, 0x180E},
        {0x2000, 0x200F},
        {0x2028, 0x202F},
        {0x205F, 0x206F},
        {0x3000, 0x3000},
        {0xD800, 0xF8FF},
        {0xFEFF, 0xFEFF},
        {0xFFF0, 0xFFFB},
        {0xFFFE, 0xFFFF},
        {0xE0000, 0xE007F},
        {0xF0000, 0x10FFFF},
        {0x110000, 0xFFFFFFFF},
    }};
    for (const auto& range : kNotPrintable) {
        if (r >= range.lo && r <= range.hi) {
            return false;
        }
    }
    return true;
}

void appendHex(std::string& out, const char* prefix, int width, char32_t value) {
    std::array<char, 16> buf{};
    std::snprintf(buf.data(), buf.size(), "%s%0*x", prefix, width, static_cast<unsigned>(value));
    out += buf.data();
}

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = 1;
        const char32_t r = decodeRune(text, i, len);
        if (r == kInvalid) {
            appendHex(out, "\\x", 2, static_cast<unsigned char>(text[i]));
        } else if (r == '"' || r == '\\') {
            out += '\\';
            out += static_cast<char>(r);
        } else if (isPrint(r)) {
            out.append(text.substr(i, len));
        } else {
            switch (r) {
                case '\a':
                    out += "\\a";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\v':
                    out += "\\v";
                    break;
                default:
                    if (r < 0x20 || r == 0x7F) {
                        appendHex(out, "\\x", 2, r);
                    } else if (r < 0x10000) {
                        appendHex(out, "\\u", 4, r);
                    } else {
                        appendHex(out, "\\U", 8, r);
                    }
            }
        }
        i += len;
    }
    out += '"';
    return out;
}

}  // namespace vantro
