// The trust search of a TLS context: the places SSL_CERT_FILE, SSL_CERT_DIR and the system
// name, searched for one subject at a time when a chain asks for its issuer.
#include "client/api/tls_trust.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api/cert_scan.hpp"

namespace vantro::client {

const SystemTrust& systemTrust() {
    static const SystemTrust places{
        {
            "/etc/ssl/certs/ca-certificates.crt",
            "/etc/pki/tls/certs/ca-bundle.crt",
            "/etc/ssl/ca-bundle.pem",
            "/etc/pki/tls/cacert.pem",
            "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
            "/etc/ssl/cert.pem",
        },
        {"/etc/ssl/certs", "/etc/pki/tls/certs"},
    };
    return places;
}

namespace {

// Decoding a certificate costs OpenSSL 3 tens of microseconds, and a system bundle holds a
// hundred and more: a process that decoded every trusted certificate would spend more on that
// than on its handshake. The search therefore goes from the cheapest places to the dearest and
// stops at the first that gives a usable issuer: hashed names (a stat or two), then the bundles,
// whose PEM blocks are scanned and whose subjects are compared as DER bytes, then the other files
// of the directories, listed only then.

// A file as it is, read whole; nothing for what is not a regular file or is larger than any
// certificate store (a device or a pipe named by mistake must not stall or swell the process).
std::optional<std::string> readFile(const std::string& path) {
    constexpr off_t kLargest = off_t{64} << 20;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> out;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kLargest) {
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = read(fd, text.data() + got, text.size() - got);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        out = std::move(text);
    }
    close(fd);
    return out;
}

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

X509Ptr decodeCertificate(const PemCertificate& pem) {
    const auto* p = reinterpret_cast<const unsigned char*>(pem.der.data());
    const long size = static_cast<long>(pem.der.size());
    return X509Ptr(pem.trusted ? d2i_X509_AUX(nullptr, &p, size) : d2i_X509(nullptr, &p, size));
}

std::string_view derOf(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    std::size_t size = 0;
    if (X509_NAME_get0_der(const_cast<X509_NAME*>(name), &der, &size) != 1) {
        return {};
    }
    return {reinterpret_cast<const char*>(der), size};
}

using Visit = std::function<bool(X509*)>;  // true: the search may stop after this place

// A file of certificates, scanned once; each certificate decoded the first time its subject is
// asked for.
class Bundle {
  public:
    explicit Bundle(std::string path) : path(std::move(path)) {}

    // Visits the certificates whose encoded subject is `subject`; true when a visit said so.
    bool visit(std::string_view subject, const Visit& fn) {
        scan();
        bool stop = false;
        for (Entry& e : entries) {
            if (std::string_view(e.pem.der).substr(e.subjectAt, e.subjectSize) != subject) {
                continue;
            }
            if (!e.decoded) {
                e.cert = decodeCertificate(e.pem);
                e.decoded = true;
            }
            if (e.cert) {
                stop = fn(e.cert.get()) || stop;
            }
        }
        return stop;
    }

    // Every certificate of the file, decoded; for a file found under a hashed name, which holds
    // one as a rule.
    bool visitAll(const X509_NAME* name, const Visit& fn) {
        scan();
        bool stop = false;
        for (Entry& e : entries) {
            if (!e.decoded) {
                e.cert = decodeCertificate(e.pem);
                e.decoded = true;
            }
            if (e.cert && X509_NAME_cmp(X509_get_subject_name(e.cert.get()), name) == 0) {
                stop = fn(e.cert.get()) || stop;
            }
        }
        return stop;
    }

  private:
    struct Entry {
        PemCertificate pem;
        std::size_t subjectAt = 0;
        std::size_t subjectSize = 0;
        bool decoded = false;
        X509Ptr cert;
    };

    void scan() {
        if (scanned) {
            return;
        }
        scanned = true;
        const std::optional<std::string> text = readFile(path);
        if (!text) {
            return;
        }
        for (PemCertificate& pem : pemCertificates(*text)) {
            const std::optional<std::string_view> subject = derSubject(pem.der);
            if (!subject) {
                continue;  // OpenSSL could not decode it either
            }
            const auto at = static_cast<std::size_t>(subject->data() - pem.der.data());
            entries.push_back(Entry{std::move(pem), at, subject->size(), false, nullptr});
        }
    }

