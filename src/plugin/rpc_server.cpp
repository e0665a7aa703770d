// The RPC endpoint. The request head is read up to its empty line (bounded in size and time);
// after the CONNECT reply the connection carries one gob stream each way. The connection's
// thread keeps reading requests while earlier calls wait on the worker, in the steps of Go's
// own server: read the request header, read the request, call, write the reply (the last on
// the connection's writer).
#include "plugin/rpc_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "common/log.hpp"
#include "plugin/host_types.hpp"
#include "plugin/rpc_connection.hpp"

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

// One of the server's counts (connections, reading connections, calls in flight), held up
// while the guard lives; a freed place wakes the accepting thread. A guard moved from holds
// nothing.
class RpcServer::Tally {
  public:
    Tally(RpcServer& server, int ServerStats::*count, int ServerStats::*peak = nullptr)
        : server(&server), count(count) {
        std::lock_guard lock(server.countMu);
        ServerStats& c = server.counts;
        ++(c.*count);
        if (peak != nullptr) {
            c.*peak = std::max(c.*peak, c.*count);
        }
    }
    Tally(Tally&& other) noexcept
        : server(std::exchange(other.server, nullptr)), count(other.count) {}
    ~Tally() {
        if (server == nullptr) {
            return;
        }
        std::lock_guard lock(server->countMu);
        --(server->counts.*count);
        server->slotFreed.notify_all();
    }

  private:
    RpcServer* server = nullptr;
    int ServerStats::*count = nullptr;
};

// What a request holds until its reply is out: its place on the connection, its count as a
// call in flight (when it has a call), the budget its bytes took, and the reply it is owed.
struct RpcServer::Ticket {
    Gate::Pass place;
    std::optional<Tally> inFlight;
    ByteBudget::Hold bytes;
    Connection::Owed owed;
};

// One request as read from the stream: the call to run, or why there is none.
struct RpcServer::Request {
    RequestHeader header;
    const Method* method = nullptr;
    Method::Call call;
    std::string refusal;      // the reply's error when there is no call
    bool keepReading = true;  // false once the stream is out of step
    std::optional<Ticket> ticket;
};

namespace {

using Clock = net::Clock;
using std::chrono::milliseconds;

// f() (binding an argument, or a call), with a fault that unwinds it as the reply's error.
template <class F>
auto guarded(const F& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception& e) {
        return fail(std::string("Internal error in the driver: ") + e.what());
    } catch (...) {
        return fail("Internal error in the driver: unknown fault");
    }
}

// The header of the next request; none when the stream has ended or is out of step, which
// ends the connection.
std::optional<RequestHeader> readHeader(gob::Decoder& dec) {
    auto value = dec.decode();
    if (!value) {
        if (!dec.atEnd()) {
            log::Debug("rpc: " + value.error().text());
        }
        return std::nullopt;
    }
    auto header = readRequestHeader(*value, dec);
    if (!header) {
        log::Debug("rpc: " + header.error().text());
        return std::nullopt;
    }
    return std::move(*header);
}

// A name that the peer sent, as an error text quotes it: a peer must not make a short reply
// carry a long name back, so only its start is kept (never cut inside a UTF-8 sequence).
std::string quoted(std::string_view name) {
    constexpr std::size_t kQuotedBytes = 96;
    if (name.size() <= kQuotedBytes) {
        return std::string(name);
    }
    std::size_t cut = kQuotedBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(name.substr(0, cut)) + "... (" + std::to_string(name.size()) + " bytes)";
}

// The Go decoder's complaint when the argument is not of the method's type, or "".
std::string argumentMismatch(const Method& method, const gob::Value& a, const gob::Decoder& dec) {
    if (method.arg == ArgKind::Empty && a.kind != gob::Value::Kind::Struct) {
        return "gob: decoding into local type struct {}, received remote type " +
               quoted(dec.typeName(a.type));
    }
    if (method.arg == ArgKind::Bytes && a.kind != gob::Value::Kind::Bytes) {
        return "gob: decoding into local type []uint8, received remote type " +
               quoted(dec.typeName(a.type));
    }
    if (method.arg == ArgKind::Interface && a.kind != gob::Value::Kind::Interface) {
        return "gob: local interface type *interface {} can only be decoded from remote "
               "interface type; received concrete type " +
               quoted(dec.typeName(a.type));
    }
    return {};
}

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

