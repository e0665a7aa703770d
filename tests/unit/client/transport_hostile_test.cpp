// The transport against servers and proxies that misbehave: each case is a fault that a
// hostile or broken peer could use to make the client take a forged reply, leak the key, resend
// a change or spin.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "client/api/api.hpp"
#include "client/api/http_wire.hpp"
#include "support/http_test_server.hpp"
#include "support/raw_server.hpp"

namespace vantro::client {
namespace {

using test::HttpTestServer;
using test::RawServer;
using test::RecordedRequest;
using test::Reply;
using test::Tls;

const VtrRequest kGet{"GET", "tasks/t1", std::nullopt, {}};

// A proxy that answers CONNECT with 200 and then, before relaying, with a reply of its own:
// taken as the origin's, it would be read in place of the real one.
TEST(HostilePeerTest, BytesAfterTheConnectReplyAreRefused) {
    HttpTestServer secure(Tls::On);
    HttpTestServer proxy;
    const int securePort = secure.port();
    proxy.setHandler([securePort](const RecordedRequest&) {
        Reply r = Reply::bytes(
            "HTTP/1.1 200 Connection established\r\n\r\n"
            "HTTP/1.1 200 OK\r\nContent-Length: 22\r\n\r\n{\"data\":[\"forged\"]}  ",
            false);
        r.tunnelTo = securePort;
        return r;
    });
    test::ScopedEnv trust("SSL_CERT_FILE", secure.caFile());
    test::ScopedEnv upper("HTTPS_PROXY", proxy.url());
    const VtrApiClient client("https://api.vantro.test:" + std::to_string(securePort) + "/v1",
                              "secret");
    const auto got = client.Do(kGet);
    ASSERT_FALSE(got.has_value()) << got->Data;
    EXPECT_NE(got.error().text().find("the proxy sent bytes after its CONNECT reply"),
              std::string::npos)
        << got.error().text();
    EXPECT_TRUE(secure.requests().empty());
}

// Only http:// proxies are spoken to; a socks5 one is not taken for a host named "socks5".
TEST(HostilePeerTest, ProxySchemesOtherThanHttpAreRefused) {
    const char* proxies[] = {"socks5://127.0.0.1:1080", "https://127.0.0.1:3128"};
    for (const char* proxy : proxies) {
        test::ScopedEnv upper("HTTP_PROXY", std::string(proxy));
        test::ScopedEnv cgi("REQUEST_METHOD", std::nullopt);
        test::ScopedEnv noProxy("NO_PROXY", std::nullopt);
        test::ScopedEnv noProxyLower("no_proxy", std::nullopt);
        const VtrApiClient client("http://api.vantro.test/v1", "secret");
        const auto got = client.Do(kGet);
        ASSERT_FALSE(got.has_value()) << proxy;
        EXPECT_NE(got.error().text().find("unsupported proxy scheme"), std::string::npos)
            << got.error().text();
    }
}

// In a CGI program HTTP_PROXY may have come from a request's "Proxy:" header: it is not used
// (HTTPS_PROXY still is). Checked on the settings, so that no request leaves the machine.
TEST(HostilePeerTest, HttpProxyIgnoredInACgiEnvironment) {
    test::ScopedEnv upper("HTTP_PROXY", std::string("http://127.0.0.1:3128"));
    test::ScopedEnv lower("http_proxy", std::string("http://127.0.0.1:3130"));
    test::ScopedEnv secure("HTTPS_PROXY", std::string("http://127.0.0.1:3129"));
    for (const bool cgi : {false, true}) {
        test::ScopedEnv method("REQUEST_METHOD",
                               cgi ? std::optional<std::string>("GET") : std::nullopt);
        const ProxySettings proxies = TransportSettings::fromEnvironment().proxy;
        EXPECT_EQ(proxies.http, cgi ? "" : "http://127.0.0.1:3128") << cgi;
        EXPECT_EQ(proxies.https, "http://127.0.0.1:3129") << cgi;
    }
}

// A POST cut off while it was being written on a kept-alive connection may have reached the
// API: it is not written again on a new connection.
TEST(HostilePeerTest, PartlyWrittenPostIsNotResent) {
    std::atomic<int> requests = 0;
    RawServer server([&](int fd, std::size_t connection) {
        if (connection == 1) {
            test::readRequestHead(fd);
            test::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
            ++requests;
            char some[4096];
            (void)::recv(fd, some, sizeof some, 0);  // a little of the POST, then a reset
            test::resetConnection(fd);
            return;
        }
        ++requests;  // a resend
        test::resetConnection(fd);
    });
    const VtrApiClient client(server.url(), "k");
    ASSERT_TRUE(client.Do(kGet).has_value());
    const auto got = client.Do(VtrRequest{"POST", "instances", std::string(8 << 20, 'x'), {}});
    EXPECT_FALSE(got.has_value());
    EXPECT_EQ(server.accepted(), 1u);
    EXPECT_EQ(requests.load(), 1);
}

// Informational replies are skipped, but not without end.
TEST(HostilePeerTest, InformationalRepliesAreBounded) {
    struct Case {
        int informational;
        bool ok;
    };
    for (const Case c : {Case{5, true}, Case{6, false}, Case{1000, false}}) {
        std::string raw;
        for (int i = 0; i < c.informational; ++i) {
            raw += "HTTP/1.1 100 Continue\r\n\r\n";
        }
        raw += "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}";
        HttpTestServer server;
        server.enqueue(Reply::bytes(raw, true));
        const auto got = VtrApiClient(server.url(), "k").Do(kGet);
        EXPECT_EQ(got.has_value(), c.ok) << c.informational;
        if (!got) {
            EXPECT_NE(got.error().text().find("more than 5 informational replies"),
                      std::string::npos)
                << got.error().text();
        }
    }
}

// A body that runs to the end of the stream is whole only when TLS says the stream ended: a TCP
// close without close_notify may be an attacker's cut.
TEST(HostilePeerTest, TlsBodyCutWithoutCloseNotifyIsAnError) {
    for (const bool notify : {true, false}) {
        HttpTestServer server(Tls::On);
        Reply r = Reply::bytes("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n{\"data\":[]}", true);
        r.withoutCloseNotify = !notify;
        server.enqueue(r);
        test::ScopedEnv trust("SSL_CERT_FILE", server.caFile());
        const auto got = VtrApiClient(server.url(), "k").Do(kGet);
        if (notify) {
            ASSERT_TRUE(got.has_value()) << got.error().text();
            EXPECT_EQ(got->Data, "[]");
        } else {
            ASSERT_FALSE(got.has_value());
            EXPECT_NE(got.error().text().find("unexpected EOF"), std::string::npos)
                << got.error().text();
        }
    }
}

// The certificate must name the host in a DNS name, without partial wildcards, as Go checks
// it; the key is sent only after that.
TEST(HostilePeerTest, HostNameCheckedAsGoChecksIt) {
    struct Case {
        std::string names;  // the certificate's subjectAltName ("": a common name alone)
        std::string host;
        bool ok;
    };
    const Case cases[] = {
        {"DNS:api.vantro.test", "api.vantro.test", true},
        {"DNS:*.vantro.test", "api.vantro.test", true},
        {"", "localhost", false},  // common name "localhost", no SAN
        {"DNS:a*.vantro.test", "api.vantro.test", false},
        {"DNS:other.vantro.test", "api.vantro.test", false},
    };
    for (const auto& c : cases) {
        HttpTestServer secure(Tls::On, c.names);
        HttpTestServer proxy;
        const int securePort = secure.port();
        proxy.setHandler([securePort](const RecordedRequest&) {
            Reply r = Reply::bytes("HTTP/1.1 200 Connection established\r\n\r\n", false);
            r.tunnelTo = securePort;
            return r;
        });
        test::ScopedEnv trust("SSL_CERT_FILE", secure.caFile());
        test::ScopedEnv upper("HTTPS_PROXY", proxy.url());
        test::ScopedEnv noProxy("NO_PROXY", std::nullopt);
        // Through the proxy, so that a name other than the loopback's can be asked for.
        const std::string base = "https://" + c.host + ":" + std::to_string(securePort) + "/v1";
        const auto got = VtrApiClient(base, "secret").Do(kGet);
        EXPECT_EQ(got.has_value(), c.ok) << c.names << " for " << c.host;
        if (!c.ok) {
            EXPECT_TRUE(secure.requests().empty()) << c.names;
        }
    }
}

// Once a redirect has left the first origin, the key stays behind for the rest of the chain,
// also when the chain comes back to it: that path was chosen by the other origin.
TEST(HostilePeerTest, KeyStaysDroppedWhenARedirectReturns) {
    HttpTestServer origin;
    HttpTestServer other;
    other.setHandler([&origin](const RecordedRequest&) {
        return Reply{302, "Found", {{"Location", origin.url() + "/collect"}}, "", false};
    });
    const std::string away = other.url() + "/bounce";
    origin.setHandler([away](const RecordedRequest& r) {
        if (r.target == "/v1/tasks/t1?") {
            return Reply{302, "Found", {{"Location", away}}, "", false};
        }
        return Reply::json(200, "OK", "{}");
    });
    ASSERT_TRUE(VtrApiClient(origin.url() + "/v1", "secret").Do(kGet).has_value());
    const auto atOrigin = origin.requests();
    ASSERT_EQ(atOrigin.size(), 2u);
    EXPECT_EQ(atOrigin[0].header("VT-Api-Key"), "secret");
    EXPECT_EQ(atOrigin[1].target, "/collect");
    EXPECT_EQ(atOrigin[1].header("VT-Api-Key"), std::nullopt);
    EXPECT_EQ(atOrigin[1].raw.find("secret"), std::string::npos);
}

// A status line without a reason phrase is read whatever the pieces it arrives in.
TEST(HostilePeerTest, StatusLineWithoutReasonInPieces) {
    for (const std::size_t cut :
         {std::size_t{4}, std::size_t{11}, std::size_t{12}, std::size_t{13}}) {
        const std::string raw = "HTTP/1.1 200\r\nContent-Length: 2\r\n\r\n{}";
        RawServer server([&](int fd, std::size_t) {
            test::readRequestHead(fd);
            test::writeAll(fd, raw.substr(0, cut));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            test::writeAll(fd, raw.substr(cut));
            test::waitForClose(fd);
        });
        const auto got = VtrApiClient(server.url(), "k").Do(kGet);
        ASSERT_TRUE(got.has_value()) << cut << ": " << got.error().text();
        EXPECT_EQ(got->StatusCode, 200) << cut;
    }
}

// A port beyond 65535 is refused, not taken modulo 65536 for another port.
TEST(HostilePeerTest, PortOutOfRangeIsRefused) {
    for (const char* port : {"65536", "99999999999999999999"}) {
        const auto got = VtrApiClient(std::string("http://127.0.0.1:") + port, "k").Do(kGet);
        ASSERT_FALSE(got.has_value()) << port;
        EXPECT_NE(got.error().text().find("invalid port"), std::string::npos) << got.error().text();
    }
}

}  // namespace
}  // namespace vantro::client
