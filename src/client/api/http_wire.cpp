// Proxy choice, request messages and reply texts, apart from any socket so that they can be
// tested and fuzzed on bytes alone.
#include "client/api/http_wire.hpp"

#include <openssl/evp.h>

#include <algorithm>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

namespace vantro::client {
namespace {

namespace http = boost::beast::http;
namespace net = boost::asio;
using boost::system::error_code;

// Folds only A to Z, by adding 32 ('A' 65 becomes 'a' 97), so the result does not depend on the
// locale and bytes outside ASCII pass unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });
    return out;
}

// The result is a view into the caller's text, which must outlive it; text of blanks alone comes
// back empty.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

std::optional<net::ip::address> ipOf(std::string_view text) {
    error_code ec;
    // The overload with an error code makes a host name an ordinary "no address" instead of an
    // exception. Brackets are not accepted here, so an IPv6 host must come without them.
    const auto address = net::ip::make_address(std::string(text), ec);
    return ec ? std::nullopt : std::optional(address);
}

bool isLoopback(std::string_view host) {
    const auto ip = ipOf(host);
    return lower(host) == "localhost" || (ip && ip->is_loopback());
}

// A NO_PROXY entry "net/bits" against the host's address.
bool cidrMatches(std::string_view entry, const std::optional<net::ip::address>& host) {
    error_code ec;
    if (host && host->is_v4()) {
        const auto net = net::ip::make_network_v4(std::string(entry), ec);
        return !ec && net.canonical() ==
                          net::ip::network_v4(host->to_v4(), net.prefix_length()).canonical();
    }
    if (host && host->is_v6()) {
        const auto net = net::ip::make_network_v6(std::string(entry), ec);
        return !ec && net.canonical() ==
                          net::ip::network_v6(host->to_v6(), net.prefix_length()).canonical();
    }
    return false;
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
        // Go reads "[::1]" without a port as a name, which no host matches.
        if (entry.size() <= close + 1 || entry[close + 1] != ':') {
            return false;
        }
        // For "[::1]:80" the bracket closes at index 4, so the host is the 3 characters from index
        // 1, "::1", and the port starts at index 6.
        entryHost = entry.substr(1, close - 1);
        entryPort = entry.substr(close + 2);
    } else if (const std::size_t colon = entry.rfind(':');
               colon != std::string_view::npos && entry.find(':') == colon) {
        // Reached only with exactly one colon. A bare IPv6 address such as "::1" has more, so it
        // stays whole as the host with no port.
        entryHost = entry.substr(0, colon);
        entryPort = entry.substr(colon + 1);
    }
    // Callers look at the host's first character without a check of their own, so an empty host,
    // as in ":80", has to be refused here.
    return !entryHost.empty();
}

// One NO_PROXY entry against host:port (host already lower case).
bool entryMatches(std::string_view entry, std::string_view host,
                  const std::optional<net::ip::address>& hostIp, std::string_view port) {
    if (entry.find('/') != std::string_view::npos) {
        return cidrMatches(entry, hostIp);
    }
    std::string_view entryHost;
    std::string_view entryPort;
    if (!splitEntry(entry, entryHost, entryPort)) {
        return false;
    }
    // An entry without a port covers every port; otherwise the ports are compared as text.
    const bool portOk = entryPort.empty() || entryPort == port;
    if (const auto ip = ipOf(entryHost)) {
        // Addresses are compared by value, so "0:0:0:0:0:0:0:1" matches host "::1". A host that is
        // a name has no address and never equals one.
        return portOk && hostIp == ip;
    }
    if (entryHost.starts_with("*.")) {
        // Dropping just the star turns "*.example.com" into ".example.com", which the next test
        // treats as subdomains only.
        entryHost.remove_prefix(1);
    }
    if (entryHost.front() == '.') {
        return portOk && host.ends_with(entryHost);  // subdomains only
    }
    // The character before the suffix must be a dot: "example.com" matches itself and
    // "a.example.com", but not "badexample.com".
    return portOk &&
           (host == entryHost || (host.size() > entryHost.size() && host.ends_with(entryHost) &&
                                  host[host.size() - entryHost.size() - 1] == '.'));
}