RpcServer::RpcServer(ServerLimits limits)
    : limits(limits), budget(std::make_unique<ByteBudget>(limits.callBytesBudget)) {}

RpcServer::~RpcServer() = default;

void RpcServer::registerService(const std::string& name, std::vector<Method> methods) {
    std::lock_guard lock(servicesMu);
    if (services.contains(name)) {
        return;
    }
    Service& svc = services[name];
    for (Method& m : methods) {
        std::string key = m.name;
        svc.try_emplace(std::move(key), std::move(m));
    }
}

std::string RpcServer::debugPage() const {
    std::lock_guard lock(servicesMu);
    std::string page = "<html>\n\t<body>\n\t<title>Services</title>\n";
    for (const auto& [name, svc] : services) {
        page += "\t<hr>\n\tService " + htmlEscape(name) +
                "\n\t<hr>\n\t\t<table>\n\t\t<th align=center>Method</th><th "
                "align=center>Calls</th>\n";
        for (const auto& [mname, r] : svc) {
            page += "\t\t\t<tr>\n\t\t\t<td align=left font=fixed>" + htmlEscape(mname) + "(" +
                    htmlEscape(r.method.argType) + ", " + htmlEscape(r.method.replyType) +
                    ") error</td>\n\t\t\t<td align=center>" + std::to_string(r.calls.load()) +
                    "</td>\n\t\t\t</tr>\n";
        }
        page += "\t\t</table>\n";
    }
    page += "\t</body>\n\t</html>";
    return page;
}

ServerStats RpcServer::stats() const {
    ServerStats st;
    {
        std::lock_guard lock(countMu);
        st = counts;
    }
    st.callBytes = budget->held();
    st.peakCallBytes = budget->peak();
    return st;
}

// Whether the peer may call: its socket must belong to our user or to root. Runs before a byte
// of the connection is read.
bool RpcServer::admit(int fd) {
    if (!limits.ownerOnly) {
        return true;
    }
    const PeerOwner peer = peers.owner(fd);
    switch (peer.kind) {
        case PeerOwner::Kind::Known:
            if (mayCall(peer.uid, ::geteuid())) {
                return true;
            }
            noteRefusal(peer.uid);
            return false;
        case PeerOwner::Kind::Gone:
            return false;  // no one is left to answer
        case PeerOwner::Kind::Unknown:
            if (!saidUnchecked) {
                saidUnchecked = true;
                log::Debug("rpc: the kernel cannot tell who owns a peer's socket (" + peer.why +
                           "); connections are served without that check");
            }
            return true;
    }
    return false;
}

// The first refusal is told in full; after it only a count, at most once an interval, so that
// peers dialling in a loop cannot fill the host's log.
void RpcServer::noteRefusal(uid_t uid) {
    {
        std::lock_guard lock(countMu);
        ++counts.refusedConnections;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!saidRefused) {
        saidRefused = true;
        lastRefusalNote = now;
        log::Debug("rpc: closed a connection from uid " + std::to_string(uid) + ": only uid " +
                   std::to_string(::geteuid()) + " and root may call this driver");
        return;
    }
    ++refusalsUnnoted;
    if (now - lastRefusalNote >= limits.refusalNoteInterval) {
        log::Debug("rpc: closed " + std::to_string(refusalsUnnoted) +
                   " more connections from other users");
        refusalsUnnoted = 0;
        lastRefusalNote = now;
    }
}

void RpcServer::serveListener(int listenFd) {
    for (;;) {
        {
            // While every place is taken, new connections wait in the listen queue.
            std::unique_lock lock(countMu);
            slotFreed.wait(lock, [&] { return counts.connections < limits.maxConnections; });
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
        startConnection(fd);
    }
}

// The connection's own thread, holding its place among the bounded many.
void RpcServer::startConnection(int fd) {
    // Replies are single writes; waiting to coalesce them only adds latency.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    try {
        auto slot = std::make_shared<Tally>(*this, &ServerStats::connections,
                                            &ServerStats::peakConnections);
        std::thread([this, fd, slot = std::move(slot)]() mutable {
            serveConnection(fd, std::move(slot));
        }).detach();
    } catch (const std::exception&) {
        ::close(fd);  // the slot, if made, went with the thread that never started
    }
}

