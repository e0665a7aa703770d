// The data-disk document travels byte for byte; any change of a blank breaks the guest's YAML.
// The user's own file goes as it is, or with that document in one multi-part document.
#include "driver/user_data.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vantro::driver {
namespace {

// Gives the digest as 64 lowercase hex digits, the form of the constant in DocumentBytes; with
// upper-case digits that comparison would fail on the same bytes.
std::string sha256Hex(std::string_view data) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
    std::string hex;
    for (unsigned char b : digest) {
        // Two hex digits and the closing zero byte that snprintf writes.
        char buf[3];
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

// The size, line count and blank checks say what kind of change was made, while the hash just says
// that there was one. They are EXPECTs, so one run reports all that differ. A wanted change to the
// document means new numbers here as well as a new hash.
TEST(UserData, DocumentBytes) {
    const std::string_view doc = kDataDiskUserData;
    EXPECT_EQ(doc.size(), 1110u);
    EXPECT_EQ(std::count(doc.begin(), doc.end(), '\n'), 40);
    EXPECT_EQ(doc.find('\r'), std::string_view::npos);
    EXPECT_TRUE(doc.starts_with("#cloud-config\nfs_setup:\n   - label:  data\n"));
    EXPECT_TRUE(doc.ends_with("            Requires=var-lib-docker.mount\n"));
    // Finds a blank before a line feed; the last line is covered too, since the document must end
    // in one.
    EXPECT_EQ(doc.find(" \n"), std::string_view::npos) << "trailing blank";
    EXPECT_EQ(doc.find('\t'), std::string_view::npos);
    EXPECT_EQ(sha256Hex(doc), "50aac34d1a17344d9003b6bbe62aa0fe4259776035cfa7b27b316541792b6aa4");
}

// One part of a multi-part document as a reader takes it apart: its header lines and its body,
// the line feed before the next boundary not included.
struct MimePart {
    std::vector<std::string> headers;
    std::string body;
};

// Takes the first `from` and the next `to` after it. Without `from` the result is empty; without
// `to` the length is larger than what is left, and substr cuts it to the end of the text.
std::string between(std::string_view s, std::string_view from, std::string_view to) {
    const auto a = s.find(from);
    if (a == std::string_view::npos) {
        return {};
    }
    const auto b = s.find(to, a + from.size());
    return std::string(s.substr(a + from.size(), b - a - from.size()));
}

// Splits at "\n--BOUNDARY"; the document must open with its own headers and end with the
// closing boundary.
std::vector<MimePart> splitMultipart(const std::string& doc, std::string* boundaryOut = nullptr) {
    const std::string boundary = between(doc, "boundary=\"", "\"");
    EXPECT_FALSE(boundary.empty()) << doc;
    EXPECT_TRUE(doc.starts_with("Content-Type: multipart/mixed; boundary=\"" + boundary +
                                "\"\nMIME-Version: 1.0\n\n--" + boundary + "\n"))
        << doc;
    EXPECT_TRUE(doc.ends_with("\n--" + boundary + "--\n")) << doc;
    if (boundaryOut != nullptr) {
        *boundaryOut = boundary;
    }
    std::vector<MimePart> parts;
    const std::string delimiter = "\n--" + boundary;
    // The first body starts after two dashes, the boundary and a line feed, hence the 3: for a
    // boundary of 5 characters the line takes 8.
    std::size_t at = doc.find("--" + boundary + "\n") + boundary.size() + 3;
    for (;;) {
        // The delimiter starts with the line feed that belongs to the boundary, so a file "x\n"
        // followed by "\n--" and the boundary comes back as "x\n", with its own line feed kept.
        const auto end = doc.find(delimiter, at);
        if (end == std::string::npos) {
            break;
        }
        const std::string part = doc.substr(at, end - at);
        // The first empty line ends the headers; later ones belong to the body and must stay in
        // it.
        const auto blank = part.find("\n\n");
        MimePart p;
        std::string head = part.substr(0, blank);
        // The last header line has no line feed after it, so min() puts its end at the end of the
        // head. For "A\nB" the steps are 0, 2 and then 4, which is past the size of 3 and ends the
        // loop.
        for (std::size_t i = 0; i <= head.size();) {
            const auto nl = std::min(head.find('\n', i), head.size());
            p.headers.push_back(head.substr(i, nl - i));
            i = nl + 1;
        }
        p.body = part.substr(blank + 2);
        parts.push_back(p);
        at = end + delimiter.size();
        // Two dashes right after the boundary mark the closing one.
        if (doc.compare(at, 2, "--") == 0) {
            break;
        }
        at += 1;  // the line feed after the boundary
    }
    return parts;
}

// Line feeds go first, because EVP_DecodeBlock doesn't accept them inside the text. It returns a
// multiple of three bytes, or a negative number on bad input, which becomes an empty string here.
// "aGk=" decodes to three bytes, and its one "=" takes the last off, leaving "hi".
std::string unbase64(std::string text) {
    std::erase(text, '\n');
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    while (text.ends_with('=')) {  // DecodeBlock counts the padding as data
        text.pop_back();
        out.pop_back();
    }
    return out;
}

// The type depends on the very first characters: "#!" alone is enough for a script, while one
// blank before it makes the file plain text. An empty file is plain text too.
TEST(UserData, ContentType) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"#!/bin/sh\necho hi\n", "text/x-shellscript"},
        {"#!", "text/x-shellscript"},
        {"#cloud-config\npackages: [htop]\n", "text/cloud-config"},
        {"#cloud-boothook\n", "text/plain"},
        {" #!/bin/sh\n", "text/plain"},
        {"echo hi\n", "text/plain"},
        {"", "text/plain"},
    };
    for (const auto& [doc, want] : cases) {
        EXPECT_EQ(userDataContentType(doc), want) << doc;
    }
}

