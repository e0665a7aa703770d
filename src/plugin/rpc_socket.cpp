// Socket steps with bounded waits. A timeout set on the socket is never past the deadline, and
// a wait is never rounded down to "none".
#include "plugin/rpc_socket.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace vantro::plugin {
namespace {

using net::Clock;
using std::chrono::milliseconds;

milliseconds until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds(1));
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

void setTimeout(int fd, int option, milliseconds d) {
    timeval tv{static_cast<time_t>(d.count() / 1000),
               static_cast<suseconds_t>(d.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// A send blocks at most for the socket's send timeout, which is never past the deadline.
bool sendBy(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;  // EAGAIN: the send timeout passed without progress
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        if (!data.empty()) {
            if (Clock::now() >= deadline) {
                return false;
            }
            setTimeout(fd, SO_SNDTIMEO, until(deadline));
        }
    }
    return true;
}

bool readHead(int fd, http::HeadReader& head, Clock::time_point deadline) {
    char chunk[4096];
    while (!head.complete() && !head.full()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        setTimeout(fd, SO_RCVTIMEO, until(deadline));
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        head.feed({chunk, static_cast<std::size_t>(n)});
    }
    setTimeout(fd, SO_RCVTIMEO, milliseconds(0));
    return true;
}

// A close with unread input would reset the connection and could drop the last answer. So it
// stops writing, then drains a bounded amount for at most a second.
void closeGently(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto deadline = Clock::now() + milliseconds(1000);
    char sink[4096];
    for (int i = 0; i < 64; ++i) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(until(deadline).count())) <= 0 ||
            ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) <= 0 || Clock::now() >= deadline) {
            break;
        }
    }
    ::close(fd);
}

}  // namespace net
}  // namespace vantro::plugin
