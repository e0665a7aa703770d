/*
 * Plays a TCP peer on loopback: one acceptor thread takes connections and starts a thread for
 * each, which runs the caller's function and then closes the fd. The list of open fds is shared
 * under mu, so that the destructor can shut those connections down and wake threads blocked on
 * them. The free functions are building blocks for the caller's function.
 */
#include "support/raw_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace vantro::test {

RawServer::RawServer(std::function<void(int, std::size_t)> serve, bool accepting)
    : serve(std::move(serve)) {
    std::signal(SIGPIPE, SIG_IGN);
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0 here, so the kernel picks a free one; getsockname below reads it
    // back for boundPort.
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd, accepting ? 64 : 0) != 0) {
        throw std::runtime_error("raw server: bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);
    if (!accepting) {
        // A queue of length 0 holds one connection; a few more make sure it is full.
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, since a connect to a full queue would otherwise stall the constructor
            // itself.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers.push_back(fd);
        }
        return;
    }
    acceptor = std::thread([this] { acceptLoop(); });
}

RawServer::~RawServer() {
    stopping = true;
    ::shutdown(listenFd, SHUT_RDWR);
    {
        std::lock_guard<std::mutex> lock(mu);
        for (int fd : open) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // The acceptor is joined first because it is the thread that adds to workers.
    if (acceptor.joinable()) {
        acceptor.join();
    }
    for (auto& w : workers) {
        w.join();
    }
    for (int fd : fillers) {
        ::close(fd);
    }
    ::close(listenFd);
}

void RawServer::acceptLoop() {
    while (!stopping) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        const std::size_t n = ++count;
        std::lock_guard<std::mutex> lock(mu);
        open.push_back(fd);
        workers.emplace_back([this, fd, n] {
            serve(fd, n);
            // Erase and close happen under one lock, so the destructor cannot shut down an fd
            // number that was already closed and reused.
            std::lock_guard<std::mutex> guard(mu);
            std::erase(open, fd);
            ::close(fd);
        });
    }
}

bool readRequestHead(int fd) {
    std::string got;
    char buf[4096];
    // Searching all bytes received so far finds a terminator split over two recv calls.
    while (got.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
            return false;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

void writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

void waitForClose(int fd) {
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

void resetConnection(int fd) {
    // Linger on with a zero timeout makes close send a reset; that close comes after serve
    // returns.
    const linger hard{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::shutdown(fd, SHUT_RD);
}

}  // namespace vantro::test
