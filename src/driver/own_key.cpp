// The copies are written under a fresh name beside their final one and renamed over it: a
// reader never sees half a key, the private key is never readable by others, and a link at the
// final name is replaced, not followed.
#include "driver/own_key.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "client/api/http.hpp"
#include "driver/local_file.hpp"

namespace vantro::driver {
namespace {

constexpr std::string_view kUseError = "Unable to use the SSH key: ";
// A key file far beyond any key's size is not a key file.
constexpr std::size_t kMaxKeyFileBytes = 64 * 1024;
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

struct OpenSslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};
struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

std::unique_ptr<BIO, BioFree> memoryBio(const std::string& text) {
    return std::unique_ptr<BIO, BioFree>(
        BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

// Refuses to ask for a passphrase: the key is only looked at, never unlocked.
int noPassphrase(char*, int, int, void*) {
    return 0;
}

bool parsesAsPrivateKey(const std::string& text) {
    auto bio = memoryBio(text);
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr) : nullptr);
    return key != nullptr;
}

Error unusable(std::string_view why) {
    return Error(std::string(kUseError) + std::string(why));
}

// Writes `data` to a fresh file beside `path` with `mode` and renames it over `path`.
Status replaceFile(const std::string& path, const std::string& data, mode_t mode) {
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());  // mode 0600 from the start
    if (fd < 0) {
        return fail("Unable to copy the SSH key to " + path + ": " + std::strerror(errno));
    }
    Status written = ::fchmod(fd, mode) == 0 ? writeAll(fd, data) : fail(std::strerror(errno));
    if (::close(fd) != 0 && written) {
        written = fail(std::strerror(errno));
    }
    if (written && std::rename(temp.c_str(), path.c_str()) != 0) {
        written = fail(std::strerror(errno));
    }
    if (!written) {
        ::unlink(temp.c_str());
        return fail("Unable to copy the SSH key to " + path + ": " + written.error().text());
    }
    return {};
}

}  // namespace

bool isPrivateKeyText(const std::string& text) {
    client::initOpenSsl();
    auto bio = memoryBio(text);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    const bool read = bio && PEM_read_bio(bio.get(), &name, &header, &data, &length) == 1;
    const std::unique_ptr<char, OpenSslFree> ownedName(name), ownedHeader(header);
    const std::unique_ptr<unsigned char, OpenSslFree> ownedData(data);
    bool ok = false;
    if (read) {
        const std::string_view label(name);
        const std::string_view body(reinterpret_cast<const char*>(data),
                                    static_cast<std::size_t>(length));
        if (label == "OPENSSH PRIVATE KEY") {
            ok = body.starts_with(kOpenSshMagic);
        } else if (label == "ENCRYPTED PRIVATE KEY" ||
                   (label.ends_with("PRIVATE KEY") &&
                    std::string_view(header).find("ENCRYPTED") != std::string_view::npos)) {
            ok = length > 0;
        } else {
            ok = label.ends_with("PRIVATE KEY") && parsesAsPrivateKey(text);
        }
    }
    ERR_clear_error();  // a failed parse must not leave errors for the next TLS call to find
    return ok;
}

Expected<KeyPair> readOwnKeyPair(const std::string& path) {
    auto privateKey = readLocalFile(path, kMaxKeyFileBytes);
    if (!privateKey) {
        return fail(std::move(privateKey).error().withContext(kUseError));
    }
    if (!isPrivateKeyText(*privateKey)) {
        return fail(unusable(path + " is not an OpenSSH or PEM private key"));
    }
    const std::string publicPath = path + ".pub";
    auto publicKey = readLocalFile(publicPath, kMaxKeyFileBytes);
    if (!publicKey) {
        return fail(std::move(publicKey).error().withContext(kUseError));
    }
    if (publicKey->find_first_not_of(" \t\r\n") == std::string::npos) {
        return fail(unusable(publicPath + " holds no public key"));
    }
    return KeyPair{std::move(*privateKey), std::move(*publicKey)};
}

Status loadOwnSshKey(Driver& d, const CreateOptions& flags, const std::string& key) {
    const std::string path = flags.contains(key) ? flags.String(key) : std::string();
    if (!path.empty()) {
        if (auto pair = readOwnKeyPair(path); !pair) {
            return fail(std::move(pair).error());
        }
    }
    d.OwnSshKeyPath = path;
    return {};
}

Expected<std::string> copyOwnSshKey(const std::string& source, const std::string& keyPath) {
    auto pair = readOwnKeyPair(source);
    if (!pair) {
        return fail(std::move(pair).error());
    }
    if (auto s = replaceFile(keyPath, pair->privatePem, 0600); !s) {
        return fail(std::move(s).error());
    }
    if (auto s = replaceFile(keyPath + ".pub", pair->authorizedKey, 0644); !s) {
        return fail(std::move(s).error());
    }
    return std::move(pair->authorizedKey);
}

}  // namespace vantro::driver
