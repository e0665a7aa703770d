// Every wait of a request ends at its deadline with an error that says what did not finish and
// where; a throttled request is tried again as the settings say, and nothing else is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/api/api.hpp"
#include "support/http_test_server.hpp"
#include "support/raw_server.hpp"

namespace vantro::client {
namespace {

using namespace std::chrono_literals;
using test::HttpTestServer;
using test::RawServer;
using test::Reply;
using test::Tls;
using Clock = std::chrono::steady_clock;

const VtrRequest kGet{"GET", "tasks/t1", std::nullopt, {}};

// Small deadlines, and waits between attempts recorded instead of slept.
struct Settings {
    std::vector<Milliseconds> waits;
    TransportSettings transport;

    Settings() {
        transport.deadlines = Deadlines{300ms, 300ms, 300ms};
        transport.retry.sleep = [this](Milliseconds d) { waits.push_back(d); };
    }
    VtrApiClient client(const std::string& url, const std::string& caFile = {}) {
        transport.trust.certFile = caFile;
        ClientOptions options;
        options.apiURL = url;
        options.apiKey = "secret";
        options.transport = transport;
        return VtrApiClient(options);
    }
};

void stall(int fd, std::size_t = 0) {
    test::waitForClose(fd);
}

TEST(DeadlineTest, EachWaitEndsInItsError) {
    struct Case {
        std::string name;
        std::function<void(int, std::size_t)> peer;
        bool accepting = true;
        bool tls = false;
        std::string want;  // in the error text, after the host and port
    };
    const Case cases[] = {
        {"SYN dropped", stall, false, false, ": connect did not finish within 300ms"},
        {"accepted, then silence", stall, true, false, " sent no byte for 300ms"},
        {"silence in the middle of the head",
         [](int fd, std::size_t) {
             test::readRequestHead(fd);
             test::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-");
             stall(fd);
         },
         true, false, " sent no byte for 300ms"},
        {"silence in the middle of the body",
         [](int fd, std::size_t) {
             test::readRequestHead(fd);
             test::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"data\":");
             stall(fd);
         },
         true, false, " sent no byte for 300ms"},
        {"silence in the middle of the handshake", stall, true, true,
         ": handshake with 127.0.0.1:%d did not finish within 300ms"},
    };
    for (const auto& c : cases) {
        RawServer server(c.peer, c.accepting);
        Settings s;
        const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
        const std::string url = (c.tls ? "https://" : "http://") + hostPort;
        const auto started = Clock::now();
        const auto got = s.client(url).Do(kGet);
        const auto took = Clock::now() - started;
        ASSERT_FALSE(got.has_value()) << c.name;
        std::string want = c.want;
        if (const auto at = want.find("%d"); at != std::string::npos) {
            want.replace(at, 2, std::to_string(server.port()));
        } else {
            want.insert(0, c.want.starts_with(":") ? "dial tcp " + hostPort : "read: " + hostPort);
        }
        EXPECT_NE(got.error().text().find(want), std::string::npos)
            << c.name << ": " << got.error().text();
        EXPECT_NE(got.error().text().find(url), std::string::npos) << got.error().text();
        EXPECT_EQ(got.error().text().find("secret"), std::string::npos);
        EXPECT_GE(took, 250ms) << c.name;
        EXPECT_LT(took, 5s) << c.name;  // the bound, plus slack for a loaded machine
    }
}

// Puts `text` over the file at `path` in this mount namespace; empty, or what failed.
std::string bindOver(const char* path, const std::string& text) {
    char temp[] = "/tmp/stalled-lookup-XXXXXX";
    const int fd = mkstemp(temp);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        return std::string("cannot write what goes over ") + path;
    }
    close(fd);
    const int bound = mount(temp, path, nullptr, MS_BIND, nullptr);
    const int error = errno;
    unlink(temp);
    return bound == 0 ? std::string()
                      : std::string("cannot put ") + path + " in place: " + std::strerror(error);
}

