// A decimal integer read the way the host reads the numbers that the user types.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vantro::driver {

// An optional sign followed by decimal digits, as a signed 64-bit number. A number beyond that
// range gives the nearest limit in `value` and counts as a failure.
struct ParsedInt {
    std::int64_t value = 0;
    bool ok = false;
    bool outOfRange = false;
};
ParsedInt parseDecimal(std::string_view text);

}  // namespace vantro::driver
