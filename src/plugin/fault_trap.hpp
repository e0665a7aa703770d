// Text for a fault that unwound a driver operation: what it said and the call stack where it
// was thrown.
#pragma once

#include <exception>
#include <string>

namespace vantro::plugin {

// The fault's own text: what() of a std::exception, else a fixed text.
std::string faultMessage(const std::exception_ptr& fault);

// The call stack at the most recent throw on this thread (or here, when none was seen), one
// frame a line, names demangled where the binary exports them.
std::string faultStack();

}  // namespace vantro::plugin
