// Request heads as they arrive in pieces, and the request line.
#include "plugin/rpc_http.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantro::plugin::http {
namespace {

TEST(HeadReader, FindsTheEndHoweverTheHeadIsCut) {
    struct Case {
        std::string bytes;
        bool complete;
        std::string head, rest;
    };
    const std::vector<Case> cases = {
        {"CONNECT /_goRPC_ HTTP/1.0\n\n", true, "CONNECT /_goRPC_ HTTP/1.0\n\n", ""},
        {"CONNECT / HTTP/1.1\r\nHost: x\r\n\r\n\x0e\xff", true,
         "CONNECT / HTTP/1.1\r\nHost: x\r\n\r\n", "\x0e\xff"},
        {"GET / HTTP/1.1\n\r\nrest", true, "GET / HTTP/1.1\n\r\n", "rest"},
        {"\n\nafter", true, "\n\n", "after"},
        {"GET / HTTP/1.1\r\n\rX\n", false, "", ""},
        {"GET / HTTP/1.1\r\n", false, "", ""},
        {"\r\n\r", false, "", ""},
    };
    for (const Case& tc : cases) {
        // Every cut into two pieces, and byte by byte: the same end each time.
        for (std::size_t cut = 0; cut <= tc.bytes.size(); ++cut) {
            HeadReader r(1024);
            r.feed(std::string_view(tc.bytes).substr(0, cut));
            r.feed(std::string_view(tc.bytes).substr(cut));
            EXPECT_EQ(r.complete(), tc.complete) << tc.bytes << " cut at " << cut;
            if (tc.complete) {
                EXPECT_EQ(r.head(), tc.head) << "cut at " << cut;
                EXPECT_EQ(r.rest(), tc.rest) << "cut at " << cut;
            }
        }
        HeadReader bytewise(1024);
        for (char c : tc.bytes) {
            bytewise.feed(std::string_view(&c, 1));
        }
        EXPECT_EQ(bytewise.complete(), tc.complete) << tc.bytes;
        if (tc.complete) {
            // What follows the end arrives after it and is kept.
            EXPECT_EQ(bytewise.head(), tc.head);
            EXPECT_EQ(bytewise.rest(), tc.rest);
        }
    }
}

// A long head sent a byte at a time costs one look per byte, and no end is looked for past the
// bound; what arrives with the end in one piece is kept whole even when it runs past the bound.
TEST(HeadReader, LooksAtEachByteOnceAndStopsAtTheBound) {
    constexpr std::size_t kMax = 64 * 1024;
    HeadReader slow(kMax);
    const std::string line = "X-Filler: " + std::string(70, 'a') + "\r\n";
    std::size_t fed = 0;
    while (!slow.full()) {
        for (char c : line) {
            slow.feed(std::string_view(&c, 1));
            ++fed;
        }
    }
    EXPECT_FALSE(slow.complete());
    EXPECT_LE(slow.scanned(), fed);
    EXPECT_LE(slow.scanned(), kMax);

    HeadReader near(16);
    const std::string piece = "GET / HTTP/1.0\n\n" + std::string(100, 'g');
    EXPECT_TRUE(near.feed(piece));
    EXPECT_EQ(near.rest(), std::string(100, 'g'));

    HeadReader past(16);
    EXPECT_FALSE(past.feed("GET /0123456789 HTTP/1.0\n\n"));
    EXPECT_TRUE(past.full()) << "the end lies beyond the bound";
}

TEST(RequestLine, Parts) {
    struct Case {
        std::string head;
        std::string method, target, proto;
        bool rpc;
    };
    const std::vector<Case> cases = {
        {"CONNECT /_goRPC_ HTTP/1.0\n\n", "CONNECT", "/_goRPC_", "HTTP/1.0", true},
        {"CONNECT /_goRPC_ HTTP/1.1\r\nHost: x\r\n\r\n", "CONNECT", "/_goRPC_", "HTTP/1.1", true},
        {"CONNECT /_goRPC_?x HTTP/1.0\n\n", "CONNECT", "/_goRPC_?x", "HTTP/1.0", false},
        {"GET /_goRPC_ HTTP/1.0\n\n", "GET", "/_goRPC_", "HTTP/1.0", false},
        {"CONNECT /_goRPC_ FTP/1.0\n\n", "CONNECT", "/_goRPC_", "FTP/1.0", false},
        {"CONNECT /_goRPC_\n\n", "", "", "", false},
        {"", "", "", "", false},
    };
    for (const Case& tc : cases) {
        RequestLine r = parseRequestLine(tc.head);
        EXPECT_EQ(r.method, tc.method) << tc.head;
        EXPECT_EQ(r.target, tc.target) << tc.head;
        EXPECT_EQ(r.proto, tc.proto) << tc.head;
        EXPECT_EQ(isRpcConnect(r), tc.rpc) << tc.head;
    }
}

}  // namespace
}  // namespace vantro::plugin::http
