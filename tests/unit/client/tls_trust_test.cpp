// Which certificates a TLS context trusts: chains verified against stores of certificates made
// here, in files and directories laid out as users and systems lay them out.
#include "client/api/tls_trust.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/api/cert_scan.hpp"

namespace vantro::client {
namespace {

struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
};

// A certificate and its key. Keys are P-256: quick to make by the hundred.
struct Cert {
    std::shared_ptr<EVP_PKEY> key;
    std::shared_ptr<X509> cert;
    std::string pem;
};

struct Validity {
    long fromDays = -1;
    long untilDays = 365;
};

Cert makeCert(const std::string& name, const Cert* issuer, bool ca, Validity v = {},
              std::shared_ptr<EVP_PKEY> key = nullptr) {
    Cert c;
    c.key = key ? key : std::shared_ptr<EVP_PKEY>(EVP_EC_gen("P-256"), Free{});
    c.cert = std::shared_ptr<X509>(X509_new(), Free{});
    X509* x = c.cert.get();
    X509_set_version(x, X509_VERSION_3);
    static long serial = 1;
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), v.fromDays * 86400);
    X509_gmtime_adj(X509_getm_notAfter(x), v.untilDays * 86400);
    X509_NAME* subject = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer->cert.get()) : subject);
    X509_set_pubkey(x, c.key.get());
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer->cert.get() : x, x, nullptr, nullptr, 0);
    const char* constraints = ca ? "critical,CA:TRUE" : "CA:FALSE";
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, constraints);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    if (!ca) {
        ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:api.example.test");
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(x, issuer ? issuer->key.get() : c.key.get(), EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, x);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    c.pem.assign(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return c;
}

std::string hashName(const Cert& c, int k = 0) {
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.%d", X509_subject_name_hash(c.cert.get()), k);
    return name;
}

// A scratch directory, removed at the end of the test.
class Scratch {
  public:
    Scratch() {
        char tmpl[] = "/tmp/vantro-trust-XXXXXX";
        root = mkdtemp(tmpl);
    }
    ~Scratch() { std::filesystem::remove_all(root); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    std::string file(const std::string& name, const std::string& text) const {
        const std::string path = root + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir(const std::string& name) const {
        std::filesystem::create_directories(root + "/" + name);
        return root + "/" + name;
    }

  private:
    std::string root;
};

// Verifies leaf (with the chain the server would send) as the TLS client does; X509_V_OK or
// the verification's error.
int verify(const Cert& leaf, const std::vector<const Cert*>& sent, const std::string& certFile,
           const std::string& certDirs, const SystemTrust& system) {
    std::unique_ptr<SSL_CTX, Free> ctx(SSL_CTX_new(TLS_client_method()));
    loadTrust(ctx.get(), certFile, certDirs, system);
    STACK_OF(X509)* chain = sk_X509_new_null();
    for (const Cert* c : sent) {
        sk_X509_push(chain, c->cert.get());
    }
    std::unique_ptr<X509_STORE_CTX, Free> store(X509_STORE_CTX_new());
    X509_STORE_CTX_init(store.get(), SSL_CTX_get_cert_store(ctx.get()), leaf.cert.get(), chain);
    X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(store.get()), SSL_CTX_get0_param(ctx.get()));
    X509_STORE_CTX_set_purpose(store.get(), X509_PURPOSE_SSL_SERVER);
    const int ok = X509_verify_cert(store.get());
    const int err = ok == 1 ? X509_V_OK : X509_STORE_CTX_get_error(store.get());
    sk_X509_free(chain);
    return err;
}

// The certificates of a system bundle: many CAs, none of which signed the leaf, and `insert`
// after the first `at` of them.
std::string otherCas(int count, int at = 0, const std::string& insert = "") {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += i == at ? insert : "";
        out += makeCert("Other Root " + std::to_string(i), nullptr, true).pem;
    }
    return out;
}

const SystemTrust kNoSystem{{}, {}};

TEST(TrustTest, IssuerFoundWhereverItIsKept) {
    Scratch s;
    const Cert ca = makeCert("Private CA", nullptr, true);
    const Cert leaf = makeCert("api", &ca, false);
    const Cert sameName = makeCert("Private CA", nullptr, true);  // another key, the same name
    const Cert expired = makeCert("Private CA", nullptr, true, {-400, -10}, ca.key);
    const std::string others = otherCas(20);
    const std::string middle = otherCas(300, 150, ca.pem);
    const std::string hashed = s.dir("hashed");
    s.file("hashed/" + hashName(sameName, 0), sameName.pem);
    s.file("hashed/" + hashName(ca, 1), ca.pem);
    const std::string loose = s.dir("loose");
    s.file("loose/" + hashName(sameName), sameName.pem);  // hashed names of another CA
    s.file("loose/private-ca.pem", ca.pem);
    struct Case {
        std::string name;
        std::string certFile;
        std::string certDirs;
        int want;
    };
    const Case cases[] = {
        {"CA in the middle of a bundle of 300", s.file("middle.pem", middle), "", X509_V_OK},
        {"CA beside hashed names of others, under no hash link", "", "/nonexistent:" + loose,
         X509_V_OK},
        {"CA under the second hashed name of its subject", "", hashed, X509_V_OK},
        {"two CAs of one name in a bundle, the signer second",
         s.file("two.pem", sameName.pem + ca.pem), "", X509_V_OK},
        {"an expired CA before a valid one of the same name and key",
         s.file("renewed.pem", expired.pem + ca.pem), "", X509_V_OK},
        {"only an expired CA", s.file("expired.pem", expired.pem), "", X509_V_ERR_CERT_HAS_EXPIRED},
        {"only a CA of the same name and another key", s.file("impostor.pem", sameName.pem), "",
         X509_V_ERR_CERT_SIGNATURE_FAILURE},
        {"a damaged certificate before the CA",
         s.file("damaged.pem",
                "-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n" + ca.pem),
         "", X509_V_OK},
        {"the CA in no place named", s.file("others.pem", others), "",
         X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify(leaf, {}, c.certFile, c.certDirs, kNoSystem), c.want) << c.name;
    }
}

TEST(TrustTest, IntermediateTrustedAsAnchorEndsTheChain) {
    Scratch s;
    const Cert root = makeCert("Root", nullptr, true);
    const Cert intermediate = makeCert("Intermediate", &root, true);
    const Cert leaf = makeCert("api", &intermediate, false);
    const std::string pinned = s.file("intermediate.pem", intermediate.pem);
    EXPECT_EQ(verify(leaf, {}, pinned, "", kNoSystem), X509_V_OK);
    EXPECT_EQ(verify(leaf, {&intermediate}, pinned, "", kNoSystem), X509_V_OK);
    // The root alone, with the intermediate sent by the server: the usual chain.
    EXPECT_EQ(verify(leaf, {&intermediate}, s.file("root.pem", root.pem), "", kNoSystem),
              X509_V_OK);
    EXPECT_EQ(verify(leaf, {}, s.file("root-only.pem", root.pem), "", kNoSystem),
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

// SSL_CERT_FILE replaces the system's bundle and SSL_CERT_DIR its directories: with both
// named, nothing of the system is trusted.
TEST(TrustTest, EnvironmentReplacesTheSystemPlacesItNames) {
    Scratch s;
    const Cert systemCa = makeCert("System CA", nullptr, true);
    const Cert privateCa = makeCert("Private CA", nullptr, true);
    const Cert systemLeaf = makeCert("public", &systemCa, false);
    const Cert privateLeaf = makeCert("private", &privateCa, false);
    const Cert renewed = makeCert("System CA", nullptr, true, {}, systemCa.key);
    const Cert expired = makeCert("System CA", nullptr, true, {-400, -10}, systemCa.key);

    const std::string hashedDir = s.dir("system/hashed");
    s.file("system/hashed/" + hashName(systemCa), systemCa.pem);
    const std::string expiredDir = s.dir("system/expired");
    s.file("system/expired/" + hashName(expired), expired.pem);
    const SystemTrust hashedSystem{{s.file("system/bundle.crt", systemCa.pem)}, {hashedDir}};
    const SystemTrust bundleSystem{{"/nonexistent.crt", s.file("system/only.crt", systemCa.pem)},
                                   {s.dir("system/empty")}};
    const SystemTrust expiredSystem{{}, {expiredDir}};
    const SystemTrust hashedDirOnly{{}, {hashedDir}};
    const std::string privateFile = s.file("private.pem", privateCa.pem);
    const std::string privateDir = s.dir("private");
    s.file("private/" + hashName(privateCa), privateCa.pem);

    struct Case {
        std::string name;
        const Cert* leaf;
        std::string certFile;
        std::string certDirs;
        const SystemTrust* system;
        int want;
    };
    constexpr int kOk = X509_V_OK;
    constexpr int kNone = X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY;
    const Case cases[] = {
        {"system directory, nothing named", &systemLeaf, "", "", &hashedSystem, kOk},
        {"system bundle, nothing named", &systemLeaf, "", "", &bundleSystem, kOk},
        {"SSL_CERT_FILE keeps the system directories", &systemLeaf, privateFile, "", &hashedSystem,
         kOk},
        {"SSL_CERT_FILE replaces the system bundle", &systemLeaf, privateFile, "", &bundleSystem,
         kNone},
        {"SSL_CERT_DIR keeps the system bundle", &systemLeaf, "", privateDir, &bundleSystem, kOk},
        {"SSL_CERT_DIR replaces the system directories", &systemLeaf, "", privateDir,
         &hashedDirOnly, kNone},
        {"both named: the system directory is not trusted", &systemLeaf, privateFile, privateDir,
         &hashedSystem, kNone},
        {"both named: the system bundle is not trusted", &systemLeaf, privateFile, privateDir,
         &bundleSystem, kNone},
        {"both named: the private CA is", &privateLeaf, privateFile, privateDir, &hashedSystem,
         kOk},
        {"an expired system root and its renewal in SSL_CERT_FILE", &systemLeaf,
         s.file("renewed.pem", renewed.pem), "", &expiredSystem, kOk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(verify(*c.leaf, {}, c.certFile, c.certDirs, *c.system), c.want) << c.name;
    }
}

// A system directory with hashed names is the store that its tools keep: a file there without
// a hash link is not part of it. A system directory without hashed names is read file by file.
TEST(TrustTest, SystemDirectoryFilesUnderOtherNames) {
    Scratch s;
    const Cert ca = makeCert("Loose CA", nullptr, true);
    const Cert other = makeCert("Other CA", nullptr, true);
    const Cert leaf = makeCert("api", &ca, false);
    const std::string hashed = s.dir("hashed");
    s.file("hashed/" + hashName(other), other.pem);
    s.file("hashed/loose-ca.pem", ca.pem);
    const std::string plain = s.dir("plain");
    s.file("plain/ca-bundle.crt", other.pem + ca.pem);
    EXPECT_EQ(verify(leaf, {}, "", "", SystemTrust{{}, {hashed}}),
              X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
    EXPECT_EQ(verify(leaf, {}, "", "", SystemTrust{{}, {plain}}), X509_V_OK);
    // Named by SSL_CERT_DIR, the same hashed directory is read whole.
    EXPECT_EQ(verify(leaf, {}, "", hashed, kNoSystem), X509_V_OK);
}

TEST(TrustTest, UnreadablePlacesTrustNothing) {
    Scratch s;
    const Cert ca = makeCert("CA", nullptr, true);
    const Cert leaf = makeCert("api", &ca, false);
    const std::string dir = s.dir("dir");
    const std::string cases[] = {"/nonexistent.pem", dir, "/dev/null",
                                 s.file("garbage.pem", std::string(4096, '\x80'))};
    for (const std::string& file : cases) {
        EXPECT_EQ(verify(leaf, {}, file, "/nonexistent::" + file, kNoSystem),
                  X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY)
            << file;
    }
}

std::string subjectDer(const Cert& c) {
    const unsigned char* der = nullptr;
    std::size_t size = 0;
    X509_NAME_get0_der(X509_get_subject_name(c.cert.get()), &der, &size);
    return {reinterpret_cast<const char*>(der), size};
}

TEST(CertScanTest, PemBlocksAndSubjects) {
    const Cert a = makeCert("A", nullptr, true);
    const Cert b = makeCert("B", &a, false);
    std::string crlf = b.pem;
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) {
        crlf.insert(at, "\r");
    }
    const std::string text = "text before\n" + a.pem +
                             "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"
                             "-----BEGIN CERTIFICATE-----\nProc-Type: 4,ENCRYPTED\n\nAAAA\n"
                             "-----END CERTIFICATE-----\n"
                             "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n" +
                             crlf + "-----BEGIN CERTIFICATE-----\nAAAA";
    const std::vector<PemCertificate> got = pemCertificates(text);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(derSubject(got[0].der), subjectDer(a));
    EXPECT_EQ(derSubject(got[1].der), subjectDer(b));
    EXPECT_FALSE(got[0].trusted);

    // Every cut of a certificate is refused or read within its bounds.
    const std::string der = got[1].der;
    for (std::size_t n = 0; n < der.size(); ++n) {
        const auto subject = derSubject(std::string_view(der).substr(0, n));
        if (subject) {
            EXPECT_LE(subject->data() + subject->size(), der.data() + n);
        }
    }
    EXPECT_FALSE(derSubject(std::string(8, '\xff')));
    EXPECT_FALSE(derSubject("\x30\x84\xff\xff\xff\xff"));
}

}  // namespace
}  // namespace vantro::client
