// The parts of an HTTP/1.1 exchange that do not touch a socket: choosing a proxy as Go's
// net/http does, the request message, and what is made of a reply's first line and of a failed
// read, so that they can be tested and fuzzed on bytes alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/span_body.hpp>

#include "client/api/http_message.hpp"
#include "client/api/settings.hpp"
#include "client/api/url.hpp"

namespace vantro::client {

// The proxy URL for a request to `url` (empty: go direct). Loopback hosts and the hosts that
// NO_PROXY names are reached directly. A proxy written without a scheme is an http one; any
// scheme but http is refused.
Expected<std::string> proxyFor(const ProxySettings& proxy, const RequestUrl& url);

// Whether NO_PROXY's list (names, domains with or without a leading "." or "*.", IP addresses,
// CIDR blocks, each optionally with ":port", or "*") sends host:port direct. `host` is
// compared without regard to case.
bool bypassesProxy(std::string_view noProxy, std::string_view host, std::string_view port);

// "Basic " and the Base64 of the URL's user and password (the Authorization or
// Proxy-Authorization value), or empty when the URL has no user.
std::string basicAuthorization(const RequestUrl& url);

using RequestMessage = boost::beast::http::request<boost::beast::http::span_body<const char>>;

// A request: the request line, Host, the given headers, Authorization when `authorization` is
// not empty, for a present body its Content-Length, and Proxy-Authorization when given; `target`
// is the path form, or the absolute form through an http proxy.
RequestMessage requestMessage(std::string_view method, std::string_view target,
                              std::string_view authority, const std::vector<HttpHeader>& headers,
                              std::string_view authorization, std::optional<std::string_view> body,
                              std::string_view proxyAuthorization);

// Largest reply head that is read.
inline constexpr std::size_t kMaxReplyHead = std::size_t{1} << 20;
// Informational replies taken before the reply itself.
inline constexpr int kMaxInformational = 5;

// `buffer` starts with a reply's first line, whole: a status line without a reason phrase
// ("HTTP/1.1 200"), which Go accepts, gets the space that the parser insists on.
void mendStatusLine(std::string& buffer);

// The text of a reply that could not be read, in the words of Go's client where it has them.
std::string replyFailure(const boost::beast::error_code& ec);

// "200 OK", or "204" for a status line without a reason.
std::string statusText(int code, std::string_view reason);

}  // namespace vantro::client