    std::string path;
    bool scanned = false;
    std::vector<Entry> entries;
};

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

// A directory of certificates. Its hashed names are tried one by one; the rest of it is listed
// only when the hashed names and the bundles gave no issuer. A system directory with hashed
// names is the system store as OpenSSL keeps it, and its other files (the bundle, a file nobody
// linked) are left alone: the hashed names are the store.
class CertDir {
  public:
    CertDir(std::string path, bool system) : path(std::move(path)), system(system) {}

    bool visitHashed(unsigned long hash, const X509_NAME* name, const Visit& fn) {
        auto [it, fresh] = byHash.try_emplace(hash);
        if (fresh) {
            for (int k = 0;; ++k) {
                char file[32];
                std::snprintf(file, sizeof file, "/%08lx.%d", hash, k);
                std::string candidate = path + file;
                if (access(candidate.c_str(), F_OK) != 0) {
                    break;
                }
                it->second.emplace_back(std::move(candidate));
            }
        }
        bool stop = false;
        for (Bundle& b : it->second) {
            stop = b.visitAll(name, fn) || stop;
        }
        return stop;
    }

    bool visitOthers(std::string_view subject, const Visit& fn) {
        list();
        bool stop = false;
        for (Bundle& b : others) {
            stop = b.visit(subject, fn) || stop;
        }
        return stop;
    }

    // For a system directory: whether it holds hashed names (the listing stops at the first).
    bool hashed() {
        list();
        return isHashed;
    }

  private:
    void list() {
        if (listed) {
            return;
        }
        listed = true;
        DIR* d = path.empty() ? nullptr : opendir(path.c_str());
        if (d == nullptr) {
            return;
        }
        std::vector<std::string> names;
        while (const dirent* e = readdir(d)) {
            const std::string_view name = e->d_name;
            if (isHashedName(name)) {
                isHashed = true;
                if (system) {
                    names.clear();
                    break;
                }
            } else if (name != "." && name != ".." && e->d_type != DT_DIR) {
                names.emplace_back(name);
            }
        }
        closedir(d);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            others.emplace_back(path + "/" + name);
        }
    }

    std::string path;
    bool system;
    bool listed = false;
    bool isHashed = false;
    std::map<unsigned long, std::vector<Bundle>> byHash;
    std::vector<Bundle> others;
};

class TrustSearch {
  public:
    TrustSearch(const std::string& certFile, const std::string& certDirs, const SystemTrust& system)
        : systemBundles(certFile.empty() ? system.bundles : std::vector<std::string>{}) {
        if (!certFile.empty()) {
            bundles.emplace_back(certFile);
        }
        std::string_view rest(certDirs);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            if (const std::string_view dir = rest.substr(0, colon); !dir.empty()) {
                dirs.emplace_back(std::string(dir), false);
            }
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
        if (certDirs.empty()) {
            for (const std::string& dir : system.dirs) {
                dirs.emplace_back(dir, true);
            }
            systemDirs = true;
        }
    }

    // Visits the trusted certificates whose subject is `name`, place by place, until a visit
    // says that the search may stop.
    void visit(const X509_NAME* name, const Visit& fn) {
        std::lock_guard<std::mutex> lock(mu);
        const std::string_view subject = derOf(name);
        int ok = 0;
        const unsigned long hash = X509_NAME_hash_ex(name, nullptr, nullptr, &ok);
        bool stop = false;
        for (CertDir& dir : dirs) {
            stop = (ok == 1 && dir.visitHashed(hash, name, fn)) || stop;
        }
        if (stop) {
            return;
        }
        chooseSystemBundle();
        for (Bundle& b : bundles) {
            stop = b.visit(subject, fn) || stop;
        }
        if (stop) {
            return;
        }
        for (CertDir& dir : dirs) {
            dir.visitOthers(subject, fn);
        }
    }

  private:
    // The system's bundle holds what a hashed system directory holds: it is read only where no
    // such directory is searched.
    void chooseSystemBundle() {
        if (systemChosen) {
            return;
        }
        systemChosen = true;
        if (systemDirs &&
            std::any_of(dirs.begin(), dirs.end(), [](CertDir& d) { return d.hashed(); })) {
            return;
        }
        for (const std::string& path : systemBundles) {
            if (access(path.c_str(), R_OK) == 0) {
                bundles.emplace_back(path);
                return;
            }
        }
    }

