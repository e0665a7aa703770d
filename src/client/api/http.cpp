// libcurl behind HttpClient. Redirects are followed here rather than by libcurl so that the API
// key header is never forwarded to another origin and https never falls back to http.
#include "client/api/http.hpp"

#include <curl/curl.h>
#include <dirent.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "client/api/url.hpp"

namespace vantro::client {
namespace {

constexpr int kMaxRedirects = 10;

// ---- one connection pool for the whole process ----

class SharedPool {
  public:
    SharedPool() {
        // A peer that closes a TLS connection must not kill the process when OpenSSL writes to
        // it (Go's runtime ignores SIGPIPE on sockets the same way).
        struct sigaction old {};
        if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) {
            signal(SIGPIPE, SIG_IGN);
        }
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedPool::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedPool::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    CURLSH* handle() const { return share_; }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedPool*>(self)->mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedPool*>(self)->mutexes_[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) {
        const auto i = static_cast<std::size_t>(data);
        return i < CURL_LOCK_DATA_LAST ? i : 0;
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

// Lives for the whole process: easy handles of any thread may use it until exit.
SharedPool& pool() {
    static SharedPool* p = new SharedPool();
    return *p;
}

// ---- trust: the system store plus what SSL_CERT_FILE and SSL_CERT_DIR name ----

// A file is read once however many names lead to it: in a directory such as /etc/ssl/certs
// every certificate has two names, and the bundle beside them holds all of them again. Parsing a
// certificate costs OpenSSL 3 a few hundred microseconds, so reading that directory eagerly
// would cost each driver process far more CPU than its TLS handshake.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> regularFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return FileId{st.st_dev, st.st_ino};
}

// OpenSSL's name for a certificate in a hashed directory: eight hex digits of the subject's
// hash, a full stop and a sequence number.
bool isHashedName(std::string_view name) {
    if (name.size() < 10 || name[8] != '.') {
        return false;
    }
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return std::all_of(name.begin(), name.begin() + 8, hex) &&
           std::all_of(name.begin() + 9, name.end(), digit);
}

// The bundle that libcurl itself loads as the system store.
std::optional<FileId> systemBundle() {
    static const std::optional<FileId> id = []() -> std::optional<FileId> {
        CURL* c = curl_easy_init();
        if (c == nullptr) {
            return std::nullopt;
        }
        char* path = nullptr;
        std::optional<FileId> found;
        if (curl_easy_getinfo(c, CURLINFO_CAINFO, &path) == CURLE_OK && path != nullptr) {
            found = regularFile(path);
        }
        curl_easy_cleanup(c);
        return found;
    }();
    return id;
}

class TrustLoader {
  public:
    explicit TrustLoader(X509_STORE* store) : store_(store) {
        if (const auto bundle = systemBundle()) {
            seen_.push_back(*bundle);
        }
    }

    void file(const std::string& path) {
        const auto id = regularFile(path);
        if (!id || seen(*id)) {
            return;
        }
        seen_.push_back(*id);
        X509_STORE_load_file(store_, path.c_str());
        ERR_clear_error();  // a file that holds no certificate is skipped, as Go skips it
    }

    // Every certificate file of the directory is trusted. Those under hashed names are found
    // by OpenSSL when a chain asks for their subject; only the others are read now.
    void directory(const std::string& dir) {
        DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
        if (d == nullptr) {
            return;
        }
        std::vector<std::string> others;
        bool hashed = false;
        while (dirent* e = readdir(d)) {
            const std::string path = dir + "/" + e->d_name;
            if (!isHashedName(e->d_name)) {
                others.push_back(path);
            } else if (const auto id = regularFile(path)) {
                hashed = true;
                seen_.push_back(*id);
            }
        }
        closedir(d);
        if (hashed) {
            if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store_, X509_LOOKUP_hash_dir())) {
                X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM);
            }
        }
        for (const std::string& path : others) {
            file(path);
        }
    }

  private:
    bool seen(const FileId& id) const {
        return std::find(seen_.begin(), seen_.end(), id) != seen_.end();
    }

    X509_STORE* store_;
    std::vector<FileId> seen_;
};

CURLcode addEnvironmentTrust(CURL*, void* sslCtx, void*) {
    TrustLoader trust(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx)));
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
        trust.file(file);
    }
    if (const char* dirs = std::getenv("SSL_CERT_DIR"); dirs != nullptr && *dirs != '\0') {
        std::string_view rest(dirs);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            trust.directory(std::string(rest.substr(0, colon)));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    return CURLE_OK;
}

