// The RPC endpoint. The request head is read up to its empty line (bounded in size and time);
// after the CONNECT reply the connection carries one gob stream each way. The connection's
// thread keeps reading requests while earlier calls wait on the worker.
#include "plugin/rpc.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "common/log.hpp"
#include "plugin/host_types.hpp"

namespace vantro::plugin {

Reply Reply::Empty() {
    return {&types::Empty(), gob::Value::Struct({})};
}
Reply Reply::Int(std::int64_t v) {
    return {&gob::Type::Of(gob::ids::Int), gob::Value::Int(v)};
}
Reply Reply::String(std::string v) {
    return {&gob::Type::Of(gob::ids::String), gob::Value::String(std::move(v))};
}
Reply Reply::Bytes(std::string v) {
    return {&gob::Type::Of(gob::ids::Bytes), gob::Value::Bytes(std::move(v))};
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::size_t kReadAhead = 16 * 1024;
constexpr std::size_t kKeptReplyBuffer = 64 * 1024;

// A socket timeout; zero means none. Never rounds a wait down to "none".
void setTimeout(int fd, int option, milliseconds d) {
    timeval tv{static_cast<time_t>(d.count() / 1000),
               static_cast<suseconds_t>(d.count() % 1000 * 1000)};
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

milliseconds until(Clock::time_point deadline) {
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    return std::max(left, milliseconds(1));
}

// Writes all of data before the deadline; false when the peer stops taking bytes or goes away.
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

// Closes a socket so that what was written still reaches the peer: a close with unread input
// would reset the connection and could drop the last answer. Stops writing, then drains a
// bounded amount for at most a second.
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

// A counting gate: at most `limit` calls of one connection wait or run at once.
class Gate {
  public:
    explicit Gate(int limit) : free_(limit) {}
    void enter() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return free_ > 0; });
        --free_;
    }
    void leave() {
        {
            std::lock_guard lock(mu_);
            ++free_;
        }
        cv_.notify_all();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    int free_;
};

Expected<Reply> runGuarded(const Method::Call& call) {
    try {
        return call();
    } catch (const std::exception& e) {
        return fail(std::string("Internal error in the driver: ") + e.what());
    } catch (...) {
        return fail("Internal error in the driver: unknown fault");
    }
}

}  // namespace

// One connection's place among the bounded many; held by the connection's reading thread and
// by each of its calls, so the place is given back only once all of them are done.
class RpcServer::Slot {
  public:
    explicit Slot(RpcServer& s) : s_(s) {
        std::lock_guard lock(s_.countMu_);
        ++s_.stats_.connections;
        s_.stats_.peakConnections = std::max(s_.stats_.peakConnections, s_.stats_.connections);
    }
    ~Slot() {
        std::lock_guard lock(s_.countMu_);
        --s_.stats_.connections;
        s_.slotFreed_.notify_all();
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;

  private:
    RpcServer& s_;
};

// One RPC connection: the socket, the bytes read ahead of the decoder, the reply stream.
struct RpcServer::Conn final : gob::ByteReader {
    int fd;
    std::shared_ptr<Slot> slot;
    std::unique_ptr<char[]> in;
    std::size_t inSize, inPos = 0, inEnd = 0;
    Gate gate;
    milliseconds writeLimit;

    std::mutex writeMu;
    gob::Encoder encoder;  // the reply stream's type table; used under writeMu
    std::string out;       // one response at a time, under writeMu
    bool broken = false;   // under writeMu

    Conn(int f, std::shared_ptr<Slot> s, std::string_view rest, const ServerLimits& l)
        : fd(f),
          slot(std::move(s)),
          inSize(std::max(kReadAhead, rest.size())),
          gate(l.maxCallsPerConnection),
          writeLimit(l.writeTimeLimit) {
        in = std::make_unique_for_overwrite<char[]>(inSize);
        std::memcpy(in.get(), rest.data(), rest.size());
        inEnd = rest.size();
    }
    ~Conn() override {
        // Every call has answered; what the peer still sends has no one to read it.
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }

