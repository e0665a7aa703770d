// The key files on disk: a PKCS #1 PEM private key that only its owner can read, and an
// authorized-keys line whose blob holds the same public key.
#include "driver/ssh_key.hpp"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vantro::driver {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "vantro-key-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(dir); }
    const fs::path& path() const { return dir; }

  private:
    fs::path dir;
};

// Reads a big-endian length-prefixed field of an SSH blob.
std::string takeString(std::string_view& blob) {
    if (blob.size() < 4) {
        return {};
    }
    const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
    const std::size_t n = (std::size_t{b[0]} << 24) | (std::size_t{b[1]} << 16) |
                          (std::size_t{b[2]} << 8) | std::size_t{b[3]};
    if (blob.size() < 4 + n) {
        return {};
    }
    std::string out(blob.substr(4, n));
    blob.remove_prefix(4 + n);
    return out;
}

std::string bnBytes(EVP_PKEY* key, const char* param) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, param, &bn), 1);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

TEST(SshKey, GeneratedPairMatches) {
    const auto keys = generateKeyPair();
    ASSERT_TRUE(keys) << keys.error().text();

    // The private key: PKCS #1 ("RSA PRIVATE KEY"), no Proc-Type or DEK-Info headers.
    EXPECT_TRUE(keys->privatePem.starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_TRUE(keys->privatePem.ends_with("-----END RSA PRIVATE KEY-----\n"));
    EXPECT_EQ(keys->privatePem.find("Proc-Type"), std::string::npos);
    EXPECT_EQ(keys->privatePem.find("DEK-Info"), std::string::npos);
    BIO* bio = BIO_new_mem_buf(keys->privatePem.data(), static_cast<int>(keys->privatePem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
    // OpenSSL's full check (primes, private exponent, CRT values), and a signature made with
    // the private key that the public key verifies.
    EVP_PKEY_CTX* check = EVP_PKEY_CTX_new(key, nullptr);
    EXPECT_EQ(EVP_PKEY_check(check), 1);
    EVP_PKEY_CTX_free(check);
    const std::string message = "vantro";
    unsigned char signature[256];
    std::size_t signatureSize = sizeof signature;
    EVP_MD_CTX* sign = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestSignInit(sign, nullptr, EVP_sha256(), nullptr, key), 1);
    EXPECT_EQ(
        EVP_DigestSign(sign, signature, &signatureSize,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()),
        1);
    EXPECT_EQ(EVP_DigestVerifyInit(sign, nullptr, EVP_sha256(), nullptr, key), 1);
    EXPECT_EQ(
        EVP_DigestVerify(sign, signature, signatureSize,
                         reinterpret_cast<const unsigned char*>(message.data()), message.size()),
        1);
    EVP_MD_CTX_free(sign);
    std::string e65537;
    e65537 += '\x01';
    e65537 += '\0';
    e65537 += '\x01';
    EXPECT_EQ(bnBytes(key, OSSL_PKEY_PARAM_RSA_E), e65537);

    // The public line: "ssh-rsa", one blank, padded Base64, a line feed, no comment.
    const std::string& line = keys->authorizedKey;
    ASSERT_TRUE(line.starts_with("ssh-rsa "));
    ASSERT_TRUE(line.ends_with("\n"));
    const std::string b64 = line.substr(8, line.size() - 9);
    EXPECT_EQ(b64.find_first_of(" \n"), std::string::npos);
    EXPECT_EQ(b64.size() % 4, 0u);
    std::string blob(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(blob.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()),
                                  static_cast<int>(b64.size()));
    ASSERT_GT(n, 0);
    blob.resize(static_cast<std::size_t>(n) - (b64.ends_with("==")  ? 2
                                               : b64.ends_with("=") ? 1
                                                                    : 0));
    std::string_view rest = blob;
    EXPECT_EQ(takeString(rest), "ssh-rsa");
    std::string e = takeString(rest);
    std::string m = takeString(rest);
    EXPECT_TRUE(rest.empty());
    // mpints: a zero byte ahead of a set high bit, none otherwise.
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m[0], '\0');
    EXPECT_NE(static_cast<unsigned char>(m[1]) & 0x80, 0);
    EXPECT_EQ(m.substr(1), bnBytes(key, OSSL_PKEY_PARAM_RSA_N));
    EXPECT_EQ(e, bnBytes(key, OSSL_PKEY_PARAM_RSA_E));
    EVP_PKEY_free(key);
}

TEST(SshKey, CreatesFilesOwnerOnly) {
    TempDir dir;
    const std::string path = (dir.path() / "id_rsa").string();
    // With no umask to narrow it, the mode seen is the mode the file was created with.
    const mode_t old = ::umask(0);
    const auto pub = createSshKey(path);
    ::umask(old);
    ASSERT_TRUE(pub) << pub.error().text();

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(readFile(path).starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
    EXPECT_EQ(*pub, readFile(path + ".pub"));
    EXPECT_TRUE(pub->starts_with("ssh-rsa "));
    EXPECT_TRUE(pub->ends_with("\n"));
}

// A key whose parts do not fit together is refused; the primes are not tested again.
TEST(SshKey, ConsistencyCheck) {
    EVP_PKEY* made = EVP_RSA_gen(2048);
    ASSERT_NE(made, nullptr);
    EVP_PKEY* other = EVP_RSA_gen(2048);
    ASSERT_NE(other, nullptr);
    auto param = [](EVP_PKEY* k, const char* name) {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(k, name, &bn);
        return bn;
    };
    struct Case {
        std::string name;
        const char* changed;  // the part taken from elsewhere, or nullptr
        EVP_PKEY* from;
        bool want;
    };
    const std::vector<Case> cases = {
        {"as made", nullptr, nullptr, true},
        {"private exponent of another key", OSSL_PKEY_PARAM_RSA_D, other, false},
        {"modulus of another key", OSSL_PKEY_PARAM_RSA_N, other, false},
        {"a prime of another key", OSSL_PKEY_PARAM_RSA_FACTOR1, other, false},
    };
    const char* parts[] = {OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D,
                           OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2};
    for (const auto& c : cases) {
        OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
        std::vector<BIGNUM*> held;
        for (const char* part : parts) {
            const bool swap = c.changed != nullptr && std::string(part) == c.changed;
            held.push_back(param(swap ? c.from : made, part));
            OSSL_PARAM_BLD_push_BN(bld, part, held.back());
        }
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
        EVP_PKEY* key = nullptr;
        ASSERT_EQ(EVP_PKEY_fromdata_init(ctx), 1);
        ASSERT_EQ(EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params), 1) << c.name;
        EXPECT_EQ(consistentRsaKey(key), c.want) << c.name;
        EVP_PKEY_free(key);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);
        for (BIGNUM* bn : held) {
            BN_free(bn);
        }
    }
    EVP_PKEY_free(made);
    EVP_PKEY_free(other);
}

