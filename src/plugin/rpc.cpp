// The RPC endpoint. The request head is read up to its empty line (bounded); after the CONNECT
// reply the connection carries one gob stream each way. The connection's thread keeps reading
// requests while earlier calls run on threads of their own.
#include "plugin/rpc.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <ctime>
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

bool sendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string httpDate() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return buf;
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

// The end of the request head ("\r\n\r\n" or "\n\n"), or npos.
std::size_t headEnd(const std::string& buf) {
    for (std::size_t i = 0; i < buf.size(); ++i) {
        if (buf[i] != '\n') {
            continue;
        }
        if (i + 1 < buf.size() && buf[i + 1] == '\n') {
            return i + 2;
        }
        if (i + 2 < buf.size() && buf[i + 1] == '\r' && buf[i + 2] == '\n') {
            return i + 3;
        }
    }
    return std::string::npos;
}

// Closes a socket so that what was written still reaches the peer: a close with unread input
// would reset the connection and could drop the last reply. Stops writing, then drains a
// bounded amount for at most a second.
void closeGently(int fd) {
    ::shutdown(fd, SHUT_WR);
    timeval tv{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char sink[4096];
    for (int i = 0; i < 64 && ::recv(fd, sink, sizeof sink, 0) > 0; ++i) {
    }
    ::close(fd);
}

// A counting gate: at most `limit` calls of one connection run at once.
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

}  // namespace

// One RPC connection: the socket, bytes read past the request head, the reply stream.
struct RpcServer::Conn final : gob::ByteReader {
    int fd;
    std::string pending;
    std::size_t pendingPos = 0;
    std::mutex writeMu;
    gob::Encoder encoder;  // the reply stream's type table; used under writeMu
    Gate gate;

    Conn(int f, std::string rest, int maxCalls) : fd(f), pending(std::move(rest)), gate(maxCalls) {}
    ~Conn() override { closeGently(fd); }

    std::size_t read(char* dst, std::size_t n) override {
        if (pendingPos < pending.size()) {
            std::size_t k = std::min(n, pending.size() - pendingPos);
            std::memcpy(dst, pending.data() + pendingPos, k);
            pendingPos += k;
            return k;
        }
        for (;;) {
            ssize_t k = ::recv(fd, dst, n, 0);
            if (k < 0 && errno == EINTR) {
                continue;
            }
            return k > 0 ? static_cast<std::size_t>(k) : 0;
        }
    }

    // Header and body encoded and written as one piece, under the lock.
    void respond(const RequestHeader& h, const std::string& error, const Reply& reply) {
        std::lock_guard lock(writeMu);
        std::string out;
        encoder.encode(out, types::Response(), responseValue(h.ServiceMethod, h.Seq, error));
        if (error.empty()) {
            encoder.encode(out, *reply.type, reply.value);
        } else {
            encoder.encode(out, types::Empty(), gob::Value::Struct({}));
        }
        sendAll(fd, out);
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

void RpcServer::serveListener(int listenFd) {
    for (;;) {
        int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            log::Error(std::string("rpc: accept: ") + std::strerror(errno));
            return;
        }
        // Replies are single writes; waiting to coalesce them only adds latency.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        if (connections_.fetch_add(1) >= limits_.maxConnections) {
            connections_.fetch_sub(1);
            ::close(fd);
            continue;
        }
        try {
            std::thread([this, fd] {
                serveConnection(fd);
                connections_.fetch_sub(1);
            }).detach();
        } catch (const std::system_error&) {
            connections_.fetch_sub(1);
            ::close(fd);
        }
    }
}

void RpcServer::serveConnection(int fd) {
    std::string buf;
    std::size_t end = std::string::npos;
    char chunk[4096];
    while ((end = headEnd(buf)) == std::string::npos) {
        if (buf.size() >= limits_.maxHeadBytes) {
            serveHttp(fd, "");  // too long: answered as a bad request
            return;
        }
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ::close(fd);
            return;
        }
        buf.append(chunk, static_cast<std::size_t>(n));
    }
    std::string head = buf.substr(0, end);
    std::string rest = buf.substr(end);

    // The request line: method, target, protocol.
    std::string line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 != std::string::npos && line.substr(0, sp1) == "CONNECT" &&
        line.substr(sp1 + 1, sp2 - sp1 - 1) == kRpcPath && line.compare(sp2 + 1, 5, "HTTP/") == 0) {
        if (!sendAll(fd, kConnected)) {
            ::close(fd);
            return;
        }
        auto conn = std::make_shared<Conn>(fd, std::move(rest), limits_.maxCallsPerConnection);
        serveRpc(conn);
        return;
    }
    serveHttp(fd, head);
}