// The name server of a child process in a network and mount namespace of its own: the only
// one it is given listens on loopback and never answers, and names are looked up by it alone
// (not through a local resolver service the host may have). Empty when that is set up, else
// what failed (most often: no privilege for the namespaces).
std::string stallNameServer() {
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        return std::string("unshare: ") + std::strerror(errno);
    }
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq lo{};
    std::strcpy(lo.ifr_name, "lo");
    if (ioctl(s, SIOCGIFFLAGS, &lo) != 0 ||
        (lo.ifr_flags |= IFF_UP, ioctl(s, SIOCSIFFLAGS, &lo)) != 0) {
        return "cannot bring loopback up";
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        return "cannot listen on port 53";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return std::string("cannot make the mounts private: ") + std::strerror(errno);
    }
    std::string failed =
        bindOver("/etc/resolv.conf", "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
    if (failed.empty() && access("/etc/nsswitch.conf", F_OK) == 0) {
        failed = bindOver("/etc/nsswitch.conf", "hosts: dns\n");
    }
    return failed;
}

// A name that is never resolved: the lookup ends at the connect deadline, and the request with
// it. Run in a child, whose namespaces end with it.
TEST(DeadlineTest, LookupThatNeverEndsEndsInItsError) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(out[0]);
        std::string report;
        if (const std::string failed = stallNameServer(); !failed.empty()) {
            report = "skip " + failed;
        } else {
            Settings s;
            const auto started = Clock::now();
            const auto got = s.client("http://api.stalled.test:8080/v1").Do(kGet);
            const auto took = std::chrono::duration_cast<Milliseconds>(Clock::now() - started);
            report = std::to_string(took.count()) + " " +
                     (got ? std::string("a reply") : got.error().text());
        }
        (void)!write(out[1], report.data(), report.size());
        _exit(0);
    }
    close(out[1]);
    std::string report;
    char buf[4096];
    pollfd p{out[0], POLLIN, 0};
    while (poll(&p, 1, 20'000) == 1) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        report.append(buf, static_cast<std::size_t>(n));
    }
    close(out[0]);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    if (report.starts_with("skip ")) {
        GTEST_SKIP() << "no network namespace here: " << report.substr(5);
    }
    ASSERT_FALSE(report.empty()) << "the child did not finish";
    const long took = std::strtol(report.c_str(), nullptr, 10);
    const std::string text = report.substr(report.find(' ') + 1);
    EXPECT_EQ(text,
              "Get \"http://api.stalled.test:8080/v1/tasks/t1?\": dial tcp: lookup "
              "api.stalled.test did not finish within 300ms");
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 5000);  // the bound, plus slack for a loaded machine
}

// A server that sends a byte now and then is slow, not stalled: the idle deadline counts from
// the last byte.
TEST(DeadlineTest, TricklingReplyIsNotCutShort) {
    RawServer server([](int fd, std::size_t) {
        test::readRequestHead(fd);
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n{\"data\":1}\n";
        for (char c : reply) {
            test::writeAll(fd, std::string(1, c));
            std::this_thread::sleep_for(20ms);
        }
        stall(fd);
    });
    Settings s;
    const auto got = s.client(server.url()).Do(kGet);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->Data, "1");
}

