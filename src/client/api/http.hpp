// The HTTP client under the transport, in the configuration a Go program gets by default:
// certificates verified (system store, plus the trust files of the settings), proxies of the
// settings, redirects followed, and one connection kept alive for the whole process, used again
// by any client whose request goes to the same origin. Every wait is bounded by the settings'
// deadlines.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/url/url.hpp>

#include "client/api/settings.hpp"
#include "common/error.hpp"

namespace vantro::client {

struct HttpHeader {
    std::string name;
    std::string value;
    bool secret = false;  // never sent to another origin than the request's own
};

struct HttpRequest {
    std::string method;
    boost::urls::url url;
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

// A request that failed before any byte of its reply arrived, and not for a deadline: a
// method that changes nothing may be sent again.
struct NoReply final : ErrorDetail {
    std::string text;
    explicit NoReply(std::string text) : text(std::move(text)) {}
    std::string Error() const override { return text; }
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // A transport, TLS or redirect failure is an error in Go's form: the method, the quoted URL
    // and the cause ("Get \"https://...\": tls: failed to verify certificate: x509: ...").
    virtual Expected<HttpReply> Send(const HttpRequest& request) const = 0;
};

// A client with these settings over the process's one kept-alive connection (thread-safe).
std::shared_ptr<const HttpClient> NewHttpClient(TransportSettings settings);

// Sets OpenSSL up the way the program uses it (no configuration file, no clean-up at exit, error
// texts loaded only when needed); called before the first use of OpenSSL, from any thread.
void initOpenSsl();

// Largest reply body that is read; a longer one is a read error.
inline constexpr std::size_t kMaxReplyBody = std::size_t{1} << 30;

// One reply read from a connected socket (which it closes) the way a request's reply is read;
// `headOnly` for the reply to a CONNECT. For the fuzz target and the tests of reading alone.
Expected<HttpReply> readReplyFrom(int fd, bool headOnly, Milliseconds idle);

}  // namespace vantro::client
