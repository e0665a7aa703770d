// Quoting follows the host language's strconv.Quote closely enough for log lines and error
// texts: printable text stays as it is, everything else is escaped, so that a line never carries
// raw control characters or bytes that are not UTF-8.
#include "common/quote.hpp"

#include "common/utf8.hpp"

#include <array>
#include <cstdio>

namespace vantro {
namespace {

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

// strconv.Quote's rule: a backslash before a double quote or backslash, printable text as it
// is, the short escapes where there is one, and \x, \u or \U otherwise.
struct QuoteEscape {
    static bool keepsAscii(unsigned char c) {
        return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
    }
    static bool keeps(char32_t r) { return isPrint(r); }
    static void escape(std::string& out, char32_t r, unsigned char byte) {
        if (r == kStrayByte) {
            appendHex(out, "\\x", 2, byte);
            return;
        }
        if (appendShortEscape(out, r, "abfnrtv\"\\")) {
            return;
        }
        if (r < 0x20 || r == 0x7F) {
            appendHex(out, "\\x", 2, r);
        } else if (r < 0x10000) {
            appendHex(out, "\\u", 4, r);
        } else {
            appendHex(out, "\\U", 8, r);
        }
    }
};

}  // namespace

std::string quote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    appendEscaped(out, text, QuoteEscape{});
    out += '"';
    return out;
}

}  // namespace vantro