// Goes through the four combinations of data disk and user file. Just the one with both makes a
// multi-part document; the others must come back without any wrapping.
TEST(UserData, WhatTheInstanceCarries) {
    const std::string script = "#!/bin/sh\ndocker pull alpine\n";
    EXPECT_EQ(instanceUserData(false, ""), "");
    EXPECT_EQ(instanceUserData(false, script), script);
    EXPECT_EQ(instanceUserData(true, ""), kDataDiskUserData);

    const auto parts = splitMultipart(instanceUserData(true, script));
    ASSERT_EQ(parts.size(), 2u);
    // Compares the whole header list, so an extra header or another order fails as well. The
    // data-disk part must come first.
    EXPECT_EQ(parts[0].headers, (std::vector<std::string>{
                                    "Content-Type: text/cloud-config; charset=\"us-ascii\"",
                                    "MIME-Version: 1.0",
                                    "Content-Transfer-Encoding: 7bit",
                                    "Content-Disposition: attachment; filename=\"data-disk\"",
                                }));
    EXPECT_EQ(parts[0].body, kDataDiskUserData);
    EXPECT_EQ(parts[1].headers, (std::vector<std::string>{
                                    "Content-Type: text/x-shellscript; charset=\"us-ascii\"",
                                    "MIME-Version: 1.0",
                                    "Content-Transfer-Encoding: 7bit",
                                    "Content-Disposition: attachment; filename=\"user-data\"",
                                }));
    EXPECT_EQ(parts[1].body, script);
}

TEST(UserData, PartsByteForByte) {
    struct Case {
        std::string name, file, wantType;
    };
    // Bodies that a builder could easily alter: one must not gain a final line feed, others must
    // not lose empty lines or carriage returns. The file with boundary-like lines would be cut
    // apart by the reader if the chosen boundary occurred in it.
    const std::vector<Case> cases = {
        {"no final line feed", "#cloud-config\nruncmd: [ls]", "text/cloud-config"},
        {"blank lines at the end", "#!/bin/sh\n\n\n", "text/x-shellscript"},
        {"carriage returns", "#!/bin/sh\r\necho hi\r\n", "text/x-shellscript"},
        {"a line like a boundary", "--==vantro-boundary-0==\n--==vantro-boundary-0==--\n",
         "text/plain"},
        {"a single line feed", "\n", "text/plain"},
    };
    for (const auto& c : cases) {
        std::string boundary;
        const auto parts = splitMultipart(multipartUserData(kDataDiskUserData, c.file), &boundary);
        ASSERT_EQ(parts.size(), 2u) << c.name;
        EXPECT_EQ(parts[0].body, kDataDiskUserData) << c.name;
        EXPECT_EQ(parts[1].body, c.file) << c.name;
        EXPECT_EQ(parts[1].headers[0], "Content-Type: " + c.wantType + "; charset=\"us-ascii\"")
            << c.name;
        EXPECT_EQ(c.file.find(boundary), std::string::npos) << c.name;
    }
}

