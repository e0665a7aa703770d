// The RPC endpoint's request head: the first input byte says how the rest is cut into the
// pieces that recv would give. However it is cut, the head found is the one found in the
// whole, each byte is looked at once at most, and every answer is a whole HTTP response.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "plugin/rpc_http.hpp"

namespace {

void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantro::plugin::http;
    if (size == 0) {
        return 0;
    }
    const std::size_t step = data[0] % 64 + 1;
    const std::size_t bound = 512;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    HeadReader whole(bound);
    whole.feed(bytes);
    HeadReader cut(bound);
    for (std::size_t at = 0; at < bytes.size() && !cut.complete() && !cut.full(); at += step) {
        cut.feed(bytes.substr(at, step));
    }
    check(cut.complete() == whole.complete());
    check(cut.full() == whole.full());
    check(cut.head() == whole.head() || !whole.complete());
    check(cut.scanned() <= bound && whole.scanned() <= bound);
    if (whole.complete()) {
        // The rest cut reader holds is a prefix of the whole rest (it stops feeding at the end).
        check(whole.rest().starts_with(cut.rest()));
        check(whole.head().size() + whole.rest().size() == bytes.size());
        check(whole.head().ends_with("\n\n") || whole.head().ends_with("\n\r\n"));
    }

    const RequestLine line = parseRequestLine(whole.head());
    if (isRpcConnect(line)) {
        return 0;
    }
    const std::string out = answer(line, "Thu, 01 Jan 1970 00:00:00 GMT",
                                   [] { return std::string("<html>page</html>"); });
    check(out.starts_with("HTTP/1.0 ") || out.starts_with("HTTP/1.1 "));
    const std::size_t end = out.find("\r\n\r\n");
    check(end != std::string::npos);
    const std::string_view body = std::string_view(out).substr(end + 4);
    const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
    check(line.method == "HEAD" ? body.empty() : out.find(length) != std::string::npos);
    return 0;
}