    std::size_t read(char* dst, std::size_t n) override {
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

    std::size_t recvSome(char* dst, std::size_t n) {
        for (;;) {
            ssize_t k = ::recv(fd, dst, n, 0);
            if (k < 0 && errno == EINTR) {
                continue;
            }
            return k > 0 ? static_cast<std::size_t>(k) : 0;
        }
    }

    // Header and body encoded and written as one piece, under the lock. A reply that cannot
    // be encoded (out of memory) or written in time ends the connection: the stream would be
    // out of step, and a peer that reads nothing must not hold a call for ever.
    void respond(const RequestHeader& h, const std::string& error, const Reply& reply) {
        std::lock_guard lock(writeMu);
        if (broken) {
            return;
        }
        try {
            out.clear();
            encoder.encode(out, types::Response(), responseValue(h.ServiceMethod, h.Seq, error));
            if (error.empty()) {
                encoder.encode(out, *reply.type, reply.value);
            } else {
                encoder.encode(out, types::Empty(), gob::Value::Struct({}));
            }
        } catch (const std::exception& e) {
            log::Debug(std::string("rpc: cannot encode a reply: ") + e.what());
            dropLocked();
            return;
        }
        if (!sendBy(fd, out, Clock::now() + writeLimit)) {
            dropLocked();
        }
        if (out.capacity() > kKeptReplyBuffer) {
            std::string().swap(out);
        }
    }

    void dropLocked() {
        broken = true;
        std::string().swap(out);
        ::shutdown(fd, SHUT_RDWR);  // the reading thread sees the end
    }
};

void RpcServer::registerService(const std::string& name, std::vector<Method> methods) {
    std::lock_guard lock(mu_);
    if (services_.contains(name)) {
        return;
    }
    auto svc = std::make_unique<Service>();
    svc->name = name;
    for (Method& m : methods) {
        svc->calls[m.name] = std::make_unique<std::atomic<std::uint64_t>>(0);
        svc->methods.emplace(m.name, std::move(m));
    }
    services_.emplace(name, std::move(svc));
}

namespace {

std::string htmlEscape(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&#34;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

std::string RpcServer::debugPage() const {
    std::lock_guard lock(mu_);
    std::string page = "<html>\n\t<body>\n\t<title>Services</title>\n";
    for (const auto& [name, svc] : services_) {
        page += "\t<hr>\n\tService " + htmlEscape(name) +
                "\n\t<hr>\n\t\t<table>\n\t\t<th align=center>Method</th><th "
                "align=center>Calls</th>\n";
        for (const auto& [mname, m] : svc->methods) {
            page += "\t\t\t<tr>\n\t\t\t<td align=left font=fixed>" + htmlEscape(mname) + "(" +
                    htmlEscape(m.argType) + ", " + htmlEscape(m.replyType) +
                    ") error</td>\n\t\t\t<td align=center>" +
                    std::to_string(svc->calls.at(mname)->load()) + "</td>\n\t\t\t</tr>\n";
        }
        page += "\t\t</table>\n";
    }
    page += "\t</body>\n\t</html>";
    return page;
}

ServerStats RpcServer::stats() const {
    std::lock_guard lock(countMu_);
    return stats_;
}

// Whether the peer may call: its socket must belong to our user or to root. Runs before a byte
// of the connection is read.
bool RpcServer::admit(int fd) {
    if (!limits_.ownerOnly) {
        return true;
    }
    const PeerOwner peer = peers_.owner(fd);
    switch (peer.kind) {
        case PeerOwner::Kind::Known:
            if (mayCall(peer.uid, ::geteuid())) {
                return true;
            }
            log::Debug("rpc: closed a connection from uid " + std::to_string(peer.uid) +
                       ": only uid " + std::to_string(::geteuid()) +
                       " and root may call this driver");
            break;
        case PeerOwner::Kind::Gone:
            break;  // no one is left to answer
        case PeerOwner::Kind::Unknown:
            if (!saidUnchecked_) {
                saidUnchecked_ = true;
                log::Debug("rpc: the kernel cannot tell who owns a peer's socket (" + peer.why +
                           "); connections are served without that check");
            }
            return true;
    }
    std::lock_guard lock(countMu_);
    ++stats_.refusedPeers;
    return false;
}

void RpcServer::serveListener(int listenFd) {
    for (;;) {
        {
            // While every place is taken, new connections wait in the listen queue.
            std::unique_lock lock(countMu_);
            slotFreed_.wait(lock, [&] { return stats_.connections < limits_.maxConnections; });
        }
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(milliseconds(10));
                continue;
            }
            log::Error(std::string("rpc: accept: ") + std::strerror(errno));
            return;
        }
        if (!admit(fd)) {
            ::close(fd);
            continue;
        }
        // Replies are single writes; waiting to coalesce them only adds latency.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        try {
            auto slot = std::make_shared<Slot>(*this);
            std::thread([this, fd, slot = std::move(slot)]() mutable {
                serveConnection(fd, std::move(slot));
            }).detach();
        } catch (const std::exception&) {
            ::close(fd);  // the slot, if made, went with the thread that never started
        }
    }
}

namespace {

// Reads until the head is complete or too long; false when the peer ends first or the deadline
// passes.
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
    setTimeout(fd, SO_RCVTIMEO, milliseconds(0));  // the stream may idle between calls
    return true;
}

}  // namespace

