// A small threaded HTTP/1.1 server over a loopback socket, with OpenSSL for the HTTPS case.
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace vantro::test {
namespace {

// Serves scripted HTTP replies to real clients from background threads and keeps what they sent.
// The constructor binds a loopback port, makes certificates if TLS is on and starts the accept
// thread, which gives each connection a worker thread. A worker reads a request into a buffer,
// parses it, picks a reply, records the request and writes the reply, then goes on with the same
// connection until one side ends it. One mutex guards the reply queue, the handler, the records
// and the open descriptors. The destructor shuts the sockets down to wake blocked threads, then
// joins them.
constexpr std::size_t kMaxHead = 64 * 1024;
// A request that declares a longer body is dropped without a reply or a record. The head limit is
// tested before each read, so a buffer may pass it by up to one chunk.
constexpr std::size_t kMaxBody = 256 * 1024 * 1024;

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters: std::tolower is undefined for a negative char, which a header
               // byte above 127 can be.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

[[noreturn]] void fatal(const std::string& what) {
    throw std::runtime_error("test server: " + what);
}

// ---- a CA and a server certificate, made fresh for each HTTPS server ----

struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

// The context gives OpenSSL both certificates, because some values are computed: "hash" reads the
// subject's public key and "keyid" the issuer's key identifier. The public key must therefore be
// set on the certificate before this runs.
void addExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) {
        fatal("certificate extension");
    }
    // The certificate takes a copy, so the extension is still ours to free.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate self-signed: it names itself as issuer and signs with its
// own key. The caller keeps ownership of the keys and the issuer.
Cert makeCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial,
              bool ca, const std::string& names = {}) {
    Cert cert(X509_new());
    // Version numbers count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Starting an hour in the past leaves room for a client clock that runs slightly behind.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (ca) {
        addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        if (!names.empty()) {
            addExt(cert.get(), signer, NID_subject_alt_name, names.c_str());
        }
        // Copied from the signer's subject key identifier, which is why the CA branch adds one.
        addExt(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    // X509_sign returns the signature's size, or 0 on failure.
    if (X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) == 0) {
        fatal("signing a certificate");
    }
    return cert;
}

// ---- one connection's byte stream, plain or TLS ----

class Stream {
  public:
    // Borrows both handles: serve() frees the session and closes the descriptor. A null session
    // means plain TCP.
    Stream(int fd, SSL* ssl) : socketFd(fd), session(ssl) {}
    // Bytes read, 0 at the end of the stream or on an error.
    std::size_t read(char* buf, std::size_t n) {
        if (session != nullptr) {
            const int r = SSL_read(session, buf, static_cast<int>(n));
            return r > 0 ? static_cast<std::size_t>(r) : 0;
        }
        for (;;) {
            const ssize_t r = ::recv(socketFd, buf, n, 0);
            if (r < 0 && errno == EINTR) {
                continue;
            }
            return r > 0 ? static_cast<std::size_t>(r) : 0;
        }
    }
    // Loops because one call may take just part of the data. False means the peer can no longer be
    // written to, and some of the data may already have gone out.
    bool writeAll(std::string_view data) {
        while (!data.empty()) {
            std::size_t done = 0;
            if (session != nullptr) {
                const int r = SSL_write(session, data.data(), static_cast<int>(data.size()));
                if (r <= 0) {
                    return false;
                }
                done = static_cast<std::size_t>(r);
            } else {
                // MSG_NOSIGNAL turns a hung-up peer into an error return instead of SIGPIPE.
                const ssize_t r = ::send(socketFd, data.data(), data.size(), MSG_NOSIGNAL);
                if (r < 0 && errno == EINTR) {
                    continue;
                }
                if (r <= 0) {
                    return false;
                }
                done = static_cast<std::size_t>(r);
            }
            data.remove_prefix(done);
        }
        return true;
    }

  private:
    int socketFd;
    SSL* session;
};

