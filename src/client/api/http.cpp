// HttpClient on Asio and Beast, one request at a time per connection. Each connection runs its
// own io_context on the calling thread, step by step, so that every wait ends at its deadline
// without a thread of its own. TLS is set up at the first HTTPS request, not at start: most
// driver commands make one request or none, and a process pays for all of it every time.
// Redirects are followed here so that the API key is never sent to another origin and https
// never falls back to http.
//
// OpenSSL's legacy error-string loaders are the only way to get readable texts after
// initialising without them; they are called on the error path alone.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "client/api/http.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "client/api/http_wire.hpp"
#include "client/api/tls_trust.hpp"
#include "client/api/url.hpp"
#include "json/document.hpp"

namespace vantro::client {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr std::size_t kReadChunk = 64 * 1024;

std::string tlsReason(unsigned long e) {
    static std::once_flag once;
    std::call_once(once, [] {
        ERR_load_ERR_strings();
        ERR_load_SSL_strings();
    });
    ERR_clear_error();
    if (e == 0) {
        return "EOF";
    }
    if (const char* reason = ERR_reason_error_string(e)) {
        return reason;
    }
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// The cause of a failed step as Go words it: the C library's text of an errno starts in lower
// case.
std::string ioText(const error_code& ec) {
    if (ec == net::error::eof) {
        return "EOF";
    }
    if (ec == ssl::error::stream_truncated) {
        return "unexpected EOF";
    }
    if (ec.category() == net::error::get_ssl_category()) {
        return tlsReason(static_cast<unsigned long>(ec.value()));
    }
    std::string s = ec.message();
    if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && (s[1] < 'A' || s[1] > 'Z')) {
        s[0] = static_cast<char>(s[0] + 32);
    }
    return s;
}

// A reply that could not be read: a TLS stream that ends without close_notify ends no body.
std::string readFailure(const error_code& ec) {
    if (ec.category() == http::make_error_code(http::error::need_more).category()) {
        return replyFailure(ec);
    }
    if (ec == ssl::error::stream_truncated || ec == net::error::eof) {
        return "unexpected EOF";
    }
    return "read: " + ioText(ec);
}

// One TLS context per set of trust paths, made at the first HTTPS request that needs it; shared,
// never freed (connections of any thread may hold it until exit).
Expected<SSL_CTX*> tlsContext(const TrustSettings& trust) {
    struct Made {
        TrustSettings trust;
        SSL_CTX* ctx;
    };
    initOpenSsl();
    static std::mutex* mu = new std::mutex();
    static auto* made = new std::vector<Made>();
    std::lock_guard<std::mutex> lock(*mu);
    for (const Made& m : *made) {
        if (m.trust.certFile == trust.certFile && m.trust.certDirs == trust.certDirs) {
            return m.ctx;
        }
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        return fail("tls: cannot create a TLS context");
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    loadTrust(ctx, trust.certFile, trust.certDirs);
    made->push_back(Made{trust, ctx});
    return ctx;
}

// The name the certificate must carry, checked as Go checks it: an IP address, or a host name
// (also sent as SNI) matched against the certificate's DNS names only, with no partial
// wildcards.
Status setPeerName(SSL* ssl, const std::string& host) {
    error_code ec;
    net::ip::make_address(host, ec);
    if (!ec) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
            return fail("tls: cannot verify the address " + host);
        }
        return {};
    }
    SSL_set_hostflags(ssl,
                      X509_CHECK_FLAG_NEVER_CHECK_SUBJECT | X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1 || SSL_set1_host(ssl, host.c_str()) != 1) {
        ERR_clear_error();
        return fail("tls: cannot verify the host name " + quote(host));
    }
    return {};
}

// A failed step of an exchange, with what the caller needs to decide on sending again.
struct Failure {
    std::string why;
    bool timedOut = false;
    bool beforeReply = false;  // nothing of a reply arrived
    std::size_t written = 0;   // bytes of the request that went out
};
template <class T>
using Step = std::expected<T, Failure>;

std::unexpected<Failure> failStep(std::string text, bool timedOut = false) {
    return std::unexpected(Failure{std::move(text), timedOut});
}

struct Exchange {
    int code = 0;
    std::string status;
    std::optional<std::string> location;
    std::optional<std::string> retryAfter;
    std::string body;
    bool keepAlive = false;
};

