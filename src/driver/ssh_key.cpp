// Key generation through OpenSSL's EVP interface; the files are opened with their final mode so
// that the private key is never readable by others, not even for a moment.
#include "driver/ssh_key.hpp"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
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
#include "driver/rsa_prime.hpp"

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
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        done += ok ? static_cast<std::size_t>(n) : 0;
    }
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

// Two random primes of half the key's size, p > q as PKCS #1 writers expect, that differ in
// more than their low bits.
bool randomPrimePair(BIGNUM* p, BIGNUM* q, const BIGNUM* e, BN_CTX* ctx) {
    const int half = kKeyBits / 2;
    const SecretBn diff = secretBn();
    if (!diff) {
        return false;
    }
    do {
        if (!randomRsaPrime(p, half, e, ctx) || !randomRsaPrime(q, half, e, ctx) ||
            BN_sub(diff.get(), p, q) != 1) {
            return false;
        }
        // Primes this close would make the modulus easy to factor; for random primes of this
        // size it never happens, but it costs nothing to make sure.
    } while (BN_num_bits(diff.get()) <= half - 100);
    if (BN_cmp(p, q) < 0) {
        BN_swap(p, q);
    }
    return true;
}

// The numbers of an RSA private key in PKCS #1 order.
struct RsaParts {
    Bn n{BN_new()}, e{BN_new()};
    SecretBn d = secretBn(), p = secretBn(), q = secretBn(), dp = secretBn(), dq = secretBn(),
             qinv = secretBn();
    bool allocated() const { return n && e && d && p && q && dp && dq && qinv; }
};

// n, d and the CRT values from e, p and q, with d the inverse of e modulo lcm(p-1, q-1).
bool deriveRsaParts(RsaParts& k, BN_CTX* ctx) {
    const SecretBn p1 = secretBn(), q1 = secretBn(), phi = secretBn(), gcd = secretBn(),
                   lcm = secretBn();
    return p1 && q1 && phi && gcd && lcm && BN_mul(k.n.get(), k.p.get(), k.q.get(), ctx) == 1 &&
           BN_num_bits(k.n.get()) == kKeyBits && BN_sub(p1.get(), k.p.get(), BN_value_one()) == 1 &&
           BN_sub(q1.get(), k.q.get(), BN_value_one()) == 1 &&
           BN_mul(phi.get(), p1.get(), q1.get(), ctx) == 1 &&
           BN_gcd(gcd.get(), p1.get(), q1.get(), ctx) == 1 &&
           BN_div(lcm.get(), nullptr, phi.get(), gcd.get(), ctx) == 1 &&
           BN_mod_inverse(k.d.get(), k.e.get(), lcm.get(), ctx) != nullptr &&
           BN_mod(k.dp.get(), k.d.get(), p1.get(), ctx) == 1 &&
           BN_mod(k.dq.get(), k.d.get(), q1.get(), ctx) == 1 &&
           BN_mod_inverse(k.qinv.get(), k.q.get(), k.p.get(), ctx) != nullptr;
}

// The key pair object that OpenSSL builds from the parts.
Pkey pkeyFromParts(const RsaParts& k) {
    std::unique_ptr<OSSL_PARAM_BLD, void (*)(OSSL_PARAM_BLD*)> bld(OSSL_PARAM_BLD_new(),
                                                                   OSSL_PARAM_BLD_free);
    const std::pair<const char*, const BIGNUM*> parts[] = {
        {OSSL_PKEY_PARAM_RSA_N, k.n.get()},
        {OSSL_PKEY_PARAM_RSA_E, k.e.get()},
        {OSSL_PKEY_PARAM_RSA_D, k.d.get()},
        {OSSL_PKEY_PARAM_RSA_FACTOR1, k.p.get()},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, k.q.get()},
        {OSSL_PKEY_PARAM_RSA_EXPONENT1, k.dp.get()},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, k.dq.get()},
        {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k.qinv.get()},
    };
    if (!bld) {
        return nullptr;
    }
    for (const auto& [name, value] : parts) {
        if (OSSL_PARAM_BLD_push_BN(bld.get(), name, value) != 1) {
            return nullptr;
        }
    }
    std::unique_ptr<OSSL_PARAM, void (*)(OSSL_PARAM*)> params(OSSL_PARAM_BLD_to_param(bld.get()),
                                                              OSSL_PARAM_free);
    PkeyCtx from(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !from || EVP_PKEY_fromdata_init(from.get()) != 1 ||
        EVP_PKEY_fromdata(from.get(), &key, EVP_PKEY_KEYPAIR, params.get()) != 1) {
        return nullptr;
    }
    return Pkey(key);
}

// A 2048-bit RSA key with public exponent 65537, made the classic way (as Go and OpenSSL's own
// multi-prime generator make it): two random primes, d the inverse of e modulo lcm(p-1, q-1).
// OpenSSL 3's EVP generator follows SP 800-56B with auxiliary primes, which costs about two and
// a half times as much CPU, and the host starts a process for every machine it creates; its
// prime generator makes 64 Miller-Rabin rounds where 20 are ample for random candidates (see
// kMillerRabinRounds).
Pkey classicRsaKey() {
    const BnCtx ctx(BN_CTX_secure_new());
    RsaParts k;
    if (!ctx || !k.allocated() || BN_set_word(k.e.get(), RSA_F4) != 1 ||
        !randomPrimePair(k.p.get(), k.q.get(), k.e.get(), ctx.get()) ||
        !deriveRsaParts(k, ctx.get())) {
        return nullptr;
    }
    return pkeyFromParts(k);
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
    Pkey key = classicRsaKey();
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
