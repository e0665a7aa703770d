// Replies read from arbitrary bytes, delivered in arbitrary pieces: the reader never crashes,
// ends in one of its states, and what it reports stays within its limits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/api/http.hpp"
#include "client/api/http_wire.hpp"

using vantro::client::ReplyReader;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // The first byte says whether the reply has a head only, and how the stream is cut.
    const bool noBody = (data[0] & 1) != 0;
    const std::size_t piece = 1 + (data[0] >> 1);
    std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);
    ReplyReader reader(noBody);
    std::string buffer;
    auto state = ReplyReader::State::More;
    std::size_t at = 0;
    while (state == ReplyReader::State::More && at < stream.size()) {
        const std::size_t n = std::min(piece, stream.size() - at);
        buffer.append(stream, at, n);
        at += n;
        state = reader.feed(buffer);
    }
    if (state == ReplyReader::State::More) {
        state = reader.end();
    }
    if (state == ReplyReader::State::Done) {
        const int code = reader.statusCode();
        if (code < 100 || code > 999 || reader.status().substr(0, 3) != std::to_string(code)) {
            std::abort();
        }
        const std::string body = reader.takeBody();
        if (body.size() > vantro::client::kMaxReplyBody || (noBody && !body.empty())) {
            std::abort();
        }
        (void)reader.header("Location");
        (void)reader.keepAlive();
    } else if (state == ReplyReader::State::Failed && reader.error().empty()) {
        std::abort();
    }
    return 0;
}
