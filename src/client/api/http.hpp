// The HTTP client under the transport, in the configuration a Go program gets by default:
// certificates verified (system store, plus SSL_CERT_FILE / SSL_CERT_DIR), proxies from the
// environment, redirects followed, no overall time-out, and one connection kept alive for the
// whole process, used again by any client whose request goes to the same origin.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace vantro::client {

struct HttpHeader {
    std::string name;
    std::string value;
    bool secret = false;  // never sent to another origin than the request's own
};

struct HttpRequest {
    std::string method;
    std::string url;
    std::vector<HttpHeader> headers;
    std::optional<std::string> body;  // absent: no body; present and empty: zero-length body
};

// One reply, read whole.
struct HttpReply {
    int statusCode = 0;
    std::string status;  // the status line's code and reason as received, e.g. "404 Not Found"
    std::string body;
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;
    // A transport, TLS or redirect failure is an error in Go's form: the method, the quoted URL
    // and the cause ("Get \"https://...\": tls: failed to verify certificate: x509: ...").
    virtual Expected<HttpReply> Send(const HttpRequest& request) const = 0;
};

// The process-wide default client (thread-safe; its kept-alive connection is shared).
std::shared_ptr<const HttpClient> DefaultHttpClient();

// Sets OpenSSL up the way the program uses it (no configuration file, no clean-up at exit, error
// texts loaded only when needed); called before the first use of OpenSSL, from any thread.
void initOpenSsl();

// Largest reply body that is read; a longer one is a read error.
inline constexpr std::size_t kMaxReplyBody = std::size_t{1} << 30;

}  // namespace vantro::client
