// A stream of calls as a host would send them: each header, then its argument, and the option
// bag read from an interface argument. Whatever arrives, the decoder stays within its budgets.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "plugin/gob.hpp"
#include "plugin/host_types.hpp"

namespace gob = vantro::plugin::gob;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    gob::Limits limits;
    limits.maxMessageBytes = 1 << 16;
    limits.maxValueBytes = 1 << 17;
    limits.maxNodes = 1 << 12;
    limits.maxTypeBytes = 1 << 16;
    limits.maxHeldBytes = 1 << 20;
    gob::StringReader in(std::string(reinterpret_cast<const char*>(data), size));
    gob::Decoder dec(in, limits);
    auto next = [&] {
        auto v = dec.decode();
        if (dec.typeBytes() > limits.maxTypeBytes || dec.valueBytes() > limits.maxHeldBytes) {
            std::abort();
        }
        return v;
    };
    for (int call = 0; call < 64; ++call) {
        auto header = next();
        if (!header) {
            break;
        }
        (void)vantro::plugin::readRequestHeader(*header, dec);
        auto arg = next();
        if (!arg) {
            break;
        }
        if (arg->kind == gob::Value::Kind::Interface) {
            (void)vantro::plugin::readOptionBag(*arg, dec);
        }
    }
    return 0;
}
