// Numbers that the user typed are read the way the host reads them: an optional sign and
// decimal digits, nothing else, within the signed 64-bit range.
#include "driver/decimal.hpp"

#include <limits>

namespace vantro::driver {

ParsedInt parseDecimal(std::string_view text) {
    ParsedInt result;
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size()) {
        return result;
    }
    // Accumulate as a negative number so that the minimum has room.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t acc = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return result;
        }
        const int digit = c - '0';
        if (!result.outOfRange) {
            if (acc < (kMin + digit) / 10) {
                result.outOfRange = true;
            } else {
                acc = acc * 10 - digit;
            }
        }
    }
    if (result.outOfRange) {
        result.value = negative ? kMin : std::numeric_limits<std::int64_t>::max();
        return result;
    }
    if (!negative) {
        if (acc == kMin) {
            result.outOfRange = true;
            result.value = std::numeric_limits<std::int64_t>::max();
            return result;
        }
        acc = -acc;
    }
    result.value = acc;
    result.ok = true;
    return result;
}

}  // namespace vantro::driver
