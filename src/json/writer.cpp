// Go's escaping and number form, written out by hand since no library here does it that way.
#include "json/writer.hpp"

#include "common/utf8.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>
#include <variant>

namespace vantro::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Bytes that can be copied as they are.
constexpr bool plain(unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

void appendU(std::string& out, unsigned v) {
    out += "\\u";
    out += kHex[(v >> 12) & 0xF];
    out += kHex[(v >> 8) & 0xF];
    out += kHex[(v >> 4) & 0xF];
    out += kHex[v & 0xF];
}

// Go's encoding/json escaping: U+2028 and U+2029 are escaped for the sake of JavaScript, stray
// bytes become U+FFFD.
struct JsonEscape {
    static bool keepsAscii(unsigned char c) { return plain(c); }
    static bool keeps(char32_t r) { return r != 0x2028 && r != 0x2029; }
    static void escape(std::string& out, char32_t r, unsigned char) {
        if (r == kStrayByte) {
            out += "\\ufffd";
        } else if (!appendShortEscape(out, r, "\"\\nrt")) {
            appendU(out, static_cast<unsigned>(r));
        }
    }
};

}  // namespace

void appendString(std::string& out, std::string_view s) {
    out += '"';
    appendEscaped(out, s, JsonEscape{});
    out += '"';
}

namespace {

// digits × 10^(exp10 - digits + 1) as Go's exponent form: "1.5e+21", "1e-07" trimmed to "1e-7".
void appendExponentForm(std::string& out, const std::string& digits, int exp10) {
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out.append(digits, 1);
    }
    out += 'e';
    out += exp10 < 0 ? '-' : '+';
    const int mag = exp10 < 0 ? -exp10 : exp10;
    // Go writes at least two exponent digits, except that it trims e-07 to e-7.
    if (mag < 10 && exp10 >= 0) {
        out += '0';
    }
    out += std::to_string(mag);
}

// The same number in plain decimal: "0.000123", "1200", "12.5".
void appendDecimalForm(std::string& out, const std::string& digits, int exp10) {
    const int point = exp10 + 1;  // digits before the decimal point
    const int n = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= n) {
        out += digits;
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    }
}

}  // namespace

void appendNumber(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    // The shortest digits that read back, from which Go's layout is built: C++'s own fixed form
    // would print the exact value of large numbers (12345678901234567168, not ...67000).
    const ShortestDigits s = shortestDigits(d);
    if (s.negative) {
        out += '-';
    }
    const double a = std::fabs(d);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        appendExponentForm(out, s.digits, s.exp10);
    } else {
        appendDecimalForm(out, s.digits, s.exp10);
    }
}

ShortestDigits shortestDigits(double d) {
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string_view mantissa = sci.substr(0, e);
    ShortestDigits out;
    out.exp10 = std::stoi(std::string(sci.substr(e + 1)));
    out.negative = !mantissa.empty() && mantissa.front() == '-';
    if (out.negative) {
        mantissa.remove_prefix(1);
    }
    for (char c : mantissa) {
        if (c != '.') {
            out.digits += c;
        }
    }
    return out;
}

void appendInteger(std::string& out, std::int64_t i) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, res.ptr);
}

void appendObject(std::string& out, const Object& o) {
    out += '{';
    bool first = true;
    for (const auto& [key, val] : o) {
        if (!first) {
            out += ',';
        }
        first = false;
        appendString(out, key);
        out += ':';
        appendValue(out, val);
    }
    out += '}';
}

void appendValue(std::string& out, const Value& v) {
    std::visit(
        [&out](const auto& x) {
            using X = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<X, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<X, bool>) {
                out += x ? "true" : "false";
            } else if constexpr (std::is_same_v<X, double>) {
                appendNumber(out, x);
            } else if constexpr (std::is_same_v<X, std::string>) {
                appendString(out, x);
            } else if constexpr (std::is_same_v<X, Value::Array>) {
                out += '[';
                for (std::size_t k = 0; k < x.size(); ++k) {
                    if (k != 0) {
                        out += ',';
                    }
                    appendValue(out, x[k]);
                }
                out += ']';
            } else {
                appendObject(out, x);
            }
        },
        v.data);
}

std::string write(const Value& v) {
    std::string out;
    appendValue(out, v);
    return out;
}

}  // namespace vantro::json
