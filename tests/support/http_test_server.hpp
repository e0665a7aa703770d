// An in-process HTTP/1.1 server for tests: records every request exactly as it arrived (request
// line, headers, body), answers scripted replies and counts the TCP connections it accepted.
// With Tls::On it serves HTTPS with a certificate from a CA made for this server alone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vantro::test {

struct RecordedRequest {
    std::string raw;          // every byte of the request as received
    std::string requestLine;  // "GET /v1/tasks/t1? HTTP/1.1"
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
    std::string body;
    std::size_t connection = 0;                      // which accepted connection it came on, from 1
    std::chrono::steady_clock::time_point received;  // when its last byte arrived

    // The value of the first header of that name (compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added
    std::string body;
    bool close = false;  // close the connection after this reply
    // Written as it is instead of the reply rendered from the members above (framing and all).
    std::optional<std::string> raw = std::nullopt;
    // For a CONNECT: the reply is sent, then the connection is relayed byte for byte to this
    // port on 127.0.0.1 until either side closes.
    int tunnelTo = 0;
    // With `close` over TLS: the TCP connection ends without the TLS close_notify.
    bool withoutCloseNotify = false;

    static Reply json(int status, std::string reason, std::string body);
    static Reply bytes(std::string raw, bool close);
};

enum class Tls { Off, On };

class HttpTestServer {
  public:
    // `certificateNames`: the server certificate's subjectAltName (empty: none, the name is its
    // common name "localhost" alone).
    explicit HttpTestServer(Tls tls = Tls::Off,
                            const std::string& certificateNames = kCertificateNames);
    static constexpr const char* kCertificateNames =
        "DNS:localhost,DNS:api.vantro.test,IP:127.0.0.1";
    ~HttpTestServer();
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    // "http://127.0.0.1:PORT" or "https://localhost:PORT" (the certificate names localhost,
    // api.vantro.test and 127.0.0.1).
    std::string url() const;
    int port() const { return boundPort; }
    // PEM file of the CA that signed the server certificate (HTTPS only): what SSL_CERT_FILE
    // names for a client that is to trust this server.
    const std::string& caFile() const { return caPath; }

    // Replies are taken from the queue in order; when it is empty the handler answers, and
    // without a handler a 200 reply with an empty JSON object.
    void enqueue(Reply reply);
    void setHandler(std::function<Reply(const RecordedRequest&)> handler);

    std::vector<RecordedRequest> requests() const;
    std::size_t connectionsAccepted() const;
    // Blocks until at least n requests have arrived, or until a generous limit passes.
    bool waitForRequests(std::size_t n) const;

  private:
    struct TlsState;
    void acceptLoop();
    void serve(int fd, std::size_t connection);
    Reply replyFor(const RecordedRequest& request);

    int listenFd = -1;
    int boundPort = 0;
    std::string caPath;
    std::string tempDir;
    std::unique_ptr<TlsState> tlsState;

    mutable std::mutex mu;
    mutable std::condition_variable answered;
    std::deque<Reply> replies;
    std::function<Reply(const RecordedRequest&)> fallback;
    std::vector<RecordedRequest> recorded;
    std::size_t accepted = 0;
    std::vector<int> openFds;
    bool stopping = false;

    std::thread acceptor;
    std::vector<std::thread> workers;
};

// Sets an environment variable for one scope and restores the previous state after it.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string variable;
    std::optional<std::string> saved;
};

}  // namespace vantro::test
