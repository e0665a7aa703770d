// The RPC endpoint on a real loopback socket: calls on one connection run side by side, a
// fault in a method is an error reply, and the hand-offs of the serving loop.
#include "plugin/rpc.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "driver/driver.hpp"
#include "plugin/fault_trap.hpp"
#include "plugin/host_types.hpp"
#include "plugin/plugin_server.hpp"
#include "plugin/signals.hpp"

namespace vantro::plugin {
namespace {

using gob::Type;
using gob::Value;

const Type& requestType() {
    static const Type t{
        Type::Kind::Struct,
        0,
        "Request",
        {{"ServiceMethod", &Type::Of(gob::ids::String)}, {"Seq", &Type::Of(gob::ids::Uint)}},
        nullptr};
    return t;
}

class SocketReader final : public gob::ByteReader {
  public:
    explicit SocketReader(int fd) : fd_(fd) {}
    std::size_t read(char* dst, std::size_t n) override {
        ssize_t k = ::recv(fd_, dst, n, 0);
        return k > 0 ? static_cast<std::size_t>(k) : 0;
    }

  private:
    int fd_;
};

// A client of the endpoint speaking gob by hand, as the host's client would.
class Client {
  public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // A safety net so a broken server fails the test instead of hanging it.
        timeval tv{60, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string hello = "CONNECT /_goRPC_ HTTP/1.0\n\n";
        ::send(fd_, hello.data(), hello.size(), 0);
        std::string reply(kConnected.size(), '\0');
        std::size_t got = 0;
        while (got < reply.size()) {
            ssize_t n = ::recv(fd_, reply.data() + got, reply.size() - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(reply, kConnected);
        reader_ = std::make_unique<SocketReader>(fd_);
        dec_ = std::make_unique<gob::Decoder>(*reader_);
    }
    ~Client() { ::close(fd_); }

    void send(const std::string& method, std::uint64_t seq) {
        std::string out;
        enc_.encode(
            out, requestType(),
            Value::Struct({{"ServiceMethod", Value::String(method)}, {"Seq", Value::Uint(seq)}}));
        enc_.encode(out, types::Empty(), Value::Struct({}));
        ::send(fd_, out.data(), out.size(), 0);
    }

    struct Answer {
        std::uint64_t seq = 0;
        std::string error;
        Value body;
    };
    Answer receive() {
        Answer a;
        auto h = dec_->decode();
        EXPECT_TRUE(h) << (h ? "" : h.error().text());
        if (!h) {
            return a;
        }
        if (const Value* s = h->field("Seq")) {
            a.seq = s->unsignedInt;
        }
        if (const Value* e = h->field("Error")) {
            a.error = e->text;
        }
        auto b = dec_->decode();
        EXPECT_TRUE(b);
        if (b) {
            a.body = *b;
        }
        return a;
    }

  private:
    int fd_ = -1;
    gob::Encoder enc_;
    std::unique_ptr<SocketReader> reader_;
    std::unique_ptr<gob::Decoder> dec_;
};

Method simple(std::string name, Method::Call call) {
    return Method{std::move(name), ArgKind::Empty, "*struct {}", "*int",
                  [call](Value&&, const gob::Decoder&) -> Expected<Method::Call> { return call; }};
}

// Forty real frames deep (the barrier keeps the compiler from folding the recursion).
[[gnu::noinline]] int throwFrom(int depth) {
    if (depth == 0) {
        throw std::runtime_error("boom");
    }
    int r = throwFrom(depth - 1);
    asm volatile("" ::: "memory");
    return r + 1;
}

// A call that runs until the test lets it go.
struct Latch {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

// One endpoint for the whole test program, as in the plugin: the host's method set under its
// service name, plus a few methods of the test's own, and a serving loop taking heartbeats.
struct Served {
    driver::Driver record;
    Signals signals;
    PluginServer plugin{record, signals};
    RpcServer server;
    Latch slow;
    int port = 0;

    Served() {
        auto l = listenLoopback();
        EXPECT_TRUE(l);
        port = l->second;
        std::vector<Method> methods = plugin.methods();
        methods.push_back(simple("Slow", [this]() -> Expected<Reply> {
            slow.wait();
            return Reply::Int(1);
        }));
        methods.push_back(simple("Fast", []() -> Expected<Reply> { return Reply::Int(7); }));
        methods.push_back(
            simple("Throws", []() -> Expected<Reply> { throw std::runtime_error("bad state"); }));
        methods.push_back(simple("Panics", []() -> Expected<Reply> {
            return underFaultTrap([]() -> Expected<Reply> { return Reply::Int(throwFrom(40)); });
        }));
        server.registerService("RPCServerDriver", std::move(methods));
        std::thread([this, fd = l->first] { server.serveListener(fd); }).detach();
        std::thread([this] {
            while (signals.next(std::chrono::hours(1)) == Signals::Event::Heartbeat) {
            }
        }).detach();
    }
};

// Threads of the endpoint keep using it until the program ends, so it is never destroyed.
Served& served() {
    static Served& s = *new Served();
    return s;
}

TEST(Endpoint, HeartbeatAndVersionWhileACallRuns) {
    Client c(served().port);
    c.send("RPCServerDriver.Slow", 1);
    c.send("RPCServerDriver.Heartbeat", 2);
    c.send("RPCServerDriver.GetVersion", 3);
    // Slow is still waiting to be released: the two later calls must be answered first.
    auto a = c.receive();
    auto b = c.receive();
    if (a.seq > b.seq) {
        std::swap(a, b);
    }
    EXPECT_EQ(a.seq, 2u);
    EXPECT_EQ(a.error, "");
    EXPECT_EQ(a.body.kind, Value::Kind::Struct);
    EXPECT_EQ(b.seq, 3u);
    EXPECT_EQ(b.body.integer, 1);
    served().slow.release();
    auto slow = c.receive();
    EXPECT_EQ(slow.seq, 1u);
    EXPECT_EQ(slow.body.integer, 1);
}

TEST(Endpoint, FaultsAreErrorReplies) {
    Client c(served().port);
    struct Case {
        std::string method;
        std::string wantErrorPrefix;
    };
    const std::vector<Case> cases = {
        {"RPCServerDriver.Throws", "Internal error in the driver: bad state"},
        {"RPCServerDriver.Panics", "Panic in the driver: boom\n"},
        {"RPCServerDriver.Nope", "rpc: can't find method RPCServerDriver.Nope"},
        {"Other.Fast", "rpc: can't find service Other.Fast"},
        {"NoDot", "rpc: service/method request ill-formed: NoDot"},
    };
    std::uint64_t seq = 10;
    for (const auto& tc : cases) {
        c.send(tc.method, ++seq);
        auto a = c.receive();
        EXPECT_EQ(a.seq, seq);
        EXPECT_TRUE(a.error.starts_with(tc.wantErrorPrefix)) << tc.method << ": " << a.error;
        EXPECT_EQ(a.body.kind, Value::Kind::Struct) << "an error reply carries struct{}";
        if (tc.method == "RPCServerDriver.Panics") {
            // The dump is the stack at the throw: at least the forty nested frames.
            std::size_t lines = std::count(a.error.begin(), a.error.end(), '\n');
            EXPECT_GE(lines, 40u) << a.error;
        }
    }
    c.send("RPCServerDriver.Fast", 99);
    EXPECT_EQ(c.receive().body.integer, 7) << "the connection goes on after the faults";
}

TEST(Signals, HandOffs) {
    Signals s;
    std::thread sender([&] { s.heartbeat(); });  // returns only once the loop has taken it
    EXPECT_EQ(s.next(std::chrono::hours(1)), Signals::Event::Heartbeat);
    sender.join();
    EXPECT_EQ(s.next(std::chrono::milliseconds(1)), Signals::Event::Timeout);

    std::vector<std::thread> many;
    for (int i = 0; i < 5; ++i) {
        many.emplace_back([&] { s.heartbeat(); });
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(s.next(std::chrono::hours(1)), Signals::Event::Heartbeat);
    }
    for (auto& t : many) {
        t.join();
    }
}

}  // namespace
}  // namespace vantro::plugin
