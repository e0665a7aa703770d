// The HTTP client under the transport, in the configuration a Go program gets by default:
// certificates verified (system store, plus SSL_CERT_FILE / SSL_CERT_DIR), proxies from the
// environment, redirects followed, and one connection kept alive for the whole process, used
// again by any client whose request goes to the same origin.
//
// It bounds what a server can make it hold: a reply's head (1 MiB), its body (kMaxReplyBody) and
// the redirects of one request (10). It does not bound time: as in Go's default client there is
// no connect, handshake, read or overall time-out. Connecting waits as long as the system's own
// connect does; a server that goes away mid-reply holds the call until TCP keep-alive finds the
// connection dead (after two hours and more, by the system's defaults), and one that stays up
// and silent holds it for good.
#pragma once

#include <memory>

#include "client/api/http_message.hpp"
#include "common/error.hpp"

namespace vantro::client {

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

}  // namespace vantro::client
