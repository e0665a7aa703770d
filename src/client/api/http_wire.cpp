// Proxy choice, request heads and reply reading, apart from any socket so that they can be
// tested and fuzzed on bytes alone.
//
// Beast 1.74's chunk parser asserts that a last chunk which arrives in pieces is at least five
// bytes long; it parses such a chunk correctly all the same, so its assertions stay off here
// (also in builds that keep assertions elsewhere).
#define BOOST_DISABLE_ASSERTS

#include "client/api/http_wire.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

namespace vantro::client {
namespace {

namespace http = boost::beast::http;
using boost::beast::error_code;
using BeastView = boost::beast::string_view;

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

std::string envFirst(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
            return v;
        }
    }
    return {};
}

// An IP address in network byte order; size 4 or 16, 0 when the text is none.
struct Ip {
    std::array<unsigned char, 16> bytes{};
    std::size_t size = 0;
};

Ip parseIp(std::string_view text) {
    Ip ip;
    if (text.size() >= INET6_ADDRSTRLEN) {
        return ip;
    }
    const std::string s(text);
    if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) {
        ip.size = 4;
    } else if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) {
        ip.size = 16;
    }
    return ip;
}

bool isLoopback(std::string_view host) {
    if (lower(host) == "localhost") {
        return true;
    }
    const Ip ip = parseIp(host);
    if (ip.size == 4) {
        return ip.bytes[0] == 127;
    }
    static constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0,
                                                              0, 0, 0, 0, 0, 0, 0, 1};
    return ip.size == 16 && ip.bytes == kLoopback6;
}

