// Key generation through OpenSSL's EVP interface; the files are opened with their final mode so
// that the private key is never readable by others, not even for a moment.
#include "driver/ssh_key.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "client/api/http.hpp"
#include "driver/local_file.hpp"

namespace vantro::driver {
namespace {

constexpr int kKeyBits = 2048;
// A public key file far beyond any RSA key's size is not a key file.
constexpr std::size_t kMaxPublicKeyFile = 64 * 1024;

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct BnFree {
    void operator()(BIGNUM* p) const { BN_free(p); }
};
struct BioFree {
    void operator()(BIO* p) const { BIO_free(p); }
};
struct BnCtxFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using Bn = std::unique_ptr<BIGNUM, BnFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;

void appendUint32(std::string& out, std::uint32_t v) {
    out += static_cast<char>((v >> 24) & 0xFF);
    out += static_cast<char>((v >> 16) & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

void appendString(std::string& out, std::string_view s) {
    appendUint32(out, static_cast<std::uint32_t>(s.size()));
    out.append(s);
}

// An SSH mpint: big-endian two's complement, with a zero byte ahead of a set high bit.
bool appendMpint(std::string& out, const BIGNUM* bn) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(bn)));
    if (!bytes.empty() && BN_bn2bin(bn, bytes.data()) != static_cast<int>(bytes.size())) {
        return false;
    }
    std::string value;
    if (!bytes.empty() && (bytes[0] & 0x80) != 0) {
        value += '\0';
    }
    value.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    appendString(out, value);
    return true;
}

std::string base64(std::string_view data) {
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()),
                                  static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::optional<std::string> privatePem(EVP_PKEY* key) {
    // For an RSA key the type-specific DER form is the PKCS #1 RSAPrivateKey structure.
    unsigned char* der = nullptr;
    const int len = i2d_PrivateKey(key, &der);
    if (len <= 0) {
        return std::nullopt;
    }
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(
        der, [](unsigned char* p) { OPENSSL_free(p); });
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio(bio.get(), "RSA PRIVATE KEY", "", der, len) <= 0) {
        return std::nullopt;
    }
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    if (size <= 0) {
        return std::nullopt;
    }
    return std::string(data, static_cast<std::size_t>(size));
}

std::optional<std::string> authorizedKey(EVP_PKEY* key) {
    BIGNUM* e = nullptr;
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e) != 1) {
        return std::nullopt;
    }
    Bn ownedE(e);
    if (EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n) != 1) {
        return std::nullopt;
    }
    Bn ownedN(n);
    std::string blob;
    appendString(blob, "ssh-rsa");
    if (!appendMpint(blob, e) || !appendMpint(blob, n)) {
        return std::nullopt;
    }
    return "ssh-rsa " + base64(blob) + "\n";
}

std::string errnoText(int err) {
    return std::strerror(err);
}

// Writes all of `data` to a file opened with `flags` and `mode`; false on any failure.
bool writeFile(const std::string& path, std::string_view data, int flags, mode_t mode) {
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        return false;
    }
    const bool ok = writeAll(fd, data).has_value();
    return ::close(fd) == 0 && ok;
}

Expected<std::string> readPublicKey(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return fail("open " + path + ": " + errnoText(err));
    }
    std::string text;
    std::array<char, 4096> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail("read " + path + ": " + errnoText(err));
        }
        if (n == 0) {
            break;
        }
        text.append(buf.data(), static_cast<std::size_t>(n));
        if (text.size() > kMaxPublicKeyFile) {
            ::close(fd);
            return fail("read " + path + ": file too large for a public key");
        }
    }
    ::close(fd);
    return text;
}

Bn bnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    return Bn(EVP_PKEY_get_bn_param(key, name, &bn) == 1 ? bn : nullptr);
}

}  // namespace