// The slot is the connection's place among the bounded many; it is held by the connection's
// reading thread and by each of its calls, so it is given back only once all of them are done.
void RpcServer::serveConnection(int fd, std::shared_ptr<Tally> slot) {
    const Tally reading(*this, &ServerStats::readingConnections);
    http::HeadReader head(limits.maxHeadBytes);
    if (!receiveHead(fd, head)) {
        ::close(fd);  // ended, failed, or a head that never ends must not hold its place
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
    openRpc(fd, std::move(slot), head.rest());
}

bool RpcServer::receiveHead(int fd, http::HeadReader& head) {
    try {
        return net::readHead(fd, head, Clock::now() + limits.headTimeLimit);
    } catch (const std::exception&) {
        return false;
    }
}

// The CONNECT reply, then the gob streams; rest is what the peer sent after its head.
void RpcServer::openRpc(int fd, std::shared_ptr<Tally> slot, std::string_view rest) {
    if (!net::sendBy(fd, kConnected, Clock::now() + limits.writeTimeLimit)) {
        ::close(fd);
        return;
    }
    std::shared_ptr<Connection> conn;
    try {
        conn = std::make_shared<Connection>(fd, std::move(slot), rest, limits, *budget);
    } catch (const std::exception&) {
        ::close(fd);
        return;
    }
    try {
        conn->startWriter();
        serveRpc(conn);
    } catch (const std::exception& e) {
        // Out of memory while reading a request, or no thread for the writer: this connection
        // ends, the others go on.
        log::Debug(std::string("rpc: ") + e.what());
        conn->drop();
    }
    conn->takeCharge();
    // A peer that has closed waits for nothing it still has queued; one whose stream went out
    // of step is still answered, as Go's server answers it.
    if (conn->peerGone()) {
        dropQueued(conn.get());
    }
    conn->endReading();
}

// Every request that is not the RPC handshake; the connection closes after the answer.
void RpcServer::serveHttp(int fd, const http::RequestLine& line) {
    try {
        const std::string out = http::answer(line, http::date(), [this] { return debugPage(); });
        net::sendBy(fd, out, Clock::now() + limits.writeTimeLimit);
    } catch (const std::exception&) {
    }
    net::closeGently(fd);
}

// Each request takes a place on one of the connection's gates before its argument is read,
// and keeps it until its reply is out: calls for the worker on one, everything answered on the
// spot (heartbeats and Close among them) on the other, so that those are never held up by
// calls that wait.
void RpcServer::serveRpc(const std::shared_ptr<Connection>& conn) {
    gob::Decoder dec(*conn, limits.gob);
    for (;;) {
        conn->beginRequest();
        std::optional<RequestHeader> header = readHeader(dec);
        if (!header) {
            return;
        }
        Request request;
        if (!readRequest(*conn, dec, std::move(*header), request)) {
            return;
        }
        const bool keepReading = request.keepReading;
        dispatch(conn, std::move(request));
        if (!keepReading) {
            return;
        }
    }
}

// The argument is read whatever the header names, so the stream stays in step; a request
// without a call says why. False when the peer went while the request waited for its place.
bool RpcServer::readRequest(Connection& conn, gob::Decoder& dec, RequestHeader header,
                            Request& request) {
    request.header = std::move(header);
    const Registered* found = find(request.header.ServiceMethod, request.refusal);
    Gate& gate = found != nullptr && !found->method.quick ? conn.calls : conn.quick;
    Gate::Pass place;
    if (!gate.enter(place, [&conn] { return !conn.peerGone(); })) {
        return false;
    }
    auto arg = dec.decode();
    request.ticket.emplace(
        Ticket{std::move(place), std::nullopt, conn.takeCharge(), Connection::Owed(conn)});
    if (!arg) {
        // The header was read, so the caller learns why before the connection closes.
        request.refusal = arg.error().text();
        request.keepReading = false;
        return true;
    }
    if (found == nullptr) {
        return true;
    }
    const Method& method = found->method;
    request.refusal = argumentMismatch(method, *arg, dec);
    if (!request.refusal.empty()) {
        return true;
    }
    found->calls.fetch_add(1);
    Expected<Method::Call> call = guarded([&] { return method.bind(std::move(*arg), dec); });
    if (!call) {
        request.refusal = call.error().text();
        return true;
    }
    request.method = &method;
    request.call = std::move(*call);
    request.ticket->inFlight.emplace(*this, &ServerStats::callsInFlight,
                                     &ServerStats::peakCallsInFlight);
    return true;
}

const RpcServer::Registered* RpcServer::find(const std::string& sm, std::string& error) const {
    std::size_t dot = sm.rfind('.');
    if (dot == std::string::npos) {
        error = "rpc: service/method request ill-formed: " + quoted(sm);
        return nullptr;
    }
    const std::string_view name(sm);
    std::lock_guard lock(servicesMu);
    auto svc = services.find(name.substr(0, dot));
    if (svc == services.end()) {
        error = "rpc: can't find service " + quoted(sm);
        return nullptr;
    }
    auto m = svc->second.find(name.substr(dot + 1));
    if (m == svc->second.end()) {
        error = "rpc: can't find method " + quoted(sm);
        return nullptr;
    }
    return &m->second;
}

// Runs the call here when it cannot block, else on the worker; either way the reply goes to
// the connection's writer when it is done.
void RpcServer::dispatch(const std::shared_ptr<Connection>& conn, Request&& request) {
    if (request.method == nullptr) {
        conn->answer(std::move(request.header), fail(request.refusal),
                     [ticket = std::move(request.ticket)] {});
        return;
    }
    if (request.method->quick) {
        call(*conn, std::move(request));
        return;
    }
    RequestHeader header = request.header;  // a registered name: short
    try {
        enqueue(conn.get(), [this, conn, request = std::move(request)]() mutable {
            call(*conn, std::move(request));
        });
    } catch (const std::exception& e) {
        // The job, and with it the call's place and count, went with the failed hand-over.
        conn->post(std::move(header), fail(std::string("rpc: cannot start the call: ") + e.what()),
                   {});
    }
}

// On the reading thread (quick calls) or on the worker, which only hands the reply over.
void RpcServer::call(Connection& conn, Request&& request) {
    Expected<Reply> reply = guarded(request.call);
    request.call = nullptr;  // the argument it held is no longer needed
    auto after = [ticket = std::move(request.ticket), then = request.method->afterReply] {
        if (then) {
            then();
        }
    };
    if (request.method->quick) {
        conn.answer(std::move(request.header), std::move(reply), std::move(after));
    } else {
        conn.post(std::move(request.header), std::move(reply), std::move(after));
    }
}

void RpcServer::enqueue(const Connection* owner, std::move_only_function<void()> job) {
    std::lock_guard lock(queueMu);
    queue.push_back(Job{owner, std::move(job)});
    if (!workerRunning) {
        try {
            std::thread([this] { work(); }).detach();
        } catch (...) {
            queue.pop_back();
            throw;
        }
        workerRunning = true;
    }
    queued.notify_one();
}

// The jobs go outside the lock: with them go their places, counts and bytes.
void RpcServer::dropQueued(const Connection* owner) {
    std::vector<Job> dropped;
    {
        std::lock_guard lock(queueMu);
        for (auto it = queue.begin(); it != queue.end();) {
            if (it->owner == owner) {
                dropped.push_back(std::move(*it));
                it = queue.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void RpcServer::work() {
    for (;;) {
        std::move_only_function<void()> job;
        {
            std::unique_lock lock(queueMu);
            queued.wait(lock, [&] { return !queue.empty(); });
            job = std::move(queue.front().run);
            queue.pop_front();
        }
        try {
            job();
        } catch (const std::exception& e) {
            // A job answers its own faults; this is the last guard of the worker.
            log::Debug(std::string("rpc: ") + e.what());
        }
    }
}

}  // namespace vantro::plugin