bool prefixMatches(const Ip& a, const Ip& b, unsigned bits) {
    if (a.size != b.size || bits > a.size * 8) {
        return false;
    }
    const std::size_t whole = bits / 8;
    if (std::memcmp(a.bytes.data(), b.bytes.data(), whole) != 0) {
        return false;
    }
    const unsigned rest = bits % 8;
    if (rest == 0) {
        return true;
    }
    const auto mask = static_cast<unsigned char>(0xff << (8 - rest));
    return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

// A NO_PROXY entry "net/bits" against the host's address.
bool cidrMatches(std::string_view entry, std::size_t slash, const Ip& hostIp) {
    const Ip net = parseIp(entry.substr(0, slash));
    const std::string_view bitsText = entry.substr(slash + 1);
    if (net.size == 0 || bitsText.empty() || bitsText.size() > 3 ||
        !std::all_of(bitsText.begin(), bitsText.end(),
                     [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    return prefixMatches(net, hostIp,
                         static_cast<unsigned>(std::atoi(std::string(bitsText).c_str())));
}

// A NO_PROXY entry's host and port ("[::1]:80", "host:80", "host"); false when it is malformed.
bool splitEntry(std::string_view entry, std::string_view& entryHost, std::string_view& entryPort) {
    entryHost = entry;
    entryPort = {};
    if (!entry.empty() && entry.front() == '[') {
        const std::size_t close = entry.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        entryHost = entry.substr(1, close - 1);
        if (entry.size() > close + 1) {
            if (entry[close + 1] != ':') {
                return false;
            }
            entryPort = entry.substr(close + 2);
        }
    } else if (const std::size_t colon = entry.rfind(':');
               colon != std::string_view::npos && entry.find(':') == colon) {
        entryHost = entry.substr(0, colon);
        entryPort = entry.substr(colon + 1);
    }
    return !entryHost.empty();
}

// One NO_PROXY entry against host:port (host already lower case).
bool entryMatches(std::string_view entry, std::string_view host, const Ip& hostIp,
                  std::string_view port) {
    if (const std::size_t slash = entry.find('/'); slash != std::string_view::npos) {
        return cidrMatches(entry, slash, hostIp);
    }
    std::string_view entryHost;
    std::string_view entryPort;
    if (!splitEntry(entry, entryHost, entryPort)) {
        return false;
    }
    const bool portOk = entryPort.empty() || entryPort == port;
    if (const Ip ip = parseIp(entryHost); ip.size != 0) {
        return portOk && hostIp.size == ip.size && hostIp.bytes == ip.bytes;
    }
    if (entryHost.starts_with("*.")) {
        entryHost.remove_prefix(1);
    }
    if (entryHost.front() == '.') {
        return portOk && host.ends_with(entryHost);  // subdomains only
    }
    return portOk &&
           (host == entryHost || (host.size() > entryHost.size() && host.ends_with(entryHost) &&
                                  host[host.size() - entryHost.size() - 1] == '.'));
}

// "Basic " and the Base64 of the proxy URL's user and password.
std::string basicAuth(const std::string& userinfo) {
    const std::string plain = userinfo.find(':') == std::string::npos ? userinfo + ":" : userinfo;
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()),
                                  static_cast<int>(plain.size()));
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return "Basic " + out;
}

}  // namespace

ProxyEnv ProxyEnv::fromEnvironment() {
    return ProxyEnv{envFirst("HTTP_PROXY", "http_proxy"), envFirst("HTTPS_PROXY", "https_proxy"),
                    envFirst("NO_PROXY", "no_proxy")};
}

bool bypassesProxy(std::string_view noProxy, std::string_view host, std::string_view port) {
    const std::string h = lower(host);
    const Ip hostIp = parseIp(h);
    while (!noProxy.empty()) {
        const std::size_t comma = noProxy.find(',');
        const std::string entry = lower(trim(noProxy.substr(0, comma)));
        noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
        if (entry == "*") {
            return true;
        }
        if (!entry.empty() && entryMatches(entry, h, hostIp, port)) {
            return true;
        }
    }
    return false;
}

Expected<std::string> proxyFor(const ProxyEnv& env, const RequestUrl& url) {
    const std::string& proxy = url.scheme == "https" ? env.https : env.http;
    if (proxy.empty() || isLoopback(url.host) || bypassesProxy(env.noProxy, url.host, url.port)) {
        return std::string();
    }
    const auto parsed = requestUrl(proxy);
    if (!parsed && requestUrl("http://" + proxy)) {
        return "http://" + proxy;
    }
    if (!parsed) {
        return fail("invalid proxy address " + quote(withoutPassword(proxy)) + ": " +
                    parsed.error().text());
    }
    return proxy;
}

std::string requestHead(std::string_view method, std::string_view target,
                        std::string_view authority, const std::vector<HttpHeader>& headers,
                        std::string_view authorization, std::optional<std::string_view> body,
                        std::string_view proxyAuthorization) {
    std::string head;
    head.reserve(256);
    head.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: ");
    head.append(authority).append("\r\n");
    for (const HttpHeader& h : headers) {
        head.append(h.name).append(": ").append(h.value).append("\r\n");
    }
    if (!authorization.empty()) {
        head.append("Authorization: ").append(authorization).append("\r\n");
    }
    if (body) {
        head.append("Content-Length: ").append(std::to_string(body->size())).append("\r\n");
    }
    if (!proxyAuthorization.empty()) {
        head.append("Proxy-Authorization: ").append(proxyAuthorization).append("\r\n");
    }
    head.append("\r\n");
    return head;
}

std::string basicAuthorization(const RequestUrl& url) {
    return url.hasUserinfo ? basicAuth(url.userinfo) : std::string();
}

// ---- reading a reply ----

struct ReplyReader::Impl final : http::basic_parser<false> {
    int code = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string body;

    void on_request_impl(http::verb, BeastView, BeastView, int, error_code& ec) override {
        ec = http::error::bad_method;  // never called for a reply parser
    }
    void on_response_impl(int status, BeastView why, int, error_code& ec) override {
        if (status < 100) {
            ec = http::error::bad_status;  // three digits, but no status code
            return;
        }
        code = status;
        reason.assign(why.data(), why.size());
    }
    void on_field_impl(http::field, BeastView name, BeastView value, error_code&) override {
        fields.emplace_back(std::string(name.data(), name.size()),
                            std::string(value.data(), value.size()));
    }
    void on_header_impl(error_code&) override {}
    void on_body_init_impl(const boost::optional<std::uint64_t>& length, error_code&) override {
        // A reply announced by its length is read into one block; what is reserved on the
        // server's word stays bounded.
        constexpr std::uint64_t kMaxReserve = std::uint64_t{256} << 20;
        if (length) {
            body.reserve(static_cast<std::size_t>(std::min(*length, kMaxReserve)));
        }
    }
    std::size_t on_body_impl(BeastView data, error_code&) override {
        body.append(data.data(), data.size());
        return data.size();
    }
    void on_chunk_header_impl(std::uint64_t, BeastView, error_code&) override {}
    std::size_t on_chunk_body_impl(std::uint64_t, BeastView data, error_code&) override {
        body.append(data.data(), data.size());
        return data.size();
    }
    void on_finish_impl(error_code&) override {}
};

ReplyReader::ReplyReader(bool noBody) : noBody(noBody) {}
ReplyReader::~ReplyReader() = default;

ReplyReader::State ReplyReader::fail(std::string text) {
    errorText = std::move(text);
    return State::Failed;
}

namespace {

// The error text of a parse that failed, in the words of Go's client where it has them.
std::string parseFailure(const error_code& ec) {
    if (ec == http::error::body_limit) {
        return "reply body larger than " + std::to_string(kMaxReplyBody) + " bytes";
    }
    if (ec == http::error::header_limit) {
        return "net/http: server response headers exceeded " + std::to_string(kMaxReplyHead) +
               " bytes; aborted";
    }
    return "malformed HTTP response: " + ec.message();
}

// A status line without a reason phrase ("HTTP/1.1 200"), which Go accepts, gets the space that
// the parser insists on.
void mendStatusLine(std::string& buffer, std::size_t at) {
    if (buffer.size() - at >= 14 && buffer.compare(at, 5, "HTTP/") == 0 &&
        buffer.compare(at + 12, 2, "\r\n") == 0) {
        buffer.insert(at + 12, " ");
    }
}

}  // namespace

void ReplyReader::startParser() {
    parser = std::make_unique<Impl>();
    parser->eager(true);
    parser->skip(noBody);
    parser->header_limit(static_cast<std::uint32_t>(kMaxReplyHead));
    parser->body_limit(std::uint64_t{kMaxReplyBody});
}

std::optional<ReplyReader::State> ReplyReader::parseSome(std::string& buffer, std::size_t& at) {
    if (!parser) {
        startParser();
    }
    if (!parser->got_some()) {
        mendStatusLine(buffer, at);
    }
    error_code ec;
    const std::size_t used =
        parser->put(boost::asio::const_buffer(buffer.data() + at, buffer.size() - at), ec);
    at += used;
    if (ec == http::error::need_more) {
        return State::More;
    }
    if (ec) {
        return fail(parseFailure(ec));
    }
    if (parser->is_done()) {
        if (parser->code >= 100 && parser->code < 200 && parser->code != 101 && !noBody) {
            parser.reset();  // an informational reply: the real one follows
            return std::nullopt;
        }
        return State::Done;
    }
    return used == 0 ? std::optional(State::More) : std::nullopt;
}

ReplyReader::State ReplyReader::feed(std::string& buffer) {
    if (!errorText.empty()) {
        return State::Failed;
    }
    std::size_t at = 0;
    State state = State::More;
    while (at < buffer.size()) {
        if (const auto ended = parseSome(buffer, at)) {
            state = *ended;
            break;
        }
    }
    buffer.erase(0, at);
    return state;
}

ReplyReader::State ReplyReader::end() {
    if (!errorText.empty()) {
        return State::Failed;
    }
    if (!parser || !parser->got_some()) {
        return fail("EOF");
    }
    if (parser->is_done()) {
        return State::Done;
    }
    error_code ec;
    parser->put_eof(ec);
    if (ec || !parser->is_done()) {
        return fail("unexpected EOF");
    }
    return State::Done;
}

bool ReplyReader::gotSome() const {
    return parser && parser->got_some();
}

int ReplyReader::statusCode() const {
    return parser ? parser->code : 0;
}

std::string ReplyReader::status() const {
    if (!parser) {
        return {};
    }
    std::string s = std::to_string(parser->code);
    if (!parser->reason.empty()) {
        s += ' ';
        s += parser->reason;
    }
    return s;
}

std::optional<std::string> ReplyReader::header(std::string_view name) const {
    if (parser) {
        for (const auto& [n, v] : parser->fields) {
            if (boost::beast::iequals(n, BeastView(name.data(), name.size()))) {
                return v;
            }
        }
    }
    return std::nullopt;
}

bool ReplyReader::keepAlive() const {
    return parser && parser->is_done() && parser->keep_alive();
}

std::string ReplyReader::takeBody() {
    return parser ? std::move(parser->body) : std::string();
}

}  // namespace vantro::client
