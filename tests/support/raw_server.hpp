// A loopback TCP listener that hands each accepted connection to a function of the test, on a
// thread of its own: for peers that stall, cut or misbehave at a chosen byte.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vantro::test {

class RawServer {
  public:
    // `serve(fd, n)` handles the n-th accepted connection (from 1); the fd is closed after it.
    // With `accepting` false nothing is accepted and the listen queue is filled first, so that
    // the kernel drops further SYNs: a connect to it stalls.
    explicit RawServer(std::function<void(int, std::size_t)> serve, bool accepting = true);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return boundPort; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(boundPort); }
    std::size_t accepted() const { return count.load(); }

  private:
    void acceptLoop();

    std::function<void(int, std::size_t)> serve;
    int listenFd = -1;
    int boundPort = 0;
    std::atomic<std::size_t> count = 0;
    std::atomic<bool> stopping = false;
    std::vector<int> fillers;  // connections that fill the queue of a non-accepting listener
    std::mutex mu;
    std::vector<int> open;
    std::thread acceptor;
    std::vector<std::thread> workers;
};

// Reads up to the end of a request head (and whatever came with it); false at the end of the
// stream first.
bool readRequestHead(int fd);
void writeAll(int fd, std::string_view data);
// Blocks until the peer closes (or the server shuts the connection down).
void waitForClose(int fd);
// Ends the connection with a reset instead of an orderly close.
void resetConnection(int fd);

}  // namespace vantro::test
