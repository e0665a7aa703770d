// The parts of an HTTP/1.1 exchange that do not touch a socket: choosing a proxy from the
// environment as Go's net/http does, writing a request head, and reading a reply from the bytes
// of a connection (Boost.Beast's parser: length, chunked and close-delimited bodies).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api/http_message.hpp"
#include "client/api/url.hpp"

namespace vantro::client {

// The proxy settings as Go reads them: HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each upper case
// first, then lower case.
struct ProxyEnv {
    std::string http;
    std::string https;
    std::string noProxy;

    static ProxyEnv fromEnvironment();
};

// The proxy URL for a request to `url` (empty: go direct). Loopback hosts and the hosts that
// NO_PROXY names are reached directly. A proxy written without a scheme is an http one.
Expected<std::string> proxyFor(const ProxyEnv& env, const RequestUrl& url);

// Whether NO_PROXY's list (names, domains with or without a leading "." or "*.", IP addresses,
// CIDR blocks, each optionally with ":port", or "*") sends host:port direct. `host` is
// compared without regard to case.
bool bypassesProxy(std::string_view noProxy, std::string_view host, std::string_view port);

// The head of a request: the request line, Host, the given headers, Authorization when
// `authorization` is not empty and, for a present body, its Content-Length; `target` is the
// path form, or the absolute form through an http proxy.
std::string requestHead(std::string_view method, std::string_view target,
                        std::string_view authority, const std::vector<HttpHeader>& headers,
                        std::string_view authorization, std::optional<std::string_view> body,
                        std::string_view proxyAuthorization);

// "Basic " and the Base64 of the URL's user and password (the Authorization or
// Proxy-Authorization value), or empty when the URL has no user.
std::string basicAuthorization(const RequestUrl& url);

// Largest reply head that is read.
inline constexpr std::size_t kMaxReplyHead = std::size_t{1} << 20;

// Reads one reply from a byte stream. Informational (1xx) replies before it are skipped.
class ReplyReader {
  public:
    enum class State { More, Done, Failed };

    // `noBody`: the reply to a HEAD or a CONNECT, which has a head only.
    explicit ReplyReader(bool noBody);
    ~ReplyReader();
    ReplyReader(const ReplyReader&) = delete;
    ReplyReader& operator=(const ReplyReader&) = delete;

    // Takes what it can from the front of `buffer` (consumed bytes are removed; bytes after the
    // end of the reply stay).
    State feed(std::string& buffer);
    // The peer closed the stream: ends a close-delimited body, or fails.
    State end();

    bool gotSome() const;  // any byte of a reply arrived
    int statusCode() const;
    std::string status() const;  // "404 Not Found"
    std::optional<std::string> header(std::string_view name) const;
    bool keepAlive() const;
    std::string takeBody();
    const std::string& error() const { return errorText; }

  private:
    struct Impl;
    State fail(std::string text);
    void startParser();
    // Parses from buffer[at] on and moves `at` past what was used: the state the feed ends in,
    // or nullopt when there is more to parse.
    std::optional<State> parseSome(std::string& buffer, std::size_t& at);

    std::unique_ptr<Impl> parser;
    std::string errorText;
    bool noBody;
};

}  // namespace vantro::client
