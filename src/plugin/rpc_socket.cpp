// Socket steps with bounded waits. Every wait is a poll until the deadline, never rounded down
// to "none"; the socket itself keeps no timeout, so one step's bound never carries over into
// the next.
#include "plugin/rpc_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string>

namespace vantro::plugin {
namespace {

using net::Clock;
using std::chrono::milliseconds;

milliseconds until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return std::clamp(left, milliseconds(1), milliseconds(std::numeric_limits<int>::max()));
}

// Waits until fd is ready for `events` (or has failed, which the next call on it reports);
// false once the deadline has passed.
bool waitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        if (Clock::now() >= deadline) {
            return false;
        }
        pollfd p{fd, events, 0};
        int ready = ::poll(&p, 1, static_cast<int>(until(deadline).count()));
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            return false;
        }
    }
}

// The listener's failure as Go words it, with the fd closed when there is one.
std::unexpected<Error> listenFailure(int fd) {
    std::string text = std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno);
    if (fd >= 0) {
        ::close(fd);
    }
    return fail(text);
}

}  // namespace

Expected<std::pair<int, int>> listenLoopback() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return fail(std::string("listen tcp 127.0.0.1:0: socket: ") + std::strerror(errno));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        return listenFailure(fd);
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return listenFailure(fd);
    }
    return std::pair<int, int>{fd, ntohs(addr.sin_port)};
}

namespace net {

// What fits goes at once; the rest waits for room, until the deadline.
bool sendBy(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno != EINTR && (errno != EAGAIN || !waitFor(fd, POLLOUT, deadline))) {
            return false;
        }
    }
    return true;
}

std::optional<std::size_t> sendNow(int fd, std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN) {
            break;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return sent;
}

bool readHead(int fd, http::HeadReader& head, Clock::time_point deadline) {
    char chunk[4096];
    while (!head.complete() && !head.full()) {
        if (!waitFor(fd, POLLIN, deadline)) {
            return false;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        head.feed({chunk, static_cast<std::size_t>(n)});
    }
    return true;
}

// A close with unread input would reset the connection and could drop the last answer. So it
// stops writing, then drains a bounded amount for at most a second.
void closeGently(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto deadline = Clock::now() + milliseconds(1000);
    char sink[4096];
    for (int i = 0; i < 64; ++i) {
        if (!waitFor(fd, POLLIN, deadline) || ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
            break;
        }
    }
    ::close(fd);
}

}  // namespace net
}  // namespace vantro::plugin
