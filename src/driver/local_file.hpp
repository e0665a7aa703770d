// The driver's own file I/O. Reading a file that the user named in a create option: whole,
// bounded in size, and only when it is a regular file, so that a FIFO or a device can neither
// hang nor flood the driver. Writing a buffer whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace vantro::driver {

// The file's bytes. Errors name the path: "open PATH: CAUSE", "read PATH: CAUSE",
// "PATH is not a regular file", "PATH is larger than LIMIT bytes".
Expected<std::string> readLocalFile(const std::string& path, std::size_t maxBytes);

// Writes all of `data` to `fd`, through short writes and interruptions; the error is the C
// library's text of the cause.
Status writeAll(int fd, std::string_view data);

}  // namespace vantro::driver
