// Go's %q form of a text, shared by the error texts of the transport and the driver's log lines.
#pragma once

#include <string>
#include <string_view>

namespace vantro {

// The text in double quotes, with a backslash before any double quote or backslash and escape
// sequences for control characters, non-printable characters and bytes that are not UTF-8.
std::string quote(std::string_view text);

}  // namespace vantro
