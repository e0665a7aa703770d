// The certificates a TLS context trusts: the system store plus what SSL_CERT_FILE and
// SSL_CERT_DIR name.
#include "client/api/tls_trust.hpp"

#include <dirent.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantro::client {
namespace {

// Parsing a certificate costs OpenSSL 3 a few hundred microseconds, so reading a whole store
// eagerly would cost each driver process far more CPU than its TLS handshake. Certificates
// are found when a chain asks for an issuer: first in hashed directories (OpenSSL opens just
// the files named after the subject's hash), then in the other trusted files, which are read
// one by one, only as long as no issuer is found, each at most once.
struct FileId {
    dev_t dev;
    ino_t ino;
    bool operator==(const FileId&) const = default;
};

struct RegularFile {
    FileId id;
    off_t size;
};

std::optional<RegularFile> regularFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    return RegularFile{FileId{st.st_dev, st.st_ino}, st.st_size};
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

// Where Linux systems keep their trusted certificates (the places Go looks in), so that the
// binary finds them whatever the distribution that it is copied to.
constexpr const char* kSystemDirs[] = {"/etc/ssl/certs", "/etc/pki/tls/certs"};
constexpr const char* kSystemFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
};

// The trusted files that are not found by hash, read when a chain needs a subject that no
// hashed directory holds: the smallest first (a single CA before a bundle of them all), so
// that the search stops as early and as cheaply as it can.
struct DeferredFiles {
    std::mutex mu;
    std::vector<std::string> files;
    bool ordered = false;
    std::size_t next = 0;

    void order() {
        struct Candidate {
            off_t size;
            FileId id;
            std::string path;
        };
        std::vector<Candidate> found;
        for (std::string& path : files) {
            const auto file = regularFile(path);
            if (file && std::none_of(found.begin(), found.end(),
                                     [&](const Candidate& c) { return c.id == file->id; })) {
                found.push_back(Candidate{file->size, file->id, std::move(path)});
            }
        }
        std::stable_sort(found.begin(), found.end(),
                         [](const Candidate& a, const Candidate& b) { return a.size < b.size; });
        files.clear();
        for (Candidate& c : found) {
            files.push_back(std::move(c.path));
        }
        ordered = true;
    }
};

int deferredIndex() {
    static const int index = X509_STORE_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The store's issuer search, continued in the deferred files while it finds none. The found
// certificate must have issued the one at hand, so a trusted certificate of the same name but
// another key does not end the search.
int issuerWithDeferred(X509** issuer, X509_STORE_CTX* ctx, X509* cert) {
    int found = X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
    X509_STORE* store = X509_STORE_CTX_get0_store(ctx);
    auto* d = store != nullptr
                  ? static_cast<DeferredFiles*>(X509_STORE_get_ex_data(store, deferredIndex()))
                  : nullptr;
    if (found != 0 || d == nullptr) {
        return found;
    }
    std::lock_guard<std::mutex> lock(d->mu);
    if (!d->ordered) {
        d->order();
    }
    while (found == 0 && d->next < d->files.size()) {
        X509_STORE_load_file(store, d->files[d->next++].c_str());
        ERR_clear_error();  // a file that holds no certificate is skipped, as Go skips it
        found = X509_STORE_CTX_get1_issuer(issuer, ctx, cert);
    }
    return found;
}

class TrustLoader {
  public:
    explicit TrustLoader(X509_STORE* store) : store(store), deferred(new DeferredFiles()) {}

    // A system directory with hashed names is the whole system store; the bundle beside it
    // holds the same certificates again. Without one, the first bundle found is trusted.
    void system() {
        bool hashed = false;
        for (const char* dir : kSystemDirs) {
            hashed = scan(dir, false) || hashed;
        }
        if (hashed) {
            return;
        }
        for (const char* path : kSystemFiles) {
            if (regularFile(path)) {
                systemBundle = path;
                return;
            }
        }
    }

    void file(const std::string& path) { deferred->files.push_back(path); }

    // Every certificate file of the directory is trusted.
    void directory(const std::string& dir) { scan(dir, true); }

    // Hashed directories are asked first, then the deferred files.
    void install() {
        for (const std::string& dir : hashedDirs) {
            if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir())) {
                X509_LOOKUP_add_dir(lookup, dir.c_str(), X509_FILETYPE_PEM);
            }
        }
        if (!systemBundle.empty()) {
            deferred->files.push_back(systemBundle);
        }
        if (X509_STORE_set_ex_data(store, deferredIndex(), deferred.get()) == 1) {
            deferred.release();  // lives as long as the store
            X509_STORE_set_get_issuer(store, &issuerWithDeferred);
        }
    }

  private:
    // Adds the directory as a hashed one if it holds hashed names; with `others`, the files
    // under other names are trusted as deferred files. True when it holds hashed names.
    bool scan(const std::string& dir, bool others) {
        DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
        if (d == nullptr) {
            return false;
        }
        bool hashed = false;
        while (dirent* e = readdir(d)) {
            const std::string_view name = e->d_name;
            if (isHashedName(name)) {
                hashed = true;
                if (!others) {
                    break;
                }
            } else if (others && name != "." && name != ".." && e->d_type != DT_DIR) {
                deferred->files.push_back(dir + "/" + e->d_name);
            }
        }
        closedir(d);
        if (hashed) {
            hashedDirs.push_back(dir);
        }
        return hashed;
    }

    X509_STORE* store;
    std::unique_ptr<DeferredFiles> deferred;
    std::vector<std::string> hashedDirs;
    std::string systemBundle;
};

}  // namespace

void loadTrust(SSL_CTX* ctx, const std::string& certFile, const std::string& certDirs) {
    TrustLoader trust(SSL_CTX_get_cert_store(ctx));
    trust.system();
    if (!certFile.empty()) {
        trust.file(certFile);
    }
    std::string_view rest(certDirs);
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        trust.directory(std::string(rest.substr(0, colon)));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    trust.install();
}

}  // namespace vantro::client