// A reply the API did not act on (429, 503) is asked again after Retry-After or a backoff, up to
// five attempts; the last answer stands. Other answers are taken as they are.
TEST(ThrottlingTest, RetriedAfterItsWait) {
    const std::string later = "Fri, 01 Jan 2100 00:00:00 GMT";
    const std::string earlier = "Mon, 01 Jan 2001 00:00:00 GMT";
    auto throttled = [](int code, std::optional<std::string> retryAfter) {
        Reply r = Reply::json(code, code == 429 ? "Too Many Requests" : "Service Unavailable",
                              R"({"errors":[{"errorCode":"SLOW","message":"later"}]})");
        if (retryAfter) {
            r.headers.emplace_back("Retry-After", *retryAfter);
        }
        return r;
    };
    struct Case {
        std::string name;
        std::vector<Reply> replies;
        int wantStatus;
        std::vector<std::pair<Milliseconds, Milliseconds>> wantWaits;  // each within [lo, hi]
    };
    const Reply ok = Reply::json(200, "OK", R"({"data":{}})");
    const std::vector<Case> cases = {
        {"429 with seconds", {throttled(429, "3"), ok}, 200, {{3000ms, 3000ms}}},
        {"429 with a date far ahead is capped",
         {throttled(429, later), ok},
         200,
         {{60000ms, 60000ms}}},
        {"429 with a date gone by", {throttled(429, earlier), ok}, 200, {{0ms, 0ms}}},
        {"429 with a word that is neither", {throttled(429, "soon"), ok}, 200, {{1000ms, 1250ms}}},
        {"429 without Retry-After", {throttled(429, std::nullopt), ok}, 200, {{1000ms, 1250ms}}},
        {"503", {throttled(503, std::nullopt), ok}, 200, {{1000ms, 1250ms}}},
        {"five 429 in a row: the last stands",
         {throttled(429, std::nullopt), throttled(429, std::nullopt), throttled(429, std::nullopt),
          throttled(429, std::nullopt), throttled(429, std::nullopt), ok},
         429,
         {{1000ms, 1250ms}, {2000ms, 2500ms}, {4000ms, 5000ms}, {8000ms, 10000ms}}},
        {"500 is not retried",
         {Reply::json(500, "Internal Server Error", R"({"errors":[]})"), ok},
         500,
         {}},
    };
    for (const auto& c : cases) {
        HttpTestServer server;
        for (const Reply& r : c.replies) {
            server.enqueue(r);
        }
        Settings s;
        const auto got = s.client(server.url()).Do(kGet);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
        EXPECT_EQ(got->StatusCode, c.wantStatus) << c.name;
        EXPECT_EQ(server.requests().size(), c.wantWaits.size() + 1) << c.name;
        ASSERT_EQ(s.waits.size(), c.wantWaits.size()) << c.name;
        for (std::size_t i = 0; i < s.waits.size(); ++i) {
            EXPECT_GE(s.waits[i], c.wantWaits[i].first) << c.name << " wait " << i;
            EXPECT_LE(s.waits[i], c.wantWaits[i].second) << c.name << " wait " << i;
        }
    }
}

TEST(ThrottlingTest, ThrottledPostIsSentAgainWhole) {
    HttpTestServer server;
    server.enqueue(Reply::json(429, "Too Many Requests", R"({"errors":[]})"));
    server.enqueue(Reply::json(200, "OK", R"({"taskId":"t1","taskStatus":"SUCCESS"})"));
    Settings s;
    const auto got = s.client(server.url()).Do(VtrRequest{"POST", "instances", "{\"a\":1}", {}});
    ASSERT_TRUE(got.has_value()) << got.error().text();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.requestLine, "POST /instances? HTTP/1.1");
        EXPECT_EQ(r.body, "{\"a\":1}");
        EXPECT_EQ(r.header("VT-Api-Key"), "secret");
    }
}

// The connection ends after the request went out and before any reply: a POST may have been
// done and is never sent again; a GET is, once.
TEST(ThrottlingTest, OnlyAGetIsSentAgainAfterAFailedConnection) {
    for (const std::string method : {"POST", "GET"}) {
        std::atomic<int> requests = 0;
        RawServer server([&](int fd, std::size_t) {
            if (test::readRequestHead(fd)) {
                ++requests;
            }
        });
        Settings s;
        const auto body = method == "POST" ? std::optional<std::string>("{}") : std::nullopt;
        const auto got = s.client(server.url()).Do(VtrRequest{method, "instances", body, {}});
        ASSERT_FALSE(got.has_value()) << method;
        EXPECT_TRUE(got.error().isPlain()) << method;
        EXPECT_NE(got.error().text().find("EOF"), std::string::npos) << got.error().text();
        EXPECT_EQ(requests.load(), method == "GET" ? 2 : 1) << method;
        EXPECT_TRUE(s.waits.empty()) << method;
    }
}

}  // namespace
}  // namespace vantro::client