// The reply body, with room past its end reserved from Content-Length: the JSON reader then reads
// it where it lies rather than a copy of it.
struct ReplyBody : http::string_body {
    class reader : public http::string_body::reader {
      public:
        using http::string_body::reader::reader;
        void init(const boost::optional<std::uint64_t>& length, error_code& ec) {
            auto room = length;
            if (room && *room <= kMaxReplyBody) {
                *room += json::kReadSlack;
            }
            http::string_body::reader::init(room, ec);
        }
    };
};

std::optional<std::string> fieldOf(const http::response<ReplyBody>& m, http::field f) {
    const auto it = m.find(f);
    return it == m.end() ? std::nullopt : std::optional<std::string>(std::string(it->value()));
}

// ---- one connection ----

class Connection {
  public:
    Connection(std::string key, std::string where, const Deadlines& deadlines)
        : routeKey(std::move(key)), where(std::move(where)), deadlines(deadlines) {}
    ~Connection() {
        if (abandoned) {
            // A lookup that did not finish still runs on the context's resolver thread, and
            // destroying the context would wait for it.
            (void)ioc.release();
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& key() const { return routeKey; }
    Step<void> dial(const std::string& host, const std::string& port);
    Step<void> startTls(SSL_CTX* ctx, const std::string& host);
    Step<void> write(const RequestMessage& request);
    Step<Exchange> read(bool headOnly);
    bool pendingBytes() const { return !buffer.empty(); }
    bool stillIdle();

    // Adopts a connected socket (the fuzz target's).
    void adopt(int fd) { plain.assign(tcp::v4(), fd); }

  private:
    // Sets `start` going with a handler that records the outcome in `ec`, then runs the context
    // until the handler ran. False when `limit` passed first (counted, with `idle`, from the
    // last step that completed): the operation is then cancelled and, unless `abandon`, waited
    // for.
    template <class Start>
    bool run(Start start, Milliseconds limit, bool idle, error_code& ec, bool abandon = false);
    // A start for `op(stream, handler)` on the connection's stream, TLS once it started.
    template <class Op>
    auto onStream(Op op) {
        return [this, op](auto handler) {
            if (tls) {
                op(*tls, handler);
            } else {
                op(plain, handler);
            }
        };
    }
    tcp::socket& socket() { return tls ? tls->next_layer() : plain; }
    std::string noByte(bool reading) const {
        return (reading ? "read: " + where + " sent" : "write: " + where + " took") +
               " no byte for " + durationText(deadlines.idle);
    }
    Step<tcp::resolver::results_type> resolve(const std::string& host, const std::string& port);
    Step<std::string> readStatusLine();

    std::unique_ptr<net::io_context> ioc = std::make_unique<net::io_context>(1);
    tcp::socket plain{*ioc};
    std::optional<tcp::resolver> resolver;
    std::optional<ssl::context> tlsContextHeld;
    std::optional<ssl::stream<tcp::socket>> tls;
    std::string buffer;  // bytes read past what has been parsed
    std::string routeKey;
    std::string where;  // host:port as error texts name it
    Deadlines deadlines;
    bool abandoned = false;
};

template <class Start>
bool Connection::run(Start start, Milliseconds limit, bool idle, error_code& ec, bool abandon) {
    bool done = false;
    start([&](const error_code& e, auto&&...) {
        ec = e;
        done = true;
    });
    ioc->restart();
    auto deadline = Clock::now() + limit;
    while (!done) {
        if (ioc->run_one_until(deadline) == 0 && !done) {
            error_code ignored;
            socket().cancel(ignored);
            if (resolver) {
                resolver->cancel();
            }
            abandoned = abandon;
            if (!abandon) {
                ioc->restart();
                ioc->run();
            }
            return false;
        }
        deadline = idle ? Clock::now() + limit : deadline;
    }
    return true;
}

Step<tcp::resolver::results_type> Connection::resolve(const std::string& host,
                                                      const std::string& port) {
    unsigned number = 0;
    const auto [end, bad] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (bad != std::errc() || end != port.data() + port.size() || number > 65535) {
        return failStep("dial tcp: address " + port + ": invalid port");
    }
    error_code ec;
    if (const auto address = net::ip::make_address(host, ec); !ec) {
        return tcp::resolver::results_type::create(
            tcp::endpoint(address, static_cast<unsigned short>(number)), host, port);
    }
    tcp::resolver::results_type found;
    resolver.emplace(*ioc);
    const auto lookup = [&](auto handler) {
        resolver->async_resolve(host, port, [&, handler](const error_code& e, auto results) {
            found = std::move(results);
            handler(e);
        });
    };
    if (!run(lookup, deadlines.connect, false, ec, true)) {
        return failStep("dial tcp: lookup " + host + " did not finish within " +
                            durationText(deadlines.connect),
                        true);
    }
    if (ec == net::error::host_not_found || ec == net::error::host_not_found_try_again) {
        return failStep("dial tcp: lookup " + host + ": no such host");
    }
    if (ec) {
        return failStep("dial tcp: lookup " + host + ": " + ec.message());
    }
    return found;
}

Step<void> Connection::dial(const std::string& host, const std::string& port) {
    auto found = resolve(host, port);
    if (!found) {
        return std::unexpected(found.error());
    }
    Failure last{"dial tcp: lookup " + host + ": no such host"};
    for (const auto& entry : *found) {
        const tcp::endpoint to = entry.endpoint();
        const std::string address = to.address().to_string();
        const std::string shown =
            "dial tcp " + (to.address().is_v6() ? "[" + address + "]" : address) + ":" + port;
        error_code ec;
        plain.close(ec);
        const auto connect = [&](auto handler) { plain.async_connect(to, handler); };
        if (!run(connect, deadlines.connect, false, ec)) {
            last = Failure{
                shown + ": connect did not finish within " + durationText(deadlines.connect), true};
        } else if (ec) {
            last = Failure{shown + ": connect: " + ioText(ec), false, true};
        } else {
            plain.set_option(tcp::no_delay(true), ec);
            plain.set_option(net::socket_base::keep_alive(true), ec);
            return {};
        }
    }
    return std::unexpected(last);
}

Step<void> Connection::startTls(SSL_CTX* ctx, const std::string& host) {
    SSL_CTX_up_ref(ctx);
    tlsContextHeld.emplace(ctx);
    tls.emplace(std::move(plain), *tlsContextHeld);
    SSL* ssl = tls->native_handle();
    if (auto named = setPeerName(ssl, host); !named) {
        return failStep(named.error().text());
    }
    error_code ec;
    ERR_clear_error();
    const auto handshake = [&](auto handler) {
        tls->async_handshake(ssl::stream_base::client, handler);
    };
    if (!run(handshake, deadlines.handshake, false, ec)) {
        return failStep("tls: handshake with " + where + " did not finish within " +
                            durationText(deadlines.handshake),
                        true);
    }
    if (!ec) {
        return {};
    }
    if (const long v = SSL_get_verify_result(ssl); v != X509_V_OK) {
        ERR_clear_error();
        return failStep(std::string("tls: failed to verify certificate: x509: ") +
                        X509_verify_cert_error_string(v));
    }
    if (ec.category() == boost::system::system_category()) {
        return failStep("read: " + ioText(ec));
    }
    return failStep(ec == net::error::eof ? "EOF" : "tls: " + ioText(ec));
}

Step<void> Connection::write(const RequestMessage& request) {
    error_code ec;
    std::size_t written = 0;
    const auto send = onStream([&](auto& stream, auto handler) {
        http::async_write(stream, request, [&, handler](const error_code& e, std::size_t n) {
            written = n;
            handler(e);
        });
    });
    if (!run(send, deadlines.idle, true, ec)) {
        return std::unexpected(Failure{noByte(false), true, true, written});
    }
    if (ec) {
        return std::unexpected(Failure{"write: " + ioText(ec), false, true, written});
    }
    return {};
}

// The first line of a reply, whole, at the front of the buffer: its reason as received (the
// parser would give a standard one for an empty reason).
Step<std::string> Connection::readStatusLine() {
    error_code ec;
    auto dynamic = net::dynamic_buffer(buffer, kMaxReplyHead);
    const auto line = onStream([&](auto& stream, auto handler) {
        net::async_read_until(stream, dynamic, "\r\n", handler);
    });
    if (!run(line, deadlines.idle, true, ec)) {
        return failStep(noByte(true), true);
    }
    if (ec == net::error::not_found) {
        return failStep(replyFailure(http::error::header_limit));
    }
    if (ec == net::error::eof || ec == ssl::error::stream_truncated) {
        return failStep(buffer.empty() ? "EOF" : "unexpected EOF");
    }
    if (ec) {
        return failStep("read: " + ioText(ec));
    }
    mendStatusLine(buffer);
    const std::string_view first = std::string_view(buffer).substr(0, buffer.find("\r\n"));
    return std::string(first.size() > 13 ? first.substr(13) : std::string_view());
}

Step<Exchange> Connection::read(bool headOnly) {
    for (int informational = 0;; ++informational) {
        auto reason = readStatusLine();
        if (!reason) {
            reason.error().beforeReply = informational == 0 && buffer.empty();
            return std::unexpected(reason.error());
        }
        http::response_parser<ReplyBody> parser;
        parser.header_limit(static_cast<std::uint32_t>(kMaxReplyHead));
        parser.body_limit(std::uint64_t{kMaxReplyBody});
        parser.skip(headOnly);
        error_code ec;
        auto dynamic = net::dynamic_buffer(buffer, kMaxReplyHead + kReadChunk);
        const auto reply = onStream([&](auto& stream, auto handler) {
            http::async_read(stream, dynamic, parser, handler);
        });
        if (!run(reply, deadlines.idle, true, ec)) {
            return failStep(noByte(true), true);
        }
        if (ec) {
            return failStep(readFailure(ec));
        }
        auto& head = parser.get();
        const int code = head.result_int();
        if (code < 100) {
            return failStep("malformed HTTP response: bad status code " + std::to_string(code));
        }
        if (code >= 100 && code < 200 && code != 101 && !headOnly) {
            if (informational >= kMaxInformational) {
                return failStep("net/http: more than " + std::to_string(kMaxInformational) +
                                " informational replies");
            }
            continue;
        }
        return Exchange{code,
                        statusText(code, *reason),
                        fieldOf(head, http::field::location),
                        fieldOf(head, http::field::retry_after),
                        std::move(head.body()),
                        parser.keep_alive() && buffer.empty()};
    }
}

// An idle connection that the server has closed, or that has bytes nobody asked for, is not
// used again.
bool Connection::stillIdle() {
    if (!buffer.empty() || (tls && SSL_pending(tls->native_handle()) > 0)) {
        return false;
    }
    pollfd p{socket().native_handle(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
}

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

// ---- where a request goes ----

// Straight to its origin, or through a proxy.
struct Route {
    RequestUrl url;
    std::optional<RequestUrl> proxy;
    std::string proxyText;  // the proxy URL as configured

    bool tunnel() const { return proxy && url.scheme == "https"; }
    bool forwarded() const { return proxy && url.scheme == "http"; }  // the proxy sends it on
    std::string key() const {
        return url.scheme + "://" + url.authority + (proxy ? " via " + proxyText : "");
    }
    // The request line's target: the absolute URL when it goes to an http proxy, else the path.
    std::string target() const {
        return forwarded() ? url.scheme + "://" + url.authority + url.target : url.target;
    }
};

Expected<Route> routeFor(const RequestUrl& url, const ProxySettings& proxies) {
    Route route{url, std::nullopt, {}};
    auto proxy = proxyFor(proxies, url);
    if (!proxy) {
        return std::unexpected(proxy.error());
    }
    if (!proxy->empty()) {
        auto parsed = parseUrl(*proxy);
        if (!parsed) {
            return std::unexpected(parsed.error());
        }
        auto p = requestUrl(*parsed);
        if (!p) {
            return std::unexpected(p.error());
        }
        route.proxy = std::move(*p);
        route.proxyText = std::move(*proxy);
    }
    return route;
}

// Asks an http proxy for a tunnel to the origin. TLS starts on what the proxy sends after its
// reply, so anything it sent beyond the reply would be taken for the origin's: refused.
Step<void> connectTunnel(Connection& c, const Route& route) {
    const std::string hostPort = route.url.host.find(':') != std::string::npos
                                     ? "[" + route.url.host + "]:" + route.url.port
                                     : route.url.host + ":" + route.url.port;
    const RequestMessage connect = requestMessage("CONNECT", hostPort, hostPort, {}, {},
                                                  std::nullopt, basicAuthorization(*route.proxy));
    if (auto sent = c.write(connect); !sent) {
        return sent;
    }
    auto reply = c.read(true);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    if (reply->code != 200) {
        return failStep(reply->status);
    }
    if (c.pendingBytes()) {
        return failStep("proxyconnect tcp: the proxy sent bytes after its CONNECT reply");
    }
    return {};
}

Step<std::unique_ptr<Connection>> dial(const Route& route, const TransportSettings& settings) {
    const RequestUrl& to = route.proxy ? *route.proxy : route.url;
    auto c = std::make_unique<Connection>(route.key(), route.url.host + ":" + route.url.port,
                                          settings.deadlines);
    if (auto dialled = c->dial(to.host, to.port); !dialled) {
        Failure f = dialled.error();
        if (route.proxy) {
            f.why.insert(0, "proxyconnect tcp: ");
        }
        return std::unexpected(f);
    }
    if (route.tunnel()) {
        if (auto ok = connectTunnel(*c, route); !ok) {
            return std::unexpected(ok.error());
        }
    }
    if (route.url.scheme == "https") {
        auto ctx = tlsContext(settings.trust);
        if (!ctx) {
            return failStep(ctx.error().text());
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
    return !m.empty() && std::all_of(m.begin(), m.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

// A header value that Go's client would refuse: a control character other than tab.
bool validHeaderValue(std::string_view v) {
    return std::none_of(v.begin(), v.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

// Methods that may be sent again when a kept-alive connection turns out to be closed.
bool replayable(std::string_view method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

// One request of a chain of redirects.
struct Hop {
    std::string method;
    urls::url url;
    RequestUrl parts;
    std::optional<std::string_view> body;  // the request's own, until a redirect drops it
    std::vector<HttpHeader> headers;
};

// The request as it goes to `route`. A user and password written into the URL are sent as
// Basic authorization, as Go does.
RequestMessage messageFor(const Hop& hop, const Route& route) {
    return requestMessage(hop.method, route.target(), route.url.authority, hop.headers,
                          basicAuthorization(route.url), hop.body,
                          route.forwarded() ? basicAuthorization(*route.proxy) : std::string());
}

// Sends the request and reads its reply on the kept-alive connection when it goes to the same
// place, else on a new one. A kept-alive connection that the server had closed is replaced once,
// for a method that changes nothing, or when no byte of the request went out.
Step<Exchange> perform(const Hop& hop, const Route& route, const TransportSettings& settings) {
    const RequestMessage message = messageFor(hop, route);
    std::unique_ptr<Connection> c = takeIdle(route.key());
    const bool reused = c != nullptr;
    for (int attempt = 0;; ++attempt) {
        if (!c) {
            auto dialled = dial(route, settings);
            if (!dialled) {
                return std::unexpected(dialled.error());
            }
            c = std::move(*dialled);
        }
        auto sent = c->write(message);
        Step<Exchange> reply = sent ? c->read(hop.method == "HEAD") : std::unexpected(sent.error());
        if (!reply && reused && attempt == 0 && reply.error().beforeReply &&
            !reply.error().timedOut &&
            (replayable(hop.method) || (!sent && sent.error().written == 0))) {
            c.reset();
            continue;
        }
        if (reply && reply->keepAlive) {
            putIdle(std::move(c));
        }
        return reply;
    }
}

// The error of a request in Go's form: the method, the quoted URL (without its password) and
// the cause.
std::unexpected<Error> requestFailure(const std::string& op, urls::url_view url,
                                      const std::string& cause) {
    return fail(op + " " + quote(withoutPassword(url.buffer())) + ": " + cause);
}

bool isRedirect(const Exchange& reply) {
    const int code = reply.code;
    return (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) &&
           reply.location && !reply.location->empty();
}

// One request followed through its redirects.
class Redirects {
  public:
    Redirects(const HttpRequest& request, RequestUrl first, const TransportSettings& settings)
        : request(request),
          first(std::move(first)),
          settings(settings),
          op(goMethod(request.method.empty() ? "GET" : request.method)) {}

    Expected<HttpReply> follow() {
        // As Go's http.NewRequest has it, no method means GET.
        Hop hop{request.method.empty() ? "GET" : request.method,
                request.url,
                first,
                request.body ? std::optional<std::string_view>(*request.body) : std::nullopt,
                {}};
        for (int redirects = 0;; ++redirects) {
            hop.headers = headersFor(hop.parts);
            auto route = routeFor(hop.parts, settings.proxy);
            if (!route) {
                return requestFailure(op, hop.url, route.error().text());
            }
            auto reply = perform(hop, *route, settings);
            if (!reply) {
                auto failed = requestFailure(op, hop.url, reply.error().why);
                if (reply.error().beforeReply && !reply.error().timedOut) {
                    return fail(Error::of(NoReply(failed.error().text())));
                }
                return failed;
            }
            if (!isRedirect(*reply)) {
                return HttpReply{reply->code, std::move(reply->status), std::move(reply->body),
                                 std::move(reply->retryAfter)};
            }
            if (auto next = nextHop(hop, *reply, redirects); !next) {
                return std::unexpected(next.error());
            }
        }
    }

  private:
    // The request's headers, less the secret ones once a redirect has left the first origin:
    // they stay dropped for the rest of the chain, also when it comes back.
    std::vector<HttpHeader> headersFor(const RequestUrl& here) {
        secretsDropped = secretsDropped || here.scheme != first.scheme || here.port != first.port ||
                         !boost::beast::iequals(here.host, first.host);
        std::vector<HttpHeader> headers;
        for (const HttpHeader& h : request.headers) {
            if (!h.secret || !secretsDropped) {
                headers.push_back(h);
            }
        }
        return headers;
    }

    // Turns `hop` into the request that the redirect asks for: at most ten requests in all,
    // never from https to another scheme, and a 301, 302 or 303 as a GET without body.
    Status nextHop(Hop& hop, const Exchange& reply, int redirects) const {
        auto next = resolveReference(hop.url, *reply.location);
        if (!next) {
            return requestFailure(op, hop.url, next.error().text());
        }
        if (redirects + 1 >= kMaxRedirects) {
            return requestFailure(op, *next, "stopped after 10 redirects");
        }
        auto parts = requestUrl(*next);
        const std::string nextScheme = parts ? parts->scheme : std::string(next->scheme());
        if (hop.parts.scheme == "https" && nextScheme != "https") {
            return requestFailure(op, *next,
                                  "redirect from https to " +
                                      (nextScheme.empty() ? "another scheme" : nextScheme) +
                                      " refused");
        }
        if (!parts) {
            return requestFailure(op, *next, parts.error().text());
        }
        if (reply.code == 301 || reply.code == 302 || reply.code == 303) {
            if (hop.method != "GET" && hop.method != "HEAD") {
                hop.method = "GET";
            }
            hop.body.reset();
        }
        hop.url = std::move(*next);
        hop.parts = std::move(*parts);
        return {};
    }

    const HttpRequest& request;
    const RequestUrl first;
    const TransportSettings& settings;
    const std::string op;
    bool secretsDropped = false;
};

// What Go's client refuses before anything goes out: a method that is not a token, a header
// value with a control character, a URL that is not an absolute http or https one. The URL's
// parts when none of these.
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
    explicit SocketHttpClient(TransportSettings settings) : settings(std::move(settings)) {}

    Expected<HttpReply> Send(const HttpRequest& request) const override {
        auto first = validateRequest(request);
        if (!first) {
            return std::unexpected(first.error());
        }
        return Redirects(request, std::move(*first), settings).follow();
    }

  private:
    TransportSettings settings;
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

std::shared_ptr<const HttpClient> NewHttpClient(TransportSettings settings) {
    return std::make_shared<const SocketHttpClient>(std::move(settings));
}

Expected<HttpReply> readReplyFrom(int fd, bool headOnly, Milliseconds idle) {
    Connection c("", "peer", Deadlines{idle, idle, idle});
    c.adopt(fd);
    auto reply = c.read(headOnly);
    if (!reply) {
        return fail(reply.error().why);
    }
    return HttpReply{reply->code, std::move(reply->status), std::move(reply->body),
                     std::move(reply->retryAfter)};
}

}  // namespace vantro::client