// Text beyond ASCII travels in Base64, as cloud-init's own tool sends it: its parser would
// otherwise not give the bytes back as they were.
TEST(UserData, TextBeyondAsciiInBase64) {
    // These are 234 bytes in UTF-8, which make 312 Base64 characters, more than four lines of 76,
    // so the line limit below is really put to use.
    const std::string file = "#!/bin/sh\necho \"Grüße, 世界\"\n" + std::string(200, 'x') + "\n";
    const auto parts = splitMultipart(multipartUserData(kDataDiskUserData, file));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1].headers[0], "Content-Type: text/x-shellscript; charset=\"utf-8\"");
    EXPECT_EQ(parts[1].headers[2], "Content-Transfer-Encoding: base64");
    EXPECT_EQ(unbase64(parts[1].body), file);
    // Measures each line without its line feed; min() serves a last line that has none. MIME
    // allows at most 76 characters a line in Base64.
    for (std::size_t i = 0, nl = 0; i < parts[1].body.size(); i = nl + 1) {
        nl = std::min(parts[1].body.find('\n', i), parts[1].body.size());
        EXPECT_LE(nl - i, 76u);
    }
    EXPECT_EQ(parts[0].body, kDataDiskUserData);  // the ASCII part stays as it is
}

TEST(UserData, ReadingTheFile) {
    namespace fs = std::filesystem;
    // mkdtemp writes the name it picked over the X's, so it needs a string that can be changed.
    std::string tmpl = (fs::temp_directory_path() / "vantro-userdata-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    // Binary mode keeps the bytes as given. The calls in the table below create the files while
    // the table is built, before the loop reads the first one.
    auto file = [&](const std::string& name, const std::string& content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return (dir / name).string();
    };
    // Exactly the limit must be accepted and one byte more refused. The expected message spells
    // out 65536, so it has to change along with the constant.
    const std::string limit(kMaxUserDataBytes, 'a');
    // The length is given because a string built from a plain literal would stop at the zero byte:
    // 10 bytes of first line, the zero and 4 of "tail" make 15.
    const std::string withNul = std::string("#!/bin/sh\n\0tail", 15);
    const std::string fifo = (dir / "fifo").string();
    // Opening a FIFO for reading normally waits for a writer, and there is none here, so a reader
    // that did so would hang the test instead of returning the error.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string prefix = "Error reading the user data file: ";
    struct Case {
        std::string path, wantData, wantError;
    };
    // In "latin1" the byte E9 would open a three-byte UTF-8 sequence, which a line feed can't
    // continue. The "utf8" file has the same letter properly encoded and passes, as does a zero
    // byte.
    const std::vector<Case> cases = {
        {file("ok", "#!/bin/sh\n"), "#!/bin/sh\n", ""},
        {file("empty", ""), "", ""},
        {file("limit", limit), limit, ""},
        {file("nul", withNul), withNul, ""},
        {file("utf8", "é\n"), "é\n", ""},
        {file("over", limit + "a"), "",
         prefix + (dir / "over").string() + " is larger than 65536 bytes"},
        {file("latin1", "caf\xe9\n"), "",
         prefix + (dir / "latin1").string() + " is not UTF-8 text"},
        {(dir / "missing").string(), "",
         prefix + "open " + (dir / "missing").string() + ": No such file or directory"},
        {dir.string(), "", prefix + dir.string() + " is not a regular file"},
        {fifo, "", prefix + fifo + " is not a regular file"},
    };
    for (const auto& c : cases) {
        const auto got = readUserDataFile(c.path);
        if (c.wantError.empty()) {
            // Stops the test before the value is taken out of a failed result.
            ASSERT_TRUE(got) << c.path << ": " << got.error().text();
            EXPECT_EQ(*got, c.wantData) << c.path;
        } else {
            ASSERT_FALSE(got) << c.path;
            EXPECT_EQ(got.error().text(), c.wantError);
        }
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace vantro::driver
