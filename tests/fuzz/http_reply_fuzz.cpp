// Replies read from arbitrary bytes over a socket, as a request's reply is read: the reader
// never crashes or hangs, and what it reports stays within its limits.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "client/api/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The peer's bytes are written before the read starts: they must fit the socket's buffer.
    if (size < 2 || size > 60000) {
        return 0;
    }
    // The first byte says whether the reply has a head only.
    const bool noBody = (data[0] & 1) != 0;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        std::abort();
    }
    const auto written = write(fds[1], data + 1, size - 1);
    close(fds[1]);
    if (written != static_cast<ssize_t>(size - 1)) {
        std::abort();
    }
    const auto reply =
        vantro::client::readReplyFrom(fds[0], noBody, vantro::client::Milliseconds(5000));
    if (reply) {
        const int code = reply->statusCode;
        if (code < 100 || code > 999 || reply->status.substr(0, 3) != std::to_string(code)) {
            std::abort();
        }
        if (reply->body.size() > vantro::client::kMaxReplyBody ||
            (noBody && !reply->body.empty())) {
            std::abort();
        }
    } else if (reply.error().text().empty()) {
        std::abort();
    }
    return 0;
}
