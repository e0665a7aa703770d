// Reading ahead of the decoder in pieces of a bounded size, and writing each response whole
// under the connection's lock, in whatever order the calls finish.
#include "plugin/rpc_connection.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/log.hpp"
#include "plugin/rpc_socket.hpp"

namespace vantro::plugin {
namespace {

constexpr std::size_t kReadAhead = 16 * 1024;
constexpr std::size_t kKeptReplyBuffer = 64 * 1024;

}  // namespace

Gate::Pass::~Pass() {
    if (gate != nullptr) {
        gate->leave();
    }
}

Gate::Pass Gate::enter() {
    std::unique_lock lock(mu);
    freed.wait(lock, [&] { return free > 0; });
    --free;
    return Pass(*this);
}

void Gate::leave() {
    {
        std::lock_guard lock(mu);
        ++free;
    }
    freed.notify_all();
}

Connection::Connection(int fd, std::shared_ptr<void> place, std::string_view rest,
                       const ServerLimits& limits)
    : gate(limits.maxCallsPerConnection),
      fd(fd),
      place(std::move(place)),
      inSize(std::max(kReadAhead, rest.size())),
      writeLimit(limits.writeTimeLimit) {
    in = std::make_unique_for_overwrite<char[]>(inSize);
    std::memcpy(in.get(), rest.data(), rest.size());
    inEnd = rest.size();
}

Connection::~Connection() {
    // Every call has answered; what the peer still sends has no one to read it.
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

std::size_t Connection::read(char* dst, std::size_t n) {
    if (inPos == inEnd) {
        if (n >= inSize) {
            return recvSome(dst, n);  // a large piece goes straight to its place
        }
        inPos = 0;
        inEnd = recvSome(in.get(), inSize);
    }
    std::size_t k = std::min(n, inEnd - inPos);
    std::memcpy(dst, in.get() + inPos, k);
    inPos += k;
    return k;
}

std::size_t Connection::recvSome(char* dst, std::size_t n) {
    for (;;) {
        ssize_t k = ::recv(fd, dst, n, 0);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        return k > 0 ? static_cast<std::size_t>(k) : 0;
    }
}

// A reply that cannot be encoded (out of memory) or written in time ends the connection: the
// stream would be out of step, and a peer that reads nothing must not hold a call for ever.
void Connection::respond(const RequestHeader& header, const Expected<Reply>& reply) {
    std::lock_guard lock(writeMu);
    if (broken) {
        return;
    }
    if (!encodeLocked(header, reply) || !net::sendBy(fd, out, net::Clock::now() + writeLimit)) {
        dropLocked();
    }
    if (out.capacity() > kKeptReplyBuffer) {
        std::string().swap(out);
    }
}

bool Connection::encodeLocked(const RequestHeader& header, const Expected<Reply>& reply) {
    std::string error;
    if (!reply) {
        error = reply.error().text().empty() ? "rpc: call failed" : reply.error().text();
    }
    try {
        out.clear();
        encoder.encode(out, types::Response(),
                       responseValue(header.ServiceMethod, header.Seq, error));
        if (reply) {
            encoder.encode(out, *reply->type, reply->value);
        } else {
            encoder.encode(out, types::Empty(), gob::Value::Struct({}));
        }
        return true;
    } catch (const std::exception& e) {
        log::Debug(std::string("rpc: cannot encode a reply: ") + e.what());
        return false;
    }
}

void Connection::drop() {
    std::lock_guard lock(writeMu);
    dropLocked();
}

void Connection::dropLocked() {
    broken = true;
    std::string().swap(out);
    ::shutdown(fd, SHUT_RDWR);  // the reading thread sees the end
}

}  // namespace vantro::plugin