// OpenSSL's full check would test the primes again (the generator has just done so), which
// costs a third as much as making the key.
bool consistentRsaKey(EVP_PKEY* key) {
    const BnCtx ctx(BN_CTX_new());
    const Bn n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
    const Bn e = bnParam(key, OSSL_PKEY_PARAM_RSA_E);
    const Bn d = bnParam(key, OSSL_PKEY_PARAM_RSA_D);
    const Bn p = bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    const Bn q = bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    const Bn product(BN_new());
    const Bn de(BN_new());
    const Bn less(BN_new());
    const Bn rest(BN_new());
    if (!ctx || !n || !e || !d || !p || !q || !product || !de || !less || !rest) {
        return false;
    }
    if (BN_num_bits(e.get()) < 2 || BN_num_bits(e.get()) > 31 ||
        BN_cmp(p.get(), BN_value_one()) <= 0 || BN_cmp(q.get(), BN_value_one()) <= 0 ||
        BN_mul(product.get(), p.get(), q.get(), ctx.get()) != 1 ||
        BN_cmp(product.get(), n.get()) != 0 || BN_mul(de.get(), d.get(), e.get(), ctx.get()) != 1) {
        return false;
    }
    for (const BIGNUM* prime : {p.get(), q.get()}) {
        if (BN_sub(less.get(), prime, BN_value_one()) != 1 ||
            BN_mod(rest.get(), de.get(), less.get(), ctx.get()) != 1 || !BN_is_one(rest.get())) {
            return false;
        }
    }
    return true;
}

namespace {

// A 2048-bit RSA key with public exponent 65537 from OpenSSL's own generator. It costs more CPU
// than the key's files and requests together, which is why prepareKeyPair makes it on a thread
// of its own while the host's option checks go over the wire.
Pkey rsaKey() {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), kKeyBits) != 1 ||
        EVP_PKEY_generate(ctx.get(), &key) != 1) {
        return nullptr;
    }
    return Pkey(key);
}

// The key pair made ahead, if any. Never destroyed: the process may end while it is made.
struct Prepared {
    std::mutex mu;
    std::optional<std::future<Expected<KeyPair>>> keys;
};

Prepared& prepared() {
    static auto* p = new Prepared();
    return *p;
}

Expected<KeyPair> preparedOrNewKeyPair() {
    std::optional<std::future<Expected<KeyPair>>> keys;
    {
        std::lock_guard<std::mutex> lock(prepared().mu);
        keys.swap(prepared().keys);
    }
    return keys ? keys->get() : generateKeyPair();
}

}  // namespace

void prepareKeyPair() {
    std::lock_guard<std::mutex> lock(prepared().mu);
    if (prepared().keys) {
        return;
    }
    client::initOpenSsl();  // before the thread, so that both agree on how OpenSSL is set up
    try {
        prepared().keys = std::async(std::launch::async, generateKeyPair);
    } catch (const std::system_error&) {
        // No thread to spare: Create makes the key itself.
    }
}

Expected<KeyPair> generateKeyPair() {
    client::initOpenSsl();
    Pkey key = rsaKey();
    if (!key) {
        return fail("Unable to generate key");
    }
    if (!consistentRsaKey(key.get())) {
        return fail("Unable to validate key");
    }
    auto pem = privatePem(key.get());
    if (!pem) {
        return fail("Unable to generate key");
    }
    auto line = authorizedKey(key.get());
    if (!line) {
        return fail("Unable to convert public key");
    }
    return KeyPair{std::move(*pem), std::move(*line)};
}

Status writeKeyPair(const std::string& keyPath, const KeyPair& keys) {
    // O_EXCL: the key is only ever written where nothing was, and never through a link that
    // appeared meanwhile.
    if (!writeFile(keyPath, keys.privatePem, O_CREAT | O_EXCL, 0600)) {
        return fail("Unable to write file");
    }
    if (!writeFile(keyPath + ".pub", keys.authorizedKey, O_CREAT | O_TRUNC, 0644)) {
        return fail("Unable to write file");
    }
    return {};
}

Expected<std::string> createSshKey(const std::string& keyPath) {
    struct stat st {};
    if (::stat(keyPath.c_str(), &st) != 0) {
        const int err = errno;
        if (err != ENOENT) {
            return fail("Desired directory for SSH keys does not exist: stat " + keyPath + ": " +
                        errnoText(err));
        }
        auto keys = preparedOrNewKeyPair();
        if (!keys) {
            return fail("Error generating key pair: " + keys.error().text());
        }
        if (auto written = writeKeyPair(keyPath, *keys); !written) {
            return fail("Error writing keys to file(s): " + written.error().text());
        }
    }
    return readPublicKey(keyPath + ".pub");
}

}  // namespace vantro::driver