// A key made ahead serves one machine only; the next one gets a key of its own.
TEST(SshKey, KeyMadeAheadServesOneMachine) {
    TempDir dir;
    prepareKeyPair();
    prepareKeyPair();  // one is already in the making: no second one
    std::vector<std::string> keys;
    for (const char* name : {"a", "b"}) {
        fs::create_directory(dir.path() / name);
        const auto pub = createSshKey((dir.path() / name / "id_rsa").string());
        ASSERT_TRUE(pub) << pub.error().text();
        EXPECT_TRUE(readFile(dir.path() / name / "id_rsa").starts_with("-----BEGIN RSA"));
        keys.push_back(*pub);
    }
    EXPECT_NE(keys[0], keys[1]);
}

TEST(SshKey, ExistingKeyIsReused) {
    struct Case {
        std::string name;
        bool writePublic;
        bool wantOk;
    };
    const std::vector<Case> cases = {
        {"both files", true, true},
        {"private key only", false, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = (dir.path() / "id_rsa").string();
        writeFile(path, "existing private key\n");
        if (c.writePublic) {
            writeFile(path + ".pub", "ssh-rsa AAAA existing\n");
        }
        const auto pub = createSshKey(path);
        EXPECT_EQ(pub.has_value(), c.wantOk) << c.name;
        if (pub) {
            EXPECT_EQ(*pub, "ssh-rsa AAAA existing\n") << c.name;
        } else {
            EXPECT_NE(pub.error().text().find("id_rsa.pub"), std::string::npos) << c.name;
        }
        EXPECT_EQ(readFile(path), "existing private key\n") << c.name;
        EXPECT_EQ(fs::exists(path + ".pub"), c.writePublic) << c.name;
    }
}

TEST(SshKey, PathFailures) {
    TempDir dir;
    writeFile(dir.path() / "plain-file", "x");
    struct Case {
        std::string name;
        fs::path keyPath;
        std::string wantPrefix;
    };
    const std::vector<Case> cases = {
        {"missing directory", dir.path() / "machines" / "m1" / "id_rsa",
         "Error writing keys to file(s): Unable to write file"},
        {"a file where a directory belongs", dir.path() / "plain-file" / "id_rsa",
         "Desired directory for SSH keys does not exist: "},
    };
    for (const auto& c : cases) {
        const auto pub = createSshKey(c.keyPath.string());
        ASSERT_FALSE(pub) << c.name;
        EXPECT_TRUE(pub.error().text().starts_with(c.wantPrefix))
            << c.name << ": " << pub.error().text();
        EXPECT_FALSE(fs::exists(c.keyPath)) << c.name;
    }
}

TEST(SshKey, PublicFileFailureKeepsPrivateKey) {
    TempDir dir;
    const std::string path = (dir.path() / "id_rsa").string();
    // A directory where the public key file belongs cannot be opened for writing.
    fs::create_directory(path + ".pub");
    const auto keys = generateKeyPair();
    ASSERT_TRUE(keys);
    const auto written = writeKeyPair(path, *keys);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text(), "Unable to write file");
    EXPECT_EQ(readFile(path), keys->privatePem);
}

TEST(SshKey, PrivateKeyNeverWrittenThroughALink) {
    TempDir dir;
    const std::string path = (dir.path() / "id_rsa").string();
    const std::string target = (dir.path() / "elsewhere").string();
    fs::create_symlink(target, path);  // dangling: examining the path finds nothing
    const auto keys = generateKeyPair();
    ASSERT_TRUE(keys);
    EXPECT_FALSE(writeKeyPair(path, *keys));
    EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace vantro::driver
