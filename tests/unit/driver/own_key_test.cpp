// A key pair the user brings: which files pass as private keys, the errors that name the file,
// and the copies in the store.
#include "driver/own_key.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vantro::driver {
namespace {

namespace fs = std::filesystem;

// Throwaway keys made for these tests alone.
const std::string kOpenSshKey =
    "-----BEGIN OPENSSH PRIVATE KEY-----\n"
    "b3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAAAMwAAAAtzc2gtZW\n"
    "QyNTUxOQAAACCx1Tqt82IiolwAU5kas5meFzC93MqSI8ZUgW3RzVtY2AAAAIhpWhIRaVoS\n"
    "EQAAAAtzc2gtZWQyNTUxOQAAACCx1Tqt82IiolwAU5kas5meFzC93MqSI8ZUgW3RzVtY2A\n"
    "AAAEDfujWEUNkgDqK2/aIjh4F6qQIOM0Ot0xba8CDsm6d+B7HVOq3zYiKiXABTmRqzmZ4X\n"
    "ML3cypIjxlSBbdHNW1jYAAAAAAECAwQF\n"
    "-----END OPENSSH PRIVATE KEY-----\n";
const std::string kOpenSshPublic =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILHVOq3zYiKiXABTmRqzmZ4XML3cypIjxlSBbdHNW1jY ci\n";
const std::string kPkcs8Key =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgREZs9ToIsihFtO5g\n"
    "SFbSKQYjRT/lRz6lqWAgUmZyp3KhRANCAASNvdVT5EvauaR0wKVR8VsCJuhLnZyT\n"
    "9yeJc6u9ofAdSivhPCCmMMpZJ1efHqZnF7XLHuCgoUp8jB6JzK7C8fal\n"
    "-----END PRIVATE KEY-----\n";
const std::string kSec1Key =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIERGbPU6CLIoRbTuYEhW0ikGI0U/5Uc+palgIFJmcqdyoAoGCCqGSM49\n"
    "AwEHoUQDQgAEjb3VU+RL2rmkdMClUfFbAiboS52ck/cniXOrvaHwHUor4TwgpjDK\n"
    "WSdXnx6mZxe1yx7goKFKfIweicyuwvH2pQ==\n"
    "-----END EC PRIVATE KEY-----\n";
const std::string kEncryptedPkcs8Key =
    "-----BEGIN ENCRYPTED PRIVATE KEY-----\n"
    "MIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3DQEFDDAcBAh1Dxruh4jhEQICCAAw\n"
    "DAYIKoZIhvcNAgkFADAdBglghkgBZQMEASoEENMG6U9kyqwz5b1QxfY8ppEEgZBR\n"
    "OR9MYYD51lljzLHcH45wcNnnHiyYfQQB95U2kvKdcwGPhImdyVcc4u7nttKV3j0d\n"
    "0/EeFLR65MNrbMEMMUVDQzHek1p4N4qrR4/XtNRuQUaYZvNQPG2Eg4DAxChBXK2I\n"
    "4llT0gJVo0jnBlwPpP/jvA0rdnEdy9X2DHnToBz2Hb/tMiMNB2Jz4WI/qjK0STo=\n"
    "-----END ENCRYPTED PRIVATE KEY-----\n";

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

class OwnKey : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vantro-own-key-XXXXXX").string();
        dir = ::mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path pair(const std::string& name, const std::string& privateKey,
                  const std::string& publicKey) const {
        writeFile(dir / name, privateKey);
        writeFile(dir / (name + ".pub"), publicKey);
        return dir / name;
    }

    fs::path dir;
};