    std::mutex mu;
    std::vector<std::string> systemBundles;  // unless SSL_CERT_FILE replaces them
    std::vector<Bundle> bundles;
    std::vector<CertDir> dirs;
    bool systemDirs = false;
    bool systemChosen = false;
};

void freeSearch(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
    delete static_cast<TrustSearch*>(ptr);
}

int searchIndex() {
    static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, &freeSearch);
    return index;
}

TrustSearch* searchOf(X509_STORE_CTX* ctx) {
    X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
    return store != nullptr
               ? static_cast<TrustSearch*>(X509_STORE_get_ex_data(store, searchIndex()))
               : nullptr;
}

bool validAt(X509_STORE_CTX* ctx, X509* cert) {
    const X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
    const unsigned long flags = X509_VERIFY_PARAM_get_flags(param);
    if (flags & X509_V_FLAG_NO_CHECK_TIME) {
        return true;
    }
    time_t at = 0;
    time_t* when = nullptr;
    if (flags & X509_V_FLAG_USE_CHECK_TIME) {
        at = X509_VERIFY_PARAM_get_time(param);
        when = &at;
    }
    return X509_cmp_time(X509_get0_notBefore(cert), when) < 0 &&
           X509_cmp_time(X509_get0_notAfter(cert), when) > 0;
}

// The issuer of `cert` among the trusted certificates. Of several of the same name (a renewed
// CA beside the one it replaces, or two keys under one name) the one whose key made the
// signature and that is valid now is taken; failing that, the best there is, so that the
// verification's error names what is wrong with it.
int getIssuer(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
    TrustSearch* search = searchOf(ctx);
    *issuer = nullptr;
    if (search == nullptr) {
        return 0;
    }
    const auto issued = X509_STORE_CTX_get_check_issued(ctx);
    X509* best = nullptr;
    int bestScore = -1;
    search->visit(X509_get_issuer_name(cert), [&](X509* candidate) {
        if (issued(ctx, cert, candidate) != 1) {
            return false;
        }
        EVP_PKEY* key = X509_get0_pubkey(candidate);
        const int score = (key != nullptr && X509_verify(cert, key) == 1 ? 2 : 0) +
                          (validAt(ctx, candidate) ? 1 : 0);
        if (score > bestScore) {
            best = candidate;
            bestScore = score;
        }
        return bestScore == 3;
    });
    if (best == nullptr || X509_up_ref(best) != 1) {
        return 0;
    }
    *issuer = best;
    return 1;
}

// The trusted certificates named `name`: OpenSSL asks when it looks for the certificate at
// hand itself among the trusted ones.
STACK_OF(X509) * lookupCerts(X509_STORE_CTX* ctx, const X509_NAME* name) {
    TrustSearch* search = searchOf(ctx);
    STACK_OF(X509)* found = sk_X509_new_null();
    if (search == nullptr || found == nullptr) {
        sk_X509_free(found);
        return nullptr;
    }
    search->visit(name, [&](X509* candidate) {
        if (X509_up_ref(candidate) == 1 && sk_X509_push(found, candidate) == 0) {
            X509_free(candidate);
        }
        return false;
    });
    if (sk_X509_num(found) == 0) {
        sk_X509_free(found);
        return nullptr;
    }
    return found;
}

}  // namespace

void loadTrust(SSL_CTX* ctx, const std::string& certFile, const std::string& certDirs,
               const SystemTrust& system) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    auto search = std::make_unique<TrustSearch>(certFile, certDirs, system);
    if (store == nullptr || X509_STORE_set_ex_data(store, searchIndex(), search.get()) != 1) {
        return;  // nothing is trusted: every verification fails
    }
    search.release();  // freed with the store
    X509_STORE_set_get_issuer(store, &getIssuer);
    X509_STORE_set_lookup_certs(store, &lookupCerts);
    // An intermediate certificate that the user trusts ends a chain, as it does for Go's
    // client: trusting it is the user's word, and a root above it is not asked for.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
    X509_VERIFY_PARAM_set_flags(SSL_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN);
}

}  // namespace vantro::client