void RpcServer::serveConnection(int fd, std::shared_ptr<Slot> slot) {
    struct Reading {
        RpcServer& s;
        explicit Reading(RpcServer& server) : s(server) {
            std::lock_guard lock(s.countMu_);
            ++s.stats_.readingConnections;
        }
        ~Reading() {
            std::lock_guard lock(s.countMu_);
            --s.stats_.readingConnections;
        }
    } reading(*this);
    http::HeadReader head(limits_.maxHeadBytes);
    try {
        setTimeout(fd, SO_SNDTIMEO, limits_.writeTimeLimit);
        if (!readHead(fd, head, Clock::now() + limits_.headTimeLimit)) {
            ::close(fd);  // ended, failed, or a head that never ends must not hold its place
            return;
        }
    } catch (const std::exception&) {
        ::close(fd);
        return;
    }
    if (head.full()) {
        serveHttp(fd, {});  // too long: answered as a bad request
        return;
    }

    const http::RequestLine line = http::parseRequestLine(head.head());
    if (!http::isRpcConnect(line)) {
        serveHttp(fd, line);
        return;
    }
    if (!sendBy(fd, kConnected, Clock::now() + limits_.writeTimeLimit)) {
        ::close(fd);
        return;
    }
    std::shared_ptr<Conn> conn;
    try {
        conn = std::make_shared<Conn>(fd, std::move(slot), head.rest(), limits_);
    } catch (const std::exception&) {
        ::close(fd);
        return;
    }
    try {
        serveRpc(conn);
    } catch (const std::exception& e) {
        // Out of memory while reading a request: this connection ends, the others go on.
        log::Debug(std::string("rpc: ") + e.what());
        std::lock_guard lock(conn->writeMu);
        conn->dropLocked();
    }
}

// Every request that is not the RPC handshake; the connection closes after the answer.
void RpcServer::serveHttp(int fd, const http::RequestLine& line) {
    try {
        const std::string out = http::answer(line, http::date(), [this] { return debugPage(); });
        sendBy(fd, out, Clock::now() + limits_.writeTimeLimit);
    } catch (const std::exception&) {
    }
    closeGently(fd);
}

const Method* RpcServer::find(const std::string& sm, std::string& error,
                              std::atomic<std::uint64_t>*& counter) const {
    std::size_t dot = sm.rfind('.');
    if (dot == std::string::npos) {
        error = "rpc: service/method request ill-formed: " + sm;
        return nullptr;
    }
    std::lock_guard lock(mu_);
    auto svc = services_.find(sm.substr(0, dot));
    if (svc == services_.end()) {
        error = "rpc: can't find service " + sm;
        return nullptr;
    }
    auto m = svc->second->methods.find(sm.substr(dot + 1));
    if (m == svc->second->methods.end()) {
        error = "rpc: can't find method " + sm;
        return nullptr;
    }
    counter = svc->second->calls.at(m->first).get();
    return &m->second;
}

namespace {

// The Go decoder's complaint when the argument is not of the method's type, or "".
std::string argumentMismatch(const Method& method, const gob::Value& a, const gob::Decoder& dec) {
    if (method.arg == ArgKind::Empty && a.kind != gob::Value::Kind::Struct) {
        return "gob: decoding into local type struct {}, received remote type " +
               dec.typeName(a.type);
    }
    if (method.arg == ArgKind::Bytes && a.kind != gob::Value::Kind::Bytes) {
        return "gob: decoding into local type []uint8, received remote type " +
               dec.typeName(a.type);
    }
    if (method.arg == ArgKind::Interface && a.kind != gob::Value::Kind::Interface) {
        return "gob: local interface type *interface {} can only be decoded from remote "
               "interface type; received concrete type " +
               dec.typeName(a.type);
    }
    return {};
}

}  // namespace