// "Basic " and the Base64 of the proxy URL's user and password.
std::string basicAuth(const std::string& userinfo) {
    // Basic credentials need the colon even when there is no password.
    const std::string plain = userinfo.find(':') == std::string::npos ? userinfo + ":" : userinfo;
    // Base64 takes 4 characters for each started group of 3 bytes, and EVP_EncodeBlock also writes
    // a closing NUL: the 5 bytes of "user:" need 8 + 1. The resize below drops that NUL, since the
    // returned length leaves it out.
    std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(plain.data()),
                                  static_cast<int>(plain.size()));
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return "Basic " + out;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool bypassesProxy(std::string_view noProxy, std::string_view host, std::string_view port) {
    const std::string h = lower(host);
    const auto hostIp = ipOf(h);
    while (!noProxy.empty()) {
        const std::size_t comma = noProxy.find(',');
        const std::string entry = lower(trim(noProxy.substr(0, comma)));
        // Moves past the comma, or empties the list after the last entry, which ends the loop.
        noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
        if (entry == "*") {
            return true;
        }
        // Empty entries, as in "a,,b", are skipped and match nothing.
        if (!entry.empty() && entryMatches(entry, h, hostIp, port)) {
            return true;
        }
    }
    return false;
}

Expected<std::string> proxyFor(const ProxySettings& settings, const RequestUrl& url) {
    const std::string& proxy = url.scheme == "https" ? settings.https : settings.http;
    // These tests come before the proxy is parsed, so a malformed proxy setting fails only the
    // requests that would use it.
    if (proxy.empty() || isLoopback(url.host) ||
        bypassesProxy(settings.noProxy, url.host, url.port)) {
        return std::string();
    }
    // As Go reads it: text without a scheme and a host is a host (and port) of an http proxy.
    auto parsed = parseUrl(proxy);
    std::string chosen = proxy;
    if (!parsed || parsed->scheme().empty() || !parsed->has_authority()) {
        chosen = "http://" + proxy;
        parsed = parseUrl(chosen);
    }
    if (!parsed) {
        // Quotes the setting as it was written, without the added scheme, and keeps the password
        // out of the error text.
        return fail("invalid proxy address " + quote(withoutPassword(proxy)) + ": " +
                    parsed.error().text());
    }
    if (parsed->scheme() != "http") {
        return fail("proxyconnect tcp: unsupported proxy scheme " +
                    quote(std::string(parsed->scheme())) + " (only http:// proxies are supported)");
    }
    return chosen;
}

std::string basicAuthorization(const RequestUrl& url) {
    // Decided by the flag, not by the text: user information that is present but empty is still
    // sent, as the encoding of ":", "Basic Og==".
    return url.hasUserinfo ? basicAuth(url.userinfo) : std::string();
}

RequestMessage requestMessage(std::string_view method, std::string_view target,
                              std::string_view authority, const std::vector<HttpHeader>& headers,
                              std::string_view authorization, std::optional<std::string_view> body,
                              std::string_view proxyAuthorization) {
    RequestMessage m;
    m.method_string(method);
    m.target(target);
    m.version(11);
    m.set(http::field::host, authority);
    for (const HttpHeader& h : headers) {
        // insert keeps repeated names as separate header lines, where set would replace the
        // earlier one.
        m.insert(h.name, h.value);
    }
    if (!authorization.empty()) {
        // Set after the caller's headers, so it replaces any Authorization among them.
        m.set(http::field::authorization, authorization);
    }
    if (body) {
        // A present but empty body still sends "Content-Length: 0"; an absent one sends no length.
        m.content_length(body->size());
        // The message only points at the body's bytes, so the caller must keep them alive until it
        // has been written.
        m.body() = boost::span<const char>(body->data(), body->size());
    }
    if (!proxyAuthorization.empty()) {
        m.set(http::field::proxy_authorization, proxyAuthorization);
    }
    return m;
}

void mendStatusLine(std::string& buffer) {
    // In "HTTP/1.1 200\r\n" the code fills indexes 9 to 11 and the line ends at 12, 14 bytes in
    // all. With a reason, or just the space, index 12 is not a carriage return and the buffer
    // stays as it is.
    if (buffer.size() >= 14 && buffer.starts_with("HTTP/") && isDigit(buffer[9]) &&
        isDigit(buffer[10]) && isDigit(buffer[11]) && buffer.compare(12, 2, "\r\n") == 0) {
        buffer.insert(12, " ");
    }
}

std::string replyFailure(const boost::beast::error_code& ec) {
    if (ec == http::error::body_limit) {
        return "reply body larger than " + std::to_string(kMaxReplyBody) + " bytes";
    }
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) {
        // The figure is the constant, not something carried by the error, so the limit given to
        // the parser must stay the same.
        return "net/http: server response headers exceeded " + std::to_string(kMaxReplyHead) +
               " bytes; aborted";
    }
    // Here the connection ended before any byte of a message; partial_message below means it ended
    // inside one.
    if (ec == http::error::end_of_stream) {
        return "EOF";
    }
    if (ec == http::error::partial_message) {
        return "unexpected EOF";
    }
    return "malformed HTTP response: " + ec.message();
}

std::string statusText(int code, std::string_view reason) {
    std::string s = std::to_string(code);
    if (!reason.empty()) {
        s += ' ';
        s += reason;
    }
    return s;
}

}  // namespace vantro::client
