// The JSON writer: compact output in the form Go's encoding/json gives, so that what this
// program writes reads the same to the host and the API as a Go program's output would.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.hpp"

namespace vantro::json {

// Compact JSON; object keys in ascending byte order.
std::string write(const Value& v);

void appendValue(std::string& out, const Value& v);
void appendObject(std::string& out, const Object& o);

// A JSON string with Go's escaping: \" \\ \n \r \t, other control characters as \u00XX,
// <, > and & as \u003c, \u003e and \u0026, U+2028 and U+2029 escaped, and each byte that is
// not part of valid UTF-8 written as \ufffd.
void appendString(std::string& out, std::string_view s);

// A double as Go writes a float64: the shortest form that reads back to the same value, plain
// decimal from 1e-6 up to below 1e21, exponent form ("1e+21", "1e-7") outside. NaN and the
// infinities have no JSON form and are written as null.
void appendNumber(std::string& out, double d);

void appendInteger(std::string& out, std::int64_t i);

// A finite double as the shortest decimal digits that read back to it, without sign or point,
// and the power of ten of the first digit: -0.0125 is {"125", -2, true}.
struct ShortestDigits {
    std::string digits;
    int exp10 = 0;
    bool negative = false;
};
ShortestDigits shortestDigits(double d);

}  // namespace vantro::json
