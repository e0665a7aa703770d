// Text forms that the driver shares with the host's own tooling: a quoted text in the host's %q
// form and a decimal integer read the host's way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantro::driver {

// The text in double quotes, with a backslash before any double quote or backslash and escape
// sequences for control characters, non-printable characters and bytes that are not UTF-8.
std::string quote(std::string_view text);

// An optional sign followed by decimal digits, as a signed 64-bit number. A number beyond that
// range gives the nearest limit in `value` and counts as a failure.
struct ParsedInt {
    std::int64_t value = 0;
    bool ok = false;
    bool outOfRange = false;
};
ParsedInt parseDecimal(std::string_view text);

}  // namespace vantro::driver