// Expects a head that still has the line break of its last line, so the first search finds one.
// For "GET /a HTTP/1.1" the spaces are at 3 and 6 and the target is the 2 characters from 4, "/a".
// False means that the request line has fewer than two spaces or a header line has no colon.
bool parseHead(std::string_view head, RecordedRequest& r) {
    const std::size_t lineEnd = head.find("\r\n");
    r.requestLine = std::string(head.substr(0, lineEnd));
    const std::size_t s1 = r.requestLine.find(' ');
    // Searching from the end keeps a target that itself contains spaces in one piece, so a test
    // can see it.
    const std::size_t s2 = r.requestLine.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) {
        return false;
    }
    r.method = r.requestLine.substr(0, s1);
    r.target = r.requestLine.substr(s1 + 1, s2 - s1 - 1);
    std::size_t at = lineEnd + 2;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos) {
            end = head.size();
        }
        const std::string_view line = head.substr(at, end - at);
        at = end + 2;
        if (line.empty()) {
            break;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            return false;
        }
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
            value.remove_prefix(1);
        }
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        r.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return true;
}

// A scripted Content-Length wins over the computed one, so a test can announce a length that
// differs from the body.
std::string render(const Reply& reply) {
    if (reply.raw) {
        return *reply.raw;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status);
    if (!reply.reason.empty()) {
        out += ' ';
        out += reply.reason;
    }
    out += "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : reply.headers) {
        hasLength = hasLength || iequals(name, "Content-Length");
        out += name + ": " + value + "\r\n";
    }
    if (!hasLength) {
        out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    }
    if (reply.close) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    out += reply.body;
    return out;
}

// Relays a client connection to 127.0.0.1:port (what a proxy does after CONNECT), starting
// with the bytes that already arrived.
void relay(int client, const std::string& early, int port) {
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        (!early.empty() && ::send(upstream, early.data(), early.size(), MSG_NOSIGNAL) < 0)) {
        if (upstream >= 0) {
            ::close(upstream);
        }
        return;
    }
    char chunk[16 * 1024];
    for (;;) {
        // With no timeout, this sleeps until either side has data or hangs up. The destructor's
        // shutdown of the client socket also wakes it.
        pollfd fds[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        bool open = true;
        for (int i = 0; i < 2 && open; ++i) {
            // A hang-up or error also sets revents, so the recv below sees the end of the stream
            // and stops the relay.
            if (fds[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
            // Index 1 - i is the other side. A short or failed send ends the relay too, since the
            // bytes left over would be lost.
            open = n > 0 &&
                   ::send(fds[1 - i].fd, chunk, static_cast<std::size_t>(n), MSG_NOSIGNAL) == n;
        }
        if (!open) {
            break;
        }
    }
    ::close(upstream);
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) {
            return v;
        }
    }
    return std::nullopt;
}

// The other members keep their defaults and are not rendered, but close still decides whether the
// connection ends.
Reply Reply::bytes(std::string raw, bool close) {
    Reply r;
    r.raw = std::move(raw);
    r.close = close;
    return r;
}