// ---- proxies, as Go reads them from the environment ----

std::string envFirst(const char* upper, const char* lower) {
    for (const char* name : {upper, lower}) {
        if (const char* v = std::getenv(name); v != nullptr && *v != '\0') {
            return v;
        }
    }
    return {};
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

Origin originOf(std::string_view url) {
    Origin o;
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos) {
        return o;
    }
    for (char c : url.substr(0, colon)) {
        o.scheme += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    }
    std::string_view rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) {
        rest = rest.substr(at + 1);
    }
    std::string_view host = rest;
    std::string_view port;
    const std::size_t close = rest.rfind(']');
    const std::size_t pc = rest.rfind(':');
    if (pc != std::string_view::npos && (close == std::string_view::npos || pc > close)) {
        host = rest.substr(0, pc);
        port = rest.substr(pc + 1);
    }
    for (char c : host) {
        o.host += static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    }
    o.port = port.empty() ? (o.scheme == "https" ? "443" : "80") : std::string(port);
    return o;
}

// What the request line names: the path and query of url, or the whole URL for a plain-HTTP
// proxy; never the fragment.
std::string requestTarget(std::string_view url, bool absolute) {
    url = url.substr(0, url.find('#'));
    if (absolute) {
        return std::string(url);
    }
    const std::size_t scheme = url.find("://");
    const std::size_t path =
        scheme == std::string_view::npos ? 0 : url.find_first_of("/?", scheme + 3);
    if (path == std::string_view::npos) {
        return "/";
    }
    std::string target(url.substr(path));
    if (target[0] == '?') {
        target.insert(0, "/");
    }
    return target;
}

bool isLoopback(const std::string& host) {
    return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// ---- one exchange ----

struct Transfer {
    std::string body;
    std::string statusLine;
    bool tooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t len = size * n;
    if (t->body.size() + len > kMaxReplyBody) {
        t->tooLarge = true;
        return 0;
    }
    t->body.append(data, len);
    return len;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * n);
    if (line.substr(0, 5) == "HTTP/") {
        t->statusLine = std::string(line);  // the last one wins: 1xx replies come first
    } else if (line.size() > 15 && (line[0] == 'C' || line[0] == 'c')) {
        // A large reply announced by its length is read into one block, not grown by doubling;
        // what is reserved on the server's word stays bounded.
        constexpr std::size_t kMaxReserve = std::size_t{256} << 20;
        std::string name(line.substr(0, 15));
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (name == "content-length:") {
            const std::size_t length =
                std::strtoull(std::string(line.substr(15)).c_str(), nullptr, 10);
            t->body.reserve(std::min(length, kMaxReserve));
        }
    }
    return size * n;
}

// "404 Not Found" from "HTTP/1.1 404 Not Found\r\n", as Go takes it from the status line.
std::string statusText(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return {};
    }
    line.remove_prefix(space + 1);
    while (!line.empty() && line.front() == ' ') {
        line.remove_prefix(1);
    }
    return std::string(line);
}

