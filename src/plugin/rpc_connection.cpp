// Reading ahead of the decoder in pieces of a bounded size, charging large requests to the
// shared budget, and a writer of its own per connection, so that a peer that reads slowly holds
// up its own replies and no one else's.
#include "plugin/rpc_connection.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <thread>

#include "common/log.hpp"

namespace vantro::plugin {
namespace {

using net::Clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadAhead = 16 * 1024;
constexpr std::size_t kKeptReplyBuffer = 64 * 1024;
// How often a wait for a place or for budget looks whether its peer has gone meanwhile.
constexpr milliseconds kWaitStep{200};
constexpr std::int64_t kMaxPollMs = std::numeric_limits<int>::max();

// Waits under `lock` until `ready`, asking `stillWanted` (with the lock let go) at every step;
// false when the deadline passes or the waiter is no longer wanted first.
template <class Ready>
bool waitWhileWanted(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                     const Ready& ready, Clock::time_point deadline,
                     const std::function<bool()>& stillWanted) {
    while (!ready()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        if (cv.wait_until(lock, std::min(deadline, Clock::now() + kWaitStep), ready)) {
            return true;
        }
        lock.unlock();
        const bool wanted = stillWanted();
        lock.lock();
        if (!wanted) {
            return false;
        }
    }
    return true;
}

}  // namespace

Gate::Pass::~Pass() {
    if (gate != nullptr) {
        gate->leave();
    }
}

Gate::Pass& Gate::Pass::operator=(Pass&& other) noexcept {
    if (this != &other) {
        if (gate != nullptr) {
            gate->leave();
        }
        gate = std::exchange(other.gate, nullptr);
    }
    return *this;
}

bool Gate::enter(Pass& pass, const std::function<bool()>& stillWanted) {
    std::unique_lock lock(mu);
    if (!waitWhileWanted(
            lock, freed, [&] { return free > 0; }, Clock::time_point::max(), stillWanted)) {
        return false;
    }
    --free;
    pass = Pass(*this);
    return true;
}

void Gate::leave() {
    {
        std::lock_guard lock(mu);
        ++free;
    }
    freed.notify_all();
}

ByteBudget::Hold& ByteBudget::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        if (budget != nullptr) {
            budget->give(bytes);
        }
        budget = std::exchange(other.budget, nullptr);
        bytes = std::exchange(other.bytes, 0);
    }
    return *this;
}

ByteBudget::Hold::~Hold() {
    if (budget != nullptr) {
        budget->give(bytes);
    }
}

bool ByteBudget::take(std::size_t n, Clock::time_point deadline,
                      const std::function<bool()>& stillWanted) {
    std::unique_lock lock(mu);
    auto fits = [&] { return used == 0 || n <= limit - std::min(limit, used); };
    if (!waitWhileWanted(lock, freed, fits, deadline, stillWanted)) {
        return false;
    }
    used += n;
    mostUsed = std::max(mostUsed, used);
    return true;
}

void ByteBudget::give(std::size_t n) {
    if (n == 0) {
        return;
    }
    {
        std::lock_guard lock(mu);
        used -= std::min(used, n);
    }
    freed.notify_all();
}

std::size_t ByteBudget::held() const {
    std::lock_guard lock(mu);
    return used;
}

std::size_t ByteBudget::peak() const {
    std::lock_guard lock(mu);
    return mostUsed;
}

Connection::Owed::Owed(Connection& c) : conn(&c) {
    std::lock_guard lock(c.outMu);
    ++c.owed;
}

Connection::Owed::~Owed() {
    if (conn == nullptr) {
        return;
    }
    std::lock_guard lock(conn->outMu);
    --conn->owed;
    conn->outReady.notify_all();
}

Connection::Connection(int fd, std::shared_ptr<void> place, std::string_view rest,
                       const ServerLimits& limits, ByteBudget& budget)
    : calls(limits.maxCallsPerConnection),
      quick(limits.maxCallsPerConnection),
      fd(fd),
      place(std::move(place)),
      inSize(std::max(kReadAhead, rest.size())),
      writeLimit(limits.writeTimeLimit),
      idleLimit(limits.idleTimeLimit),
      budget(budget) {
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

// A request's first bytes are free, so that small calls (the host's own) never wait for the
// budget; what it reads beyond them is charged before it is read.
std::size_t Connection::recvSome(char* dst, std::size_t n) {
    if (!awaitBytes()) {
        return 0;
    }
    const std::size_t free = kFreeRequestBytes - std::min(kFreeRequestBytes, requestBytes);
    if (n > free && !charge(n - free)) {
        return 0;
    }
    for (;;) {
        ssize_t k = ::recv(fd, dst, n, 0);
        if (k < 0 && errno == EINTR) {
            continue;
        }
        const std::size_t got = k > 0 ? static_cast<std::size_t>(k) : 0;
        // What was charged for bytes that did not come goes back at once.
        const std::size_t unused = std::min(n - got, n > free ? n - free : 0);
        charged -= unused;
        budget.give(unused);
        requestBytes += got;
        return got;
    }
}

bool Connection::charge(std::size_t n) {
    const bool taken = budget.take(n, Clock::now() + idleLimit, [this] { return !peerGone(); });
    if (!taken) {
        log::Debug("rpc: a connection's request waited too long for room among the calls queued");
        return false;
    }
    charged += n;
    return true;
}

ByteBudget::Hold Connection::takeCharge() {
    return ByteBudget::Hold(budget, std::exchange(charged, 0));
}

// Waits until the peer sends something. A connection that owes no reply and has had none for
// the idle limit is closed: a peer that holds it without calling holds one of the few places.
bool Connection::awaitBytes() {
    for (;;) {
        const auto wait = idleLeft(Clock::now());
        if (wait <= milliseconds(0)) {
            log::Debug("rpc: closed a connection that made no call for " +
                       std::to_string(idleLimit.count()) + " ms");
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        const int ready =
            ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(wait.count(), kMaxPollMs)));
        if (ready > 0 || (ready < 0 && errno != EINTR)) {
            return true;  // bytes, an end or a failure: the read tells which
        }
    }
}