// Every request that is not the RPC handshake: 405 on the RPC path, the status page, 404, or
// 400 for a head that cannot be read. The connection closes after the answer.
void RpcServer::serveHttp(int fd, const std::string& head) {
    std::string line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    std::size_t sp1 = line.find(' ');
    std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    std::string method, target, proto;
    if (sp2 != std::string::npos) {
        method = line.substr(0, sp1);
        target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        proto = line.substr(sp2 + 1);
    }
    const bool valid = !method.empty() && !target.empty() && proto.starts_with("HTTP/1.");
    const std::string version = valid && proto != "HTTP/1.0" ? "HTTP/1.1" : "HTTP/1.0";
    std::string path = target.substr(0, target.find('?'));

    std::string status, contentType = "text/plain; charset=utf-8", extra, body;
    if (!valid) {
        status = "400 Bad Request";
        body = "400 Bad Request";
    } else if (path == kRpcPath) {
        status = "405 Method Not Allowed";
        body = "405 must CONNECT\n";
    } else if (path == kDebugPath && method != "CONNECT") {
        status = "200 OK";
        contentType = "text/html; charset=utf-8";
        body = debugPage();
    } else {
        status = "404 Not Found";
        extra = "X-Content-Type-Options: nosniff\r\n";
        body = "404 page not found\n";
    }
    std::string out = version + " " + status + "\r\nContent-Type: " + contentType + "\r\n" + extra +
                      "Date: " + httpDate() + "\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n";
    if (method != "HEAD") {
        out += body;
    }
    sendAll(fd, out);
    closeGently(fd);
}

void RpcServer::serveRpc(const std::shared_ptr<Conn>& conn) {
    gob::Decoder dec(*conn, limits_.gob);
    for (;;) {
        conn->gate.enter();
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
            conn->respond(*header, arg.error().text(), Reply::Empty());
            conn->gate.leave();
            return;
        }

        const std::string& sm = header->ServiceMethod;
        std::size_t dot = sm.rfind('.');
        const Method* method = nullptr;
        std::atomic<std::uint64_t>* counter = nullptr;
        std::string error;
        if (dot == std::string::npos) {
            error = "rpc: service/method request ill-formed: " + sm;
        } else {
            std::lock_guard lock(mu_);
            auto svc = services_.find(sm.substr(0, dot));
            if (svc == services_.end()) {
                error = "rpc: can't find service " + sm;
            } else {
                auto m = svc->second->methods.find(sm.substr(dot + 1));
                if (m == svc->second->methods.end()) {
                    error = "rpc: can't find method " + sm;
                } else {
                    method = &m->second;
                    counter = svc->second->calls.at(m->first).get();
                }
            }
        }
        if (method != nullptr) {
            const gob::Value& a = *arg;
            if (method->arg == ArgKind::Empty && a.kind != gob::Value::Kind::Struct) {
                error = "gob: decoding into local type struct {}, received remote type " +
                        dec.typeName(a.type);
            } else if (method->arg == ArgKind::Bytes && a.kind != gob::Value::Kind::Bytes) {
                error = "gob: decoding into local type []uint8, received remote type " +
                        dec.typeName(a.type);
            } else if (method->arg == ArgKind::Interface && a.kind != gob::Value::Kind::Interface) {
                error =
                    "gob: local interface type *interface {} can only be decoded from remote "
                    "interface type; received concrete type " +
                    dec.typeName(a.type);
            }
        }
        if (!error.empty()) {
            conn->respond(*header, error, Reply::Empty());
            conn->gate.leave();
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
            conn->respond(*header, call.error().text(), Reply::Empty());
            conn->gate.leave();
            continue;
        }
        auto job = [conn, h = *header, run = std::move(*call)]() {
            Expected<Reply> reply = fail("");
            try {
                reply = run();
            } catch (const std::exception& e) {
                reply = fail(std::string("Internal error in the driver: ") + e.what());
            } catch (...) {
                reply = fail("Internal error in the driver: unknown fault");
            }
            if (reply) {
                conn->respond(h, "", *reply);
            } else {
                const std::string& text = reply.error().text();
                conn->respond(h, text.empty() ? "rpc: call failed" : text, Reply::Empty());
            }
            conn->gate.leave();
        };
        try {
            std::thread(std::move(job)).detach();
        } catch (const std::system_error& e) {
            conn->respond(*header, std::string("rpc: cannot start the call: ") + e.what(),
                          Reply::Empty());
            conn->gate.leave();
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
