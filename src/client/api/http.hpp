// The HTTP client under the transport, in the configuration a Go program gets by default:
// certificates verified against the settings' trust (the system's store, or the file and
// directories that SSL_CERT_FILE and SSL_CERT_DIR name in its place), proxies of the settings,
// redirects followed, and one connection kept alive for the whole process, used again by any
// client whose request goes to the same origin.
//
// It bounds what a server can make it hold: a reply's head (1 MiB), its body (kMaxReplyBody),
// the informational replies before it (5) and the redirects of one request (10); and it bounds
// every wait by the settings' deadlines: resolving and connecting to each address, the TLS
// handshake, and the time without a byte while a request is written or its reply read.
#pragma once

#include <memory>
#include <string>

#include "client/api/http_message.hpp"
#include "client/api/settings.hpp"
#include "common/error.hpp"

namespace vantro::client {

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

// One reply read from a connected socket (which it closes) the way a request's reply is read;
// `headOnly` for the reply to a CONNECT. For the fuzz target and the tests of reading alone.
Expected<HttpReply> readReplyFrom(int fd, bool headOnly, Milliseconds idle);

}  // namespace vantro::client