void RpcServer::serveRpc(const std::shared_ptr<Conn>& conn) {
    gob::Decoder dec(*conn, limits_.gob);
    for (;;) {
        conn->gate.enter();
        // Whatever ends this round without a call gives the place back.
        auto refuse = [&](const RequestHeader& h, const std::string& error) {
            conn->respond(h, error, Reply::Empty());
            conn->gate.leave();
        };
        auto headerValue = dec.decode();
        if (!headerValue) {
            conn->gate.leave();
            if (!dec.atEnd()) {
                log::Debug("rpc: " + headerValue.error().text());
            }
            return;  // the stream ended or is out of step: this connection is done
        }
        auto header = readRequestHeader(*headerValue, dec);
        if (!header) {
            conn->gate.leave();
            log::Debug("rpc: " + header.error().text());
            return;
        }
        auto arg = dec.decode();
        if (!arg) {
            // The header was read, so the caller learns why before the connection closes.
            refuse(*header, arg.error().text());
            return;
        }
        std::string error;
        std::atomic<std::uint64_t>* counter = nullptr;
        const Method* method = find(header->ServiceMethod, error, counter);
        if (method != nullptr) {
            error = argumentMismatch(*method, *arg, dec);
        }
        if (!error.empty()) {
            refuse(*header, error);
            continue;
        }
        counter->fetch_add(1);
        Expected<Method::Call> call = fail("");
        try {
            call = method->bind(std::move(*arg), dec);
        } catch (const std::exception& e) {
            call = fail(std::string("Internal error in the driver: ") + e.what());
        }
        if (!call) {
            refuse(*header, call.error().text());
            continue;
        }
        dispatch(conn, std::move(*header), *method, std::move(*call));
    }
}

// Runs the call here when it cannot block, else on the worker; either way the reply goes out
// when it is done.
void RpcServer::dispatch(const std::shared_ptr<Conn>& conn, RequestHeader&& h, const Method& m,
                         Method::Call&& call) {
    const RequestHeader copy = h;
    auto job = [this, conn, h = std::move(h), &m, call = std::move(call)]() {
        Expected<Reply> reply = runGuarded(call);
        if (reply) {
            conn->respond(h, "", *reply);
        } else {
            const std::string& text = reply.error().text();
            conn->respond(h, text.empty() ? "rpc: call failed" : text, Reply::Empty());
        }
        {
            std::lock_guard lock(countMu_);
            --stats_.callsInFlight;
        }
        conn->gate.leave();
        if (m.afterReply) {
            m.afterReply();
        }
    };
    {
        std::lock_guard lock(countMu_);
        ++stats_.callsInFlight;
        stats_.peakCallsInFlight = std::max(stats_.peakCallsInFlight, stats_.callsInFlight);
    }
    if (m.quick) {
        job();
        return;
    }
    try {
        enqueue(std::move(job));
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(countMu_);
            --stats_.callsInFlight;
        }
        conn->respond(copy, std::string("rpc: cannot start the call: ") + e.what(), Reply::Empty());
        conn->gate.leave();
    }
}

void RpcServer::enqueue(std::function<void()> job) {
    std::lock_guard lock(queueMu_);
    queue_.push_back(std::move(job));
    if (!workerRunning_) {
        try {
            std::thread([this] { work(); }).detach();
        } catch (...) {
            queue_.pop_back();
            throw;
        }
        workerRunning_ = true;
    }
    queued_.notify_one();
}

void RpcServer::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(queueMu_);
            queued_.wait(lock, [&] { return !queue_.empty(); });
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            // A job answers its own faults; this is the last guard of the worker.
            log::Debug(std::string("rpc: ") + e.what());
        }
    }
}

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
        std::string text = std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno);
        ::close(fd);
        return fail(text);
    }
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::string text = std::string("listen tcp 127.0.0.1:0: ") + std::strerror(errno);
        ::close(fd);
        return fail(text);
    }
    return std::pair<int, int>{fd, ntohs(addr.sin_port)};
}

}  // namespace vantro::plugin