// How long the connection may still idle: its whole limit while it owes a reply, else what is
// left of it since the last reply went out.
milliseconds Connection::idleLeft(Clock::time_point now) {
    std::lock_guard lock(outMu);
    if (owed > 0) {
        return idleLimit;
    }
    return std::chrono::ceil<milliseconds>(lastReply + idleLimit - now);
}

bool Connection::peerGone() const {
    pollfd p{fd, POLLRDHUP, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void Connection::startWriter() {
    std::thread([self = shared_from_this()] { self->writeReplies(); }).detach();
}

void Connection::post(RequestHeader header, Expected<Reply> reply,
                      std::move_only_function<void()> after) {
    {
        std::lock_guard lock(outMu);
        outbox.push_back(Outgoing{std::move(header), std::move(reply), std::move(after), {}});
    }
    outReady.notify_all();
}

void Connection::answer(RequestHeader header, Expected<Reply> reply,
                        std::move_only_function<void()> after) {
    {
        std::lock_guard lock(outMu);
        if (writing || !outbox.empty()) {
            outbox.push_back(Outgoing{std::move(header), std::move(reply), std::move(after), {}});
            outReady.notify_all();
            return;
        }
        writing = true;
    }
    std::string rest = respondNow(header, reply);
    if (!rest.empty()) {
        {
            std::lock_guard lock(outMu);
            writing = false;
            outbox.push_front(Outgoing{{}, {}, std::move(after), std::move(rest)});
        }
        outReady.notify_all();
        return;
    }
    sent(after);
}

// One response is out (or could not be): the next may go, and `after` runs and is destroyed,
// which gives the call's places back, and its owed reply.
void Connection::sent(std::move_only_function<void()>& after) {
    {
        std::lock_guard lock(outMu);
        writing = false;
        lastReply = Clock::now();
    }
    outReady.notify_all();
    if (after) {
        after();
    }
    after = nullptr;
}

void Connection::endReading() {
    std::lock_guard lock(outMu);
    readingDone = true;
    outReady.notify_all();
}

void Connection::writeReplies() {
    std::unique_lock lock(outMu);
    for (;;) {
        outReady.wait(lock,
                      [&] { return !writing && (!outbox.empty() || (readingDone && owed == 0)); });
        if (outbox.empty()) {
            return;
        }
        Outgoing next = std::move(outbox.front());
        outbox.pop_front();
        writing = true;
        lock.unlock();
        respond(next);
        sent(next.after);
        next = Outgoing{};
        lock.lock();
    }
}

// A reply that cannot be encoded (out of memory) or written in time ends the connection: the
// stream would be out of step, and a peer that reads nothing must not hold a call for ever.
void Connection::respond(const Outgoing& next) {
    std::lock_guard lock(writeMu);
    if (broken) {
        return;
    }
    const auto deadline = Clock::now() + writeLimit;
    const bool ok = next.encoded.empty()
                        ? encodeLocked(next.header, next.reply) && net::sendBy(fd, out, deadline)
                        : net::sendBy(fd, next.encoded, deadline);
    if (!ok) {
        dropLocked();
    }
    if (out.capacity() > kKeptReplyBuffer) {
        std::string().swap(out);
    }
}

// What did not fit at once, for the writer; empty when all went out, or when the connection
// has broken.
std::string Connection::respondNow(const RequestHeader& header, const Expected<Reply>& reply) {
    std::lock_guard lock(writeMu);
    if (broken) {
        return {};
    }
    std::optional<std::size_t> done;
    if (!encodeLocked(header, reply) || !(done = net::sendNow(fd, out))) {
        dropLocked();
        return {};
    }
    std::string rest = out.substr(*done);
    if (out.capacity() > kKeptReplyBuffer) {
        std::string().swap(out);
    }
    return rest;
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
