// Every throw on a thread notes the return addresses of its call stack first, so a fault caught
// after unwinding can still say where it came from. The note is a fixed-size array: taking it
// allocates nothing.
#include "plugin/fault_trap.hpp"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

constexpr int kMaxFrames = 64;
thread_local void* throwFrames[kMaxFrames];
thread_local int throwDepth = 0;
thread_local const std::type_info* throwType = nullptr;

}  // namespace

// The linker sends every call of the runtime's entry point here instead (--wrap, given where the
// plugin library is linked), also the calls from inside a C++ runtime linked in statically.
extern "C" [[noreturn]] void __real___cxa_throw(void* object, std::type_info* type,
                                                void (*destroy)(void*));
extern "C" [[noreturn]] void __wrap___cxa_throw(void* object, std::type_info* type,
                                                void (*destroy)(void*)) {
    throwDepth = ::backtrace(throwFrames, kMaxFrames);
    throwType = type;
    __real___cxa_throw(object, type, destroy);
}

namespace vantro::plugin {
namespace {

// "binary(_ZN3foo3barEv+0x1c) [0x55d0]" with the mangled name made readable.
std::string demangleFrame(const char* frame) {
    std::string s(frame);
    std::size_t open = s.find('('), plus = s.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) {
        return s;
    }
    std::string mangled = s.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), std::free);
    if (status != 0 || !name) {
        return s;
    }
    return s.substr(0, open + 1) + name.get() + s.substr(plus);
}

}  // namespace

std::string faultMessage(const std::exception_ptr& fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "a fault of unknown type";
    }
}

std::string faultStack() {
    void* frames[kMaxFrames];
    // The note belongs to the fault being handled only if the types agree; a throw that did
    // not pass through here (from inside the runtime, or a rethrow) leaves an older note.
    const std::type_info* current = abi::__cxa_current_exception_type();
    int depth = 0;
    int skip = 0;
    if (throwDepth > 0 && current != nullptr && throwType != nullptr && *current == *throwType) {
        depth = throwDepth;
        skip = 1;  // the wrapper of __cxa_throw
        std::copy(throwFrames, throwFrames + depth, frames);
    } else {
        depth = ::backtrace(frames, kMaxFrames);
    }
    throwDepth = 0;
    throwType = nullptr;
    std::string out;
    std::unique_ptr<char*, void (*)(void*)> symbols(::backtrace_symbols(frames, depth), std::free);
    for (int i = skip; i < depth; ++i) {
        out += symbols ? demangleFrame(symbols.get()[i]) : std::string("?");
        out += '\n';
    }
    return out;
}

}  // namespace vantro::plugin
