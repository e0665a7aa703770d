// The socket steps of the RPC endpoint: the loopback listener, bounded waits for reading a
// request head and for writing a reply, and a close that lets the last answer arrive. The
// socket stays blocking and without timeouts: the gob stream's reads may idle between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "common/error.hpp"
#include "plugin/rpc_http.hpp"

namespace vantro::plugin {

// Opens a TCP listener on 127.0.0.1 with a port the system chooses; gives the fd and port.
Expected<std::pair<int, int>> listenLoopback();

namespace net {

using Clock = std::chrono::steady_clock;

// Writes all of data before the deadline; false when the peer stops taking bytes or goes away.
bool sendBy(int fd, std::string_view data, Clock::time_point deadline);

// Writes what the socket takes at once; the count written, or nothing when the peer has gone.
std::optional<std::size_t> sendNow(int fd, std::string_view data);

// Reads until the head is complete or too long; false when the peer ends first or the deadline
// passes.
bool readHead(int fd, http::HeadReader& head, Clock::time_point deadline);

// Closes a socket so that what was written still reaches the peer.
void closeGently(int fd);

}  // namespace net
}  // namespace vantro::plugin