Reply Reply::json(int status, std::string reason, std::string body) {
    Reply r;
    r.status = status;
    r.reason = std::move(reason);
    r.headers.emplace_back("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
}

// Its presence is what marks the server as HTTPS. It is destroyed after the destructor's body,
// when the workers that use the context have been joined.
struct HttpTestServer::TlsState {
    SSL_CTX* ctx = nullptr;
    ~TlsState() { SSL_CTX_free(ctx); }
};

HttpTestServer::HttpTestServer(Tls tls, const std::string& certificateNames) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test program
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) {
        fatal("socket");
    }
    const int one = 1;
    ::setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays zero, so the system picks a free one and servers can run side by side.
    // getsockname below reads back which.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd, 128) != 0) {
        fatal("bind/listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    boundPort = ntohs(addr.sin_port);

    if (tls == Tls::On) {
        Key caKey(EVP_EC_gen("P-256"));
        Key serverKey(EVP_EC_gen("P-256"));
        if (!caKey || !serverKey) {
            fatal("key generation");
        }
        Cert ca = makeCert(caKey.get(), "vantro test CA", nullptr, nullptr, 1, true);
        Cert server = makeCert(serverKey.get(), "localhost", ca.get(), caKey.get(), 2, false,
                               certificateNames);
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/vantro-test-ca-XXXXXX";
        if (::mkdtemp(tmpl) == nullptr) {
            fatal("mkdtemp");
        }
        tempDir = tmpl;
        caPath = tempDir + "/ca.pem";
        FILE* f = std::fopen(caPath.c_str(), "w");
        if (f == nullptr || PEM_write_X509(f, ca.get()) == 0) {
            fatal("writing the CA file");
        }
        // Closing flushes the PEM text, so the file is complete before a client is given its path.
        std::fclose(f);
        tlsState = std::make_unique<TlsState>();
        tlsState->ctx = SSL_CTX_new(TLS_server_method());
        // The context takes its own references to the certificate and key, so the local handles
        // may go at the end of this block.
        if (tlsState->ctx == nullptr || SSL_CTX_use_certificate(tlsState->ctx, server.get()) != 1 ||
            SSL_CTX_use_PrivateKey(tlsState->ctx, serverKey.get()) != 1) {
            fatal("TLS context");
        }
    }
    // Started last: the threads read tlsState without the lock, so it must be final by now. The
    // socket already listens, so a client may connect as soon as the constructor returns.
    acceptor = std::thread([this] { acceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
    {
        // The lock is released before the joins, because each worker needs it to remove its
        // descriptor on the way out.
        std::lock_guard<std::mutex> lock(mu);
        stopping = true;
        for (int fd : openFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    ::shutdown(listenFd, SHUT_RDWR);
    // The acceptor goes first: once it has ended, no worker can be added while the loop below
    // walks the list.
    acceptor.join();
    for (auto& w : workers) {
        w.join();
    }
    ::close(listenFd);
    if (!tempDir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(tempDir, ec);
    }
}

std::string HttpTestServer::url() const {
    // HTTPS uses the name rather than the address, as localhost is the certificate's common name
    // even when it has no subjectAltName.
    return (tlsState ? "https://localhost:" : "http://127.0.0.1:") + std::to_string(boundPort);
}

// The queue is shared by all connections: with several open, the next reply goes to whichever
// request is complete first.
void HttpTestServer::enqueue(Reply reply) {
    std::lock_guard<std::mutex> lock(mu);
    replies.push_back(std::move(reply));
}

void HttpTestServer::setHandler(std::function<Reply(const RecordedRequest&)> handler) {
    std::lock_guard<std::mutex> lock(mu);
    fallback = std::move(handler);
}

std::vector<RecordedRequest> HttpTestServer::requests() const {
    std::lock_guard<std::mutex> lock(mu);
    return recorded;
}

// Counted at accept, before any TLS handshake, so a client that rejects the certificate still
// counts.
std::size_t HttpTestServer::connectionsAccepted() const {
    std::lock_guard<std::mutex> lock(mu);
    return accepted;
}

// Returns false if fewer than n requests were recorded after 30 seconds.
bool HttpTestServer::waitForRequests(std::size_t n) const {
    std::unique_lock<std::mutex> lock(mu);
    return answered.wait_for(lock, std::chrono::seconds(30), [&] { return recorded.size() >= n; });
}

void HttpTestServer::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            return;  // the listener was shut down
        }
        std::lock_guard<std::mutex> lock(mu);
        // A connection accepted after the destructor has walked openFds would miss its shutdown
        // and leave a worker blocked, so it is closed here instead.
        if (stopping) {
            ::close(fd);
            return;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        openFds.push_back(fd);
        // Numbered from 1 and passed by value, so later connections do not change the number this
        // worker records.
        const std::size_t connection = ++accepted;
        workers.emplace_back([this, fd, connection] { serve(fd, connection); });
    }
}

// The handler is copied and called without the lock, so it may call requests() or enqueue()
// without deadlock. It runs before its own request is recorded.
Reply HttpTestServer::replyFor(const RecordedRequest& request) {
    std::function<Reply(const RecordedRequest&)> handler;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!replies.empty()) {
            Reply r = std::move(replies.front());
            replies.pop_front();
            return r;
        }
        handler = fallback;
    }
    if (handler) {
        return handler(request);
    }
    return Reply::json(200, "OK", "{}");
}