TEST_F(OwnKey, PrivateKeyForms) {
    const KeyPair generated = *generateKeyPair();
    struct Case {
        std::string name, text;
        bool want;
    };
    const std::vector<Case> cases = {
        {"OpenSSH", kOpenSshKey, true},
        {"PKCS #1, as the driver writes it", generated.privatePem, true},
        {"PKCS #8", kPkcs8Key, true},
        {"SEC 1", kSec1Key, true},
        {"encrypted PKCS #8", kEncryptedPkcs8Key, true},
        {"text before the key", "# my key\n" + kPkcs8Key, true},
        {"a public key file", kOpenSshPublic, false},
        {"a certificate", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", false},
        {"empty", "", false},
        {"OpenSSH armour around something else",
         "-----BEGIN OPENSSH PRIVATE KEY-----\naGVsbG8gd29ybGQ=\n-----END OPENSSH PRIVATE "
         "KEY-----\n",
         false},
        {"PEM armour around something else",
         "-----BEGIN RSA PRIVATE KEY-----\naGVsbG8gd29ybGQ=\n-----END RSA PRIVATE KEY-----\n",
         false},
        {"cut short", kPkcs8Key.substr(0, kPkcs8Key.size() / 2), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isPrivateKeyText(c.text), c.want) << c.name;
    }
}

TEST_F(OwnKey, ErrorsNameTheFile) {
    const fs::path good = pair("good", kOpenSshKey, kOpenSshPublic);
    const fs::path noPub = dir / "no-pub";
    writeFile(noPub, kOpenSshKey);
    const fs::path notKey = pair("not-key", kOpenSshPublic, kOpenSshPublic);
    const fs::path emptyPub = pair("empty-pub", kPkcs8Key, " \n");
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path big = pair("big", std::string(64 * 1024 + 1, 'k'), kOpenSshPublic);
    fs::create_directory(dir / "a-dir");

    const std::string use = "Unable to use the SSH key: ";
    struct Case {
        fs::path path;
        std::string want;  // "" passes
    };
    const std::vector<Case> cases = {
        {good, ""},
        {dir / "missing",
         use + "open " + (dir / "missing").string() + ": No such file or directory"},
        {noPub, use + "open " + noPub.string() + ".pub: No such file or directory"},
        {notKey, use + notKey.string() + " is not an OpenSSH or PEM private key"},
        {emptyPub, use + emptyPub.string() + ".pub holds no public key"},
        {fifo, use + fifo.string() + " is not a regular file"},
        {dir / "a-dir", use + (dir / "a-dir").string() + " is not a regular file"},
        {big, use + big.string() + " is larger than 65536 bytes"},
    };
    for (const auto& c : cases) {
        const auto got = readOwnKeyPair(c.path.string());
        EXPECT_EQ(got ? std::string() : got.error().text(), c.want) << c.path;
    }
}

TEST_F(OwnKey, CopiedIntoTheStore) {
    const fs::path source = pair("id_ed25519", kOpenSshKey, kOpenSshPublic);
    fs::create_directories(dir / "machines" / "m1");
    const fs::path keyPath = dir / "machines" / "m1" / "id_rsa";
    // Whatever was at the key path is replaced, and a link there is not followed.
    const fs::path elsewhere = dir / "elsewhere";
    writeFile(elsewhere, "untouched");
    fs::create_symlink(elsewhere, keyPath);

    const auto pub = copyOwnSshKey(source.string(), keyPath.string());
    ASSERT_TRUE(pub) << pub.error().text();
    EXPECT_EQ(*pub, kOpenSshPublic);
    EXPECT_FALSE(fs::is_symlink(keyPath));
    EXPECT_EQ(readFile(keyPath), kOpenSshKey);
    EXPECT_EQ(readFile(keyPath.string() + ".pub"), kOpenSshPublic);
    EXPECT_EQ(readFile(elsewhere), "untouched");
    struct stat st {};
    ASSERT_EQ(::stat(keyPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((keyPath.string() + ".pub").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Nothing is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(keyPath.parent_path()), {}), 2);

    // The source is the store's own key: copied onto itself, unchanged.
    const auto again = copyOwnSshKey(keyPath.string(), keyPath.string());
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(readFile(keyPath), kOpenSshKey);
}

TEST_F(OwnKey, CopyFailsWithoutTheStoreDirectory) {
    const fs::path source = pair("id_ed25519", kOpenSshKey, kOpenSshPublic);
    const fs::path keyPath = dir / "gone" / "id_rsa";
    const auto pub = copyOwnSshKey(source.string(), keyPath.string());
    ASSERT_FALSE(pub);
    EXPECT_EQ(pub.error().text(),
              "Unable to copy the SSH key to " + keyPath.string() + ": No such file or directory");
}

}  // namespace
}  // namespace vantro::driver
