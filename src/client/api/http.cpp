// HttpClient over a blocking socket and OpenSSL, one request at a time per connection. TLS is
// set up at the first HTTPS request, not at start: most driver commands make one request or
// none, and a process pays for all of it every time. Redirects are followed here so that the
// API key is never sent to another origin and https never falls back to http.
//
// OpenSSL's legacy error-string loaders are the only way to get readable texts after
// initialising without them; they are called on the error path alone.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "client/api/http.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/beast/core/string.hpp>

#include "client/api/http_wire.hpp"
#include "client/api/tls_trust.hpp"
#include "client/api/url.hpp"

namespace vantro::client {
namespace {

constexpr int kMaxRedirects = 10;
constexpr std::size_t kReadChunk = 64 * 1024;

// Go's way of showing an errno: the C library's text, starting in lower case.
std::string errnoText(int err) {
    std::string s = std::strerror(err);
    if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && (s.size() < 2 || s[1] < 'A' || s[1] > 'Z')) {
        s[0] = static_cast<char>(s[0] + 32);
    }
    return s;
}

std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// One TLS context per process, made at the first HTTPS request; made again only when
// SSL_CERT_FILE or SSL_CERT_DIR changed since.
struct TlsContext {
    std::string certFile;
    std::string certDirs;
    SSL_CTX* ctx = nullptr;
};

std::mutex& tlsMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

// The context for the current environment; shared, never freed (connections of any thread may
// hold it until exit).
Expected<SSL_CTX*> tlsContext() {
    initOpenSsl();
    const std::string certFile = envValue("SSL_CERT_FILE");
    const std::string certDirs = envValue("SSL_CERT_DIR");
    std::lock_guard<std::mutex> lock(tlsMutex());
    // Every context made stays: a kept-alive connection may still use an earlier one.
    static auto* made = new std::vector<TlsContext>();
    if (!made->empty() && made->back().certFile == certFile && made->back().certDirs == certDirs) {
        return made->back().ctx;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        return fail("tls: cannot create a TLS context");
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // A server that ends a close-delimited reply without close_notify still ends it, as in Go.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    loadTrust(ctx, certFile, certDirs);
    made->push_back(TlsContext{certFile, certDirs, ctx});
    return ctx;
}

std::string tlsErrorText() {
    static std::once_flag once;
    std::call_once(once, [] {
        ERR_load_ERR_strings();
        ERR_load_SSL_strings();
    });
    const unsigned long e = ERR_peek_last_error();
    ERR_clear_error();
    if (e == 0) {
        return "EOF";
    }
    const char* reason = ERR_reason_error_string(e);
    if (reason != nullptr) {
        return reason;
    }
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// ---- one connection ----

class Connection {
  public:
    Connection(int fd, std::string key) : fd(fd), routeKey(std::move(key)) {}
    ~Connection() {
        if (ssl != nullptr) {
            SSL_free(ssl);
        }
        ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& key() const { return routeKey; }
    std::string& pending() { return received; }

    Status startTls(SSL_CTX* ctx, const std::string& host) {
        ssl = SSL_new(ctx);
        if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1) {
            return fail("tls: " + tlsErrorText());
        }
        setPeerName(host);
        errno = 0;  // only what the handshake's own system calls leave is reported
        if (SSL_connect(ssl) == 1) {
            return {};
        }
        if (const long v = SSL_get_verify_result(ssl); v != X509_V_OK) {
            ERR_clear_error();
            return fail(std::string("tls: failed to verify certificate: x509: ") +
                        X509_verify_cert_error_string(v));
        }
        const int err = errno;
        if (ERR_peek_last_error() == 0 && err != 0) {
            return fail("read: " + errnoText(err));
        }
        return fail("tls: " + tlsErrorText());
    }

    Status send(std::string_view data) {
        while (!data.empty()) {
            if (ssl != nullptr) {
                std::size_t written = 0;
                errno = 0;
                if (SSL_write_ex(ssl, data.data(), data.size(), &written) != 1) {
                    const int err = errno;
                    return fail(ERR_peek_last_error() != 0 ? "write: " + tlsErrorText()
                                                           : "write: " + errnoText(err));
                }
                data.remove_prefix(written);
                continue;
            }
            const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return fail("write: " + errnoText(n < 0 ? errno : EPIPE));
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    // Appends what arrives to pending(); 0 at the end of the stream.
    // The room for a read is not zeroed first: the read fills what is kept.
    Expected<std::size_t> receive() {
        const std::size_t old = received.size();
        Expected<std::size_t> got = 0;
        received.resize_and_overwrite(old + kReadChunk, [&](char* data, std::size_t) {
            got = ssl != nullptr ? readTls(data + old) : readPlain(data + old);
            return old + (got ? *got : 0);
        });
        return got;
    }

    // An idle connection that the server has closed, or that has bytes nobody asked for, is
    // not used again.
    bool stillIdle() const {
        if (!received.empty() || (ssl != nullptr && SSL_pending(ssl) > 0)) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    }

  private:
    Expected<std::size_t> readTls(char* at) {
        std::size_t got = 0;
        errno = 0;
        if (SSL_read_ex(ssl, at, kReadChunk, &got) == 1) {
            return got;
        }
        const int kind = SSL_get_error(ssl, 0);
        const int err = errno;
        if (kind == SSL_ERROR_ZERO_RETURN ||
            (kind == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0 && err == 0)) {
            ERR_clear_error();
            return 0;
        }
        if (kind == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
            return fail("read: " + errnoText(err));
        }
        return fail("read: " + tlsErrorText());
    }

    Expected<std::size_t> readPlain(char* at) const {
        for (;;) {
            const ssize_t n = ::recv(fd, at, kReadChunk, 0);
            if (n >= 0) {
                return static_cast<std::size_t>(n);
            }
            if (errno != EINTR) {
                return fail("read: " + errnoText(errno));
            }
        }
    }

    // The name the certificate must carry: an IP address, or a host name also sent as SNI.
    void setPeerName(const std::string& host) {
        std::array<unsigned char, 16> ip{};
        const bool isIp = inet_pton(AF_INET, host.c_str(), ip.data()) == 1 ||
                          inet_pton(AF_INET6, host.c_str(), ip.data()) == 1;
        if (isIp) {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
        } else {
            SSL_set_tlsext_host_name(ssl, host.c_str());
            SSL_set1_host(ssl, host.c_str());
        }
    }

    int fd;
    SSL* ssl = nullptr;
    std::string routeKey;
    std::string received;
};

// ---- the one kept-alive connection of the process ----

std::mutex& poolMutex() {
    static std::mutex* m = new std::mutex();
    return *m;
}

std::unique_ptr<Connection>& idleConnection() {
    static auto* idle = new std::unique_ptr<Connection>();
    return *idle;
}

std::unique_ptr<Connection> takeIdle(const std::string& key) {
    std::unique_ptr<Connection> idle;
    {
        std::lock_guard<std::mutex> lock(poolMutex());
        idle = std::move(idleConnection());
    }
    if (idle && idle->key() == key && idle->stillIdle()) {
        return idle;
    }
    return nullptr;  // a connection to another place, or a dead one, is closed here
}

void putIdle(std::unique_ptr<Connection> c) {
    std::unique_ptr<Connection> old;
    std::lock_guard<std::mutex> lock(poolMutex());
    old = std::exchange(idleConnection(), std::move(c));
}

// ---- dialling ----

// A connected socket to one resolved address, or -1 with the reason in `why`.
int connectTo(const addrinfo& a, const std::string& port, std::string& why) {
    const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC, a.ai_protocol);
    if (fd < 0) {
        why = "socket: " + errnoText(errno);
        return -1;
    }
    int rc;
    do {
        rc = ::connect(fd, a.ai_addr, a.ai_addrlen);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
        return fd;
    }
    const int err = errno;
    char addr[NI_MAXHOST] = "?";
    getnameinfo(a.ai_addr, a.ai_addrlen, addr, sizeof addr, nullptr, 0, NI_NUMERICHOST);
    const std::string shown = a.ai_family == AF_INET6 ? "[" + std::string(addr) + "]" : addr;
    why = "dial tcp " + shown + ":" + port + ": connect: " + errnoText(err);
    ::close(fd);
    return -1;
}

Expected<int> dialTcp(const std::string& host, const std::string& port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
        const std::string why = rc == EAI_NONAME ? "no such host" : gai_strerror(rc);
        return fail("dial tcp: lookup " + host + ": " + why);
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, &freeaddrinfo);
    std::string lastError;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        if (const int fd = connectTo(*a, port, lastError); fd >= 0) {
            return fd;
        }
    }
    return fail(lastError.empty() ? "dial tcp: lookup " + host + ": no such host" : lastError);
}

// Where a request goes: straight to its origin, or through a proxy.
struct Route {
    RequestUrl url;
    std::optional<RequestUrl> proxy;
    std::string proxyText;  // the proxy URL as configured

    bool tunnel() const { return proxy && url.scheme == "https"; }
    bool forwarded() const { return proxy && url.scheme == "http"; }  // the proxy sends it on
    std::string key() const {
        return url.scheme + "://" + url.authority + (proxy ? " via " + proxyText : "");
    }
};

struct Exchange {
    int code = 0;
    std::string status;
    std::optional<std::string> location;
    std::string body;
    bool keepAlive = false;
};

// Reads the reply; `nothingReceived` tells a failure before its first byte.
Expected<Exchange> readReply(Connection& c, bool headOnly, bool& nothingReceived) {
    ReplyReader reader(headOnly);
    nothingReceived = false;
    for (;;) {
        auto state = reader.feed(c.pending());
        if (state == ReplyReader::State::More) {
            auto got = c.receive();
            if (!got) {
                nothingReceived = !reader.gotSome();
                return std::unexpected(got.error());
            }
            if (*got != 0) {
                continue;
            }
            nothingReceived = !reader.gotSome();
            state = reader.end();
        }
        if (state == ReplyReader::State::Failed) {
            return fail(reader.error());
        }
        const bool keep = reader.keepAlive() && c.pending().empty();
        return Exchange{reader.statusCode(), reader.status(), reader.header("Location"),
                        reader.takeBody(), keep};
    }
}

// Asks an http proxy for a tunnel to the origin.
Status connectTunnel(Connection& c, const Route& route) {
    const std::string hostPort = route.url.host.find(':') != std::string::npos
                                     ? "[" + route.url.host + "]:" + route.url.port
                                     : route.url.host + ":" + route.url.port;
    const std::string head = requestHead("CONNECT", hostPort, hostPort, {}, {}, std::nullopt,
                                         basicAuthorization(*route.proxy));
    if (auto sent = c.send(head); !sent) {
        return sent;
    }
    bool nothingReceived = false;
    auto reply = readReply(c, true, nothingReceived);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    if (reply->code != 200) {
        return fail(reply->status);
    }
    return {};
}

Expected<std::unique_ptr<Connection>> dial(const Route& route) {
    const RequestUrl& to = route.proxy ? *route.proxy : route.url;
    auto fd = dialTcp(to.host, to.port);
    if (!fd) {
        return std::unexpected(route.proxy ? Error("proxyconnect tcp: " + fd.error().text())
                                           : fd.error());
    }
    auto c = std::make_unique<Connection>(*fd, route.key());
    if (route.tunnel()) {
        if (auto ok = connectTunnel(*c, route); !ok) {
            return std::unexpected(ok.error());
        }
    }
    if (route.url.scheme == "https") {
        auto ctx = tlsContext();
        if (!ctx) {
            return std::unexpected(ctx.error());
        }
        if (auto ok = c->startTls(*ctx, route.url.host); !ok) {
            return std::unexpected(ok.error());
        }
    }
    return c;
}

// ---- one exchange ----

std::string goMethod(const std::string& method) {
    std::string op;
    for (std::size_t i = 0; i < method.size(); ++i) {
        const char c = method[i];
        op += static_cast<char>(i == 0 ? c : ((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
    }
    return op;
}

// A method is an HTTP token: anything else would change what the request line says.
bool validMethod(std::string_view m) {
    if (m.empty()) {
        return false;
    }
    for (char c : m) {
        const auto u = static_cast<unsigned char>(c);
        const bool token = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') ||
                           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!token) {
            return false;
        }
    }
    return true;
}

// A header value that Go's client would refuse: a control character other than tab.
bool validHeaderValue(std::string_view v) {
    for (char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    return true;
}

// Methods that may be sent again when a kept-alive connection turns out to be closed.
bool replayable(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// One request of a chain of redirects, with its URL parsed once for every step that needs it.
struct Hop {
    std::string method;
    std::string url;
    Expected<RequestUrl> parsed;
    std::optional<std::string_view> body;  // the request's own, until a redirect drops it
    std::vector<HttpHeader> headers;
};

Expected<Route> routeFor(const Expected<RequestUrl>& parsed) {
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    Route route{*parsed, std::nullopt, {}};
    auto proxy = proxyFor(ProxyEnv::fromEnvironment(), route.url);
    if (!proxy) {
        return std::unexpected(proxy.error());
    }
    if (!proxy->empty()) {
        auto p = requestUrl(*proxy);
        if (!p) {
            return std::unexpected(p.error());
        }
        if (p->scheme != "http") {
            return fail("proxyconnect tcp: unsupported proxy scheme " + quote(p->scheme));
        }
        route.proxy = std::move(*p);
        route.proxyText = std::move(*proxy);
    }
    return route;
}

// The request line's target: the absolute URL when it goes to an http proxy, else the path.
std::string requestTarget(const Route& route) {
    if (route.forwarded()) {
        return route.url.scheme + "://" + route.url.authority + route.url.target;
    }
    return route.url.target;
}

// One request as it goes on the wire to `route`: its head, then its body. A user and password
// written into the URL are sent as Basic authorization, as Go does.
std::string makeRequest(const Hop& hop, const Route& route) {
    std::string request =
        requestHead(hop.method, requestTarget(route), route.url.authority, hop.headers,
                    basicAuthorization(route.url), hop.body,
                    route.forwarded() ? basicAuthorization(*route.proxy) : std::string());
    if (hop.body) {
        request += *hop.body;
    }
    return request;
}

// Sends the request and reads its reply on the kept-alive connection when it goes to the same
// place, else on a new one. A kept-alive connection that the server had closed is replaced once.
Expected<Exchange> perform(const Hop& hop, const Route& route, const std::string& request) {
    std::unique_ptr<Connection> c = takeIdle(route.key());
    const bool reused = c != nullptr;
    for (int attempt = 0;; ++attempt) {
        if (!c) {
            auto dialled = dial(route);
            if (!dialled) {
                return std::unexpected(dialled.error());
            }
            c = std::move(*dialled);
        }
        auto sent = c->send(request);
        bool nothingReceived = !sent;
        Expected<Exchange> reply = sent ? readReply(*c, hop.method == "HEAD", nothingReceived)
                                        : std::unexpected(sent.error());
        if (!reply && reused && attempt == 0 && nothingReceived &&
            (replayable(hop.method) || !sent)) {
            c.reset();  // the server closed the kept-alive connection: once more on a new one
            continue;
        }
        if (reply && reply->keepAlive) {
            putIdle(std::move(c));
        }
        return reply;
    }
}

// One request and its reply.
Expected<Exchange> exchange(const Hop& hop) {
    auto route = routeFor(hop.parsed);
    if (!route) {
        return std::unexpected(route.error());
    }
    return perform(hop, *route, makeRequest(hop, *route));
}

// The error of a request in Go's form: the method, the quoted URL (without its password) and
// the cause.
std::unexpected<Error> requestFailure(const std::string& op, const std::string& url,
                                      const std::string& cause) {
    return fail(op + " " + quote(withoutPassword(url)) + ": " + cause);
}

bool isRedirect(const Exchange& reply) {
    const int code = reply.code;
    return (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) &&
           reply.location && !reply.location->empty();
}

std::optional<std::string_view> bodyOf(const HttpRequest& request) {
    if (!request.body) {
        return std::nullopt;
    }
    return *request.body;
}

// One request followed through its redirects.
class Redirects {
  public:
    Redirects(const HttpRequest& request, RequestUrl first)
        : request(request),
          first(std::move(first)),
          op(goMethod(request.method.empty() ? "GET" : request.method)) {}

    Expected<HttpReply> follow() {
        // As Go's http.NewRequest has it, no method means GET.
        Hop hop{request.method.empty() ? "GET" : request.method,
                request.url,
                first,
                bodyOf(request),
                {}};
        for (int redirects = 0;; ++redirects) {
            hop.headers = headersFor(hop.parsed);
            auto reply = exchange(hop);
            if (!reply) {
                return requestFailure(op, hop.url, reply.error().text());
            }
            if (!isRedirect(*reply)) {
                return HttpReply{reply->code, std::move(reply->status), std::move(reply->body)};
            }
            if (auto next = nextHop(hop, *reply, redirects); !next) {
                return std::unexpected(next.error());
            }
        }
    }

  private:
    // The request's headers, less the secret ones once a redirect has left the first origin.
    std::vector<HttpHeader> headersFor(const Expected<RequestUrl>& here) const {
        const bool sameOrigin = here && here->scheme == first.scheme && here->port == first.port &&
                                boost::beast::iequals(here->host, first.host);
        std::vector<HttpHeader> headers;
        for (const HttpHeader& h : request.headers) {
            if (!h.secret || sameOrigin) {
                headers.push_back(h);
            }
        }
        return headers;
    }

    // Turns `hop` into the request that the redirect asks for: at most ten, never from https
    // to another scheme, and a 301, 302 or 303 as a GET without body.
    Status nextHop(Hop& hop, const Exchange& reply, int redirects) const {
        auto next = resolveReference(hop.url, *reply.location);
        if (!next) {
            return requestFailure(op, hop.url, next.error().text());
        }
        if (redirects + 1 > kMaxRedirects) {
            return requestFailure(op, *next, "stopped after 10 redirects");
        }
        auto nextUrl = requestUrl(*next);
        const std::string nextScheme = nextUrl ? nextUrl->scheme : std::string();
        if (hop.parsed && hop.parsed->scheme == "https" && nextScheme != "https") {
            return requestFailure(op, *next,
                                  "redirect from https to " +
                                      (nextScheme.empty() ? "another scheme" : nextScheme) +
                                      " refused");
        }
        if (reply.code == 301 || reply.code == 302 || reply.code == 303) {
            if (hop.method != "GET" && hop.method != "HEAD") {
                hop.method = "GET";
            }
            hop.body.reset();
        }
        hop.url = std::move(*next);
        hop.parsed = std::move(nextUrl);
        return {};
    }

    const HttpRequest& request;
    const RequestUrl first;
    const std::string op;
};

// What Go's client refuses before anything goes out: a method that is not a token, a header
// value with a control character, a URL that is not an absolute http or https one. The parsed
// URL when none of these.
Expected<RequestUrl> validateRequest(const HttpRequest& request) {
    if (!request.method.empty() && !validMethod(request.method)) {
        return fail("net/http: invalid method " + quote(request.method));
    }
    const std::string op = goMethod(request.method.empty() ? "GET" : request.method);
    for (const HttpHeader& h : request.headers) {
        if (!validHeaderValue(h.value)) {
            // The value is left out: it may be the API key.
            return requestFailure(op, request.url,
                                  "net/http: invalid header field value for " + quote(h.name));
        }
    }
    auto first = requestUrl(request.url);
    if (!first) {
        return requestFailure(op, request.url, first.error().text());
    }
    return first;
}

class SocketHttpClient final : public HttpClient {
  public:
    Expected<HttpReply> Send(const HttpRequest& request) const override {
        auto first = validateRequest(request);
        if (!first) {
            return std::unexpected(first.error());
        }
        return Redirects(request, std::move(*first)).follow();
    }
};

}  // namespace

void initOpenSsl() {
    static std::once_flag once;
    std::call_once(once, [] {
        // A peer that closes a TLS connection must not kill the process when OpenSSL writes to
        // it (Go's runtime ignores SIGPIPE on sockets the same way).
        struct sigaction old {};
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            signal(SIGPIPE, SIG_IGN);
        }
        // No configuration file and no error texts up front: both cost every process time.
        // Nor the table of legacy cipher names: TLS takes its ciphers from the provider, and
        // nothing here decrypts a PEM file. (The digest table stays: certificate checks use
        // it.) No clean-up at exit either: a key may still be in the making on another thread.
        OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG | OPENSSL_INIT_NO_LOAD_SSL_STRINGS |
                             OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ADD_ALL_CIPHERS |
                             OPENSSL_INIT_NO_ATEXIT,
                         nullptr);
    });
}

std::shared_ptr<const HttpClient> DefaultHttpClient() {
    static const std::shared_ptr<const HttpClient> client =
        std::make_shared<const SocketHttpClient>();
    return client;
}

}  // namespace vantro::client