void HttpTestServer::serve(int fd, std::size_t connection) {
    SSL* ssl = nullptr;
    if (tlsState) {
        ssl = SSL_new(tlsState->ctx);
        SSL_set_fd(ssl, fd);
        // Fails, for example, when the client does not trust the CA. Nothing is recorded then.
        if (SSL_accept(ssl) != 1) {
            ERR_clear_error();
            SSL_free(ssl);
            ssl = nullptr;
            std::lock_guard<std::mutex> lock(mu);
            // Removed and closed under one lock, so the destructor cannot shut down a number that
            // the system has already given to another socket.
            std::erase(openFds, fd);
            ::close(fd);
            return;
        }
    }
    Stream stream(fd, ssl);
    bool closeNotify = true;
    // Outlives a single request: bytes that arrive beyond one request stay here and start the
    // next.
    std::string buffer;
    char chunk[64 * 1024];
    // Reads more into buffer; false when the peer is gone.
    auto more = [&] {
        const std::size_t n = stream.read(chunk, sizeof chunk);
        buffer.append(chunk, n);
        return n != 0;
    };
    for (;;) {
        std::size_t headEnd;
        bool open = true;
        while (open && (headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            open = buffer.size() <= kMaxHead && more();
        }
        if (!open) {
            break;
        }
        RecordedRequest request;
        request.connection = connection;
        // The two extra bytes keep the line break that ends the last header line.
        if (!parseHead(std::string_view(buffer).substr(0, headEnd + 2), request)) {
            break;
        }
        std::size_t bodyLength = 0;
        if (auto cl = request.header("Content-Length")) {
            bodyLength = std::strtoull(cl->c_str(), nullptr, 10);
        }
        if (bodyLength > kMaxBody) {
            break;
        }
        // A client that sends this holds its body back until told to go on, so the answer must
        // precede the body read.
        if (auto expect = request.header("Expect"); expect && iequals(*expect, "100-continue")) {
            stream.writeAll("HTTP/1.1 100 Continue\r\n\r\n");
        }
        // With the blank line found at 40 and a Content-Length of 5, the request is 40 + 4 + 5 =
        // 49 bytes. Anything after that belongs to the next one.
        const std::size_t total = headEnd + 4 + bodyLength;
        while (open && buffer.size() < total) {
            open = more();
        }
        if (!open) {
            break;
        }
        request.received = std::chrono::steady_clock::now();
        request.raw = buffer.substr(0, total);
        request.body = buffer.substr(headEnd + 4, bodyLength);
        buffer.erase(0, total);

        const Reply reply = replyFor(request);
        {
            // Recorded before the reply goes out, so that a client holding the reply finds it.
            std::lock_guard<std::mutex> lock(mu);
            recorded.push_back(std::move(request));
        }
        answered.notify_all();
        const bool written = stream.writeAll(render(reply));
        // The buffer may already hold bytes sent right after the CONNECT, so they go to the
        // upstream first. Over TLS tunnelTo has no effect.
        if (written && reply.tunnelTo != 0 && ssl == nullptr) {
            relay(fd, buffer, reply.tunnelTo);
            break;
        }
        if (!written || reply.close) {
            closeNotify = !reply.withoutCloseNotify;
            break;
        }
    }
    if (ssl != nullptr) {
        if (closeNotify) {
            SSL_shutdown(ssl);
        }
        // SSL_set_fd leaves the descriptor with the caller, so freeing the session does not close
        // it.
        SSL_free(ssl);
    }
    std::lock_guard<std::mutex> lock(mu);
    std::erase(openFds, fd);
    ::close(fd);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : variable(std::move(name)) {
    // Copied at once, because the pointer from getenv may not survive the change below. An unset
    // variable leaves saved empty, which differs from one set to an empty string.
    if (const char* old = std::getenv(variable.c_str())) {
        saved = old;
    }
    if (value) {
        ::setenv(variable.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(variable.c_str());
    }
}

// Scopes for the same variable must end in reverse order, or an older value is restored too early.
ScopedEnv::~ScopedEnv() {
    if (saved) {
        ::setenv(variable.c_str(), saved->c_str(), 1);
    } else {
        ::unsetenv(variable.c_str());
    }
}

}  // namespace vantro::test