std::string goMethod(const std::string& method) {
    std::string op;
    for (std::size_t i = 0; i < method.size(); ++i) {
        const char c = method[i];
        op += static_cast<char>(i == 0 ? c : ((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
    }
    return op;
}

// A method is an HTTP token: anything else would change what the request line says.
bool validMethod(std::string_view m) {
    if (m.empty()) {
        return false;
    }
    for (char c : m) {
        const auto u = static_cast<unsigned char>(c);
        const bool token = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') ||
                           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!token) {
            return false;
        }
    }
    return true;
}

// A header value that Go's client would refuse: a control character other than tab.
bool validHeaderValue(std::string_view v) {
    for (char ch : v) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    return true;
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class CurlHttpClient final : public HttpClient {
  public:
    Expected<HttpReply> Send(const HttpRequest& request) const override {
        if (!request.method.empty() && !validMethod(request.method)) {
            return fail("net/http: invalid method " + quote(request.method));
        }
        // As Go's http.NewRequest has it, no method means GET.
        const std::string firstMethod = request.method.empty() ? "GET" : request.method;
        const std::string op = goMethod(firstMethod);
        for (const HttpHeader& h : request.headers) {
            if (!validHeaderValue(h.value)) {
                // The value is left out: it may be the API key.
                return fail(op + " " + quote(withoutPassword(request.url)) +
                            ": net/http: invalid header field value for " + quote(h.name));
            }
        }
        if (const std::string scheme = originOf(request.url).scheme;
            scheme != "http" && scheme != "https") {
            // libcurl would guess "http" for a URL without a scheme and send the key in the clear.
            return fail(op + " " + quote(withoutPassword(request.url)) +
                        ": unsupported protocol scheme " + quote(scheme));
        }
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl) {
            return fail(op + " " + quote(withoutPassword(request.url)) +
                        ": cannot create an HTTP request");
        }
        const Origin first = originOf(request.url);
        std::string method = firstMethod;
        std::optional<std::string> body = request.body;
        std::string url = request.url;
        for (int hop = 0;; ++hop) {
            const Origin here = originOf(url);
            Transfer t;
            char errbuf[CURL_ERROR_SIZE] = {};
            std::unique_ptr<curl_slist, ListDeleter> headers;
            auto add = [&headers](const std::string& line) {
                headers.reset(curl_slist_append(headers.release(), line.c_str()));
            };
            for (const HttpHeader& h : request.headers) {
                if (h.secret && !(here == first)) {
                    continue;
                }
                // "Name;" is libcurl's way of sending a header with an empty value.
                add(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
            }
            add("Expect:");  // no 100-continue round trip for large bodies

            CURL* c = curl.get();
            curl_easy_reset(c);
            curl_easy_setopt(c, CURLOPT_SHARE, pool().handle());
            curl_easy_setopt(c, CURLOPT_URL, url.c_str());
            curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
            curl_easy_setopt(c, CURLOPT_CA_CACHE_TIMEOUT, 0L);
            curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &addEnvironmentTrust);
            const std::string proxy =
                isLoopback(here.host)
                    ? std::string()
                    : (here.scheme == "https" ? envFirst("HTTPS_PROXY", "https_proxy")
                                              : envFirst("HTTP_PROXY", "http_proxy"));
            curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
            // The target exactly as built (libcurl would drop a bare "?" on the way to a proxy).
            const std::string target = requestTarget(url, !proxy.empty() && here.scheme == "http");
            curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, target.c_str());
            const std::string noProxy = envFirst("NO_PROXY", "no_proxy");
            if (!noProxy.empty()) {
                curl_easy_setopt(c, CURLOPT_NOPROXY, noProxy.c_str());
            }
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
            if (body) {
                curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
                curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                                 static_cast<curl_off_t>(body->size()));
            } else {
                curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
                curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
            }
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &onBody);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
            curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &onHeader);
            curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);

            const CURLcode rc = curl_easy_perform(c);
            if (t.tooLarge) {
                return fail(op + " " + quote(withoutPassword(url)) + ": reply body larger than " +
                            std::to_string(kMaxReplyBody) + " bytes");
            }
            if (rc != CURLE_OK) {
                const std::string cause = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
                return fail(op + " " + quote(withoutPassword(url)) + ": " + cause);
            }
            long code = 0;
            curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
            char* location = nullptr;
            curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
            const bool redirect =
                (code == 301 || code == 302 || code == 303 || code == 307 || code == 308) &&
                location != nullptr && *location != '\0';
            if (!redirect) {
                HttpReply reply;
                reply.statusCode = static_cast<int>(code);
                reply.status = statusText(t.statusLine);
                reply.body = std::move(t.body);
                return reply;
            }
            const std::string next = location;
            if (hop + 1 > kMaxRedirects) {
                return fail(op + " " + quote(next) + ": stopped after 10 redirects");
            }
            if (here.scheme == "https" && originOf(next).scheme != "https") {
                return fail(op + " " + quote(next) + ": redirect from https to " +
                            originOf(next).scheme + " refused");
            }
            if (code == 301 || code == 302 || code == 303) {
                if (method != "GET" && method != "HEAD") {
                    method = "GET";
                }
                body.reset();
            }
            url = next;
        }
    }
};

}  // namespace

std::shared_ptr<const HttpClient> DefaultHttpClient() {
    static const std::shared_ptr<const HttpClient> client = [] {
        pool();
        return std::make_shared<const CurlHttpClient>();
    }();
    return client;
}

}  // namespace vantro::client
