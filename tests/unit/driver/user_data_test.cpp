// The data-disk document travels byte for byte; any change of a blank breaks the guest's YAML.
#include "driver/user_data.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace vantro::driver {
namespace {

std::string sha256Hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string hex;
    for (unsigned char b : digest) {
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

TEST(UserData, DocumentBytes) {
    const std::string_view doc = kDataDiskUserData;
    EXPECT_EQ(doc.size(), 1110u);
    EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 40);
    EXPECT_EQ(doc.find('\r'), std::string_view::npos);
    EXPECT_TRUE(doc.starts_with("#cloud-config\nfs_setup:\n   - label:  data\n"));
    EXPECT_TRUE(doc.ends_with("            Requires=var-lib-docker.mount\n"));
    EXPECT_EQ(doc.find(" \n"), std::string_view::npos) << "trailing blank";
    EXPECT_EQ(doc.find('\t'), std::string_view::npos);
    EXPECT_EQ(sha256Hex(doc), "50aac34d1a17344d9003b6bbe62aa0fe4259776035cfa7b27b316541792b6aa4");
}

}  // namespace
}  // namespace vantro::driver
