// The messages of the HTTP client: a request as the transport hands it over and a reply as
// it is read, for the client and for the steps under it that write and read them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/url.hpp>

namespace vantro::client {

struct HttpHeader {
    std::string name;
    std::string value;
    bool secret = false;  // never sent to another origin than the request's own
};

struct HttpRequest {
    std::string method;
    boost::urls::url url;  // parsed once, by the transport
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;  // absent: no body; present and empty: zero-length body
};

// One reply, read whole.
struct HttpReply {
    int statusCode = 0;
    std::string status;  // the status line's code and reason as received, e.g. "404 Not Found"
    std::string body;
    std::optional<std::string> retryAfter;  // the Retry-After header, when the reply had one
};

// Largest reply body that is read; a longer one is a read error.
inline constexpr std::size_t kMaxReplyBody = std::size_t{1} << 30;

}  // namespace vantro::client
