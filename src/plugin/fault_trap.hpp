// Text for a fault that unwound a driver operation: what it said and the call stack where it
// was thrown.
#pragma once

#include <exception>
#include <string>

#include "common/error.hpp"

namespace vantro::plugin {

// The fault's own text: what() of a std::exception, else a fixed text.
std::string faultMessage(const std::exception_ptr& fault);

// Inside a handler: the call stack where the fault being handled was thrown (or the handler's
// own stack when that was not noted); elsewhere the current stack. One frame a line, names
// demangled where the binary exports them.
std::string faultStack();

// Runs f (which gives an Expected); a fault that unwinds it becomes the error
// "Panic in the driver: %s\n%s" with the fault's text and the stack where it was thrown.
template <class F>
auto underFaultTrap(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        // Taken first: anything thrown later on this thread would replace the note.
        std::string stack = faultStack();
        return fail("Panic in the driver: " + faultMessage(std::current_exception()) + "\n" +
                    stack);
    }
}

}  // namespace vantro::plugin
