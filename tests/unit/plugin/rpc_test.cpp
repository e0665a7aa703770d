// The RPC endpoint on a real loopback socket: calls on one connection run side by side, a
// fault in a method is an error reply, and the hand-offs of the serving loop.
#include "plugin/rpc_server.hpp"

#include <gtest/gtest.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/log.hpp"
#include "driver/driver.hpp"
#include "plugin/fault_trap.hpp"
#include "plugin/host_types.hpp"
#include "plugin/plugin_server.hpp"
#include "plugin/signals.hpp"
#include "support/rpc_wire.hpp"

namespace vantro::plugin {
namespace {

using gob::Type;
using gob::Value;

using testing::request;
using testing::SocketReader;

// A client of the endpoint speaking gob by hand, as the host's client would.
class Client {
  public:
    explicit Client(int port) {
        socketFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(socketFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        // A safety net so a broken server fails the test instead of hanging it.
        timeval tv{60, 0};
        ::setsockopt(socketFd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string hello = "CONNECT /_goRPC_ HTTP/1.0\n\n";
        ::send(socketFd, hello.data(), hello.size(), MSG_NOSIGNAL);
        std::string reply(kConnected.size(), '\0');
        std::size_t got = 0;
        while (got < reply.size()) {
            ssize_t n = ::recv(socketFd, reply.data() + got, reply.size() - got, 0);
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        EXPECT_EQ(reply, kConnected);
        reader = std::make_unique<SocketReader>(socketFd);
        dec = std::make_unique<gob::Decoder>(*reader);
    }
    ~Client() { ::close(socketFd); }
    int fd() const { return socketFd; }

    void send(const std::string& method, std::uint64_t seq) {
        std::string out = request(enc, method, seq);
        ::send(socketFd, out.data(), out.size(), MSG_NOSIGNAL);
    }

    struct Answer {
        std::uint64_t seq = 0;
        std::string error;
        Value body;
    };
    Answer receive() {
        Answer a;
        auto h = dec->decode();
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
        auto b = dec->decode();
        EXPECT_TRUE(b);
        if (b) {
            a.body = *b;
        }
        return a;
    }

  private:
    int socketFd = -1;
    gob::Encoder enc;
    std::unique_ptr<SocketReader> reader;
    std::unique_ptr<gob::Decoder> dec;
};

Method simple(std::string name, Method::Call call, bool quick = false) {
    Method m{std::move(name), ArgKind::Empty, "*struct {}", "*int",
             [call](Value&&, const gob::Decoder&) -> Expected<Method::Call> { return call; }};
    m.quick = quick;
    return m;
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
    void close() {
        std::lock_guard lock(mu);
        open = false;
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
    served().slow.close();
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

// The status page lists each host method with the Go types of its argument and reply, as the
// host's own server would.
TEST(Endpoint, StatusPageShowsTheHostsTypes) {
    driver::Driver record;
    Signals signals;
    PluginServer plugin(record, signals);
    RpcServer server;
    server.registerService("RPCServerDriver", plugin.methods());
    const std::string page = server.debugPage();
    const std::vector<std::string> rows = {
        "GetVersion(*struct {}, *int)",
        "GetConfigRaw(*struct {}, *[]uint8)",
        "SetConfigRaw([]uint8, *struct {})",
        "GetCreateFlags(*struct {}, *[]mcnflag.Flag)",
        "SetConfigFromFlags(*drivers.DriverOptions, *struct {})",
        "Create(*struct {}, *struct {})",
        "GetState(*struct {}, *state.State)",
        "GetURL(*struct {}, *string)",
        "GetIPv6(*struct {}, *string)",
        "GetSSHPort(*struct {}, *int)",
        "DriverName(*struct {}, *string)",
        "Heartbeat(*struct {}, *struct {})",
        "Close(*struct {}, *struct {})",
    };
    for (const auto& row : rows) {
        EXPECT_NE(page.find("<td align=left font=fixed>" + row + " error</td>"), std::string::npos)
            << row;
    }
    EXPECT_EQ(plugin.methods().size(), 24u) << "every method of the host's driver interface";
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

    // A stop signal wakes the loop at once and stays: the process is on its way out.
    std::thread interrupter([&] { s.interrupt(SIGTERM); });
    EXPECT_EQ(s.next(std::chrono::hours(1)), Signals::Event::Interrupt);
    interrupter.join();
    EXPECT_EQ(s.interruptSignal(), SIGTERM);
    EXPECT_EQ(s.next(std::chrono::hours(1)), Signals::Event::Interrupt);
}

// --- bounds: what peers that misbehave can make the endpoint hold ---

// A server of its own with the given bounds: GetVersion (answered on the spot), Big, whose
// 8 MiB reply fills the socket buffers of a peer that does not read (on the worker unless
// quick), and Huge, 64 MiB on the spot. It lives until the test program ends.
RpcServer& serverWith(ServerLimits limits, int& port, bool bigIsQuick = false) {
    auto l = listenLoopback();
    EXPECT_TRUE(l);
    port = l->second;
    auto* server = new RpcServer(limits);
    std::vector<Method> methods;
    methods.push_back(simple(
        "GetVersion", [] { return Expected<Reply>(Reply::Int(1)); }, true));
    methods.push_back(simple(
        "Big", [] { return Expected<Reply>(Reply::Bytes(std::string(8 << 20, 'x'))); },
        bigIsQuick));
    methods.push_back(simple(
        "Huge", [] { return Expected<Reply>(Reply::Bytes(std::string(64 << 20, 'x'))); }, true));
    server->registerService("RPCServerDriver", std::move(methods));
    std::thread([server, fd = l->first] { server->serveListener(fd); }).detach();
    return *server;
}

int dial(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
}

// The handshake and `calls` Big requests, sent without reading anything back.
std::string greedyBytes(int calls) {
    std::string out = "CONNECT /_goRPC_ HTTP/1.0\n\n";
    gob::Encoder enc;
    for (int i = 1; i <= calls; ++i) {
        out += request(enc, "RPCServerDriver.Big", static_cast<std::uint64_t>(i));
    }
    return out;
}

int threadsOfThisProcess() {
    FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    int n = -1;
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        std::sscanf(line, "Threads: %d", &n);
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return n;
}

// Polls the server's accounting until pred holds; a deadline far past any loaded machine's
// delay turns a hang into a failure.
template <class P>
ServerStats waitFor(const RpcServer& s, P pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    ServerStats st = s.stats();
    while (!pred(st) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        st = s.stats();
    }
    return st;
}

// Peers that send calls, half-close and never read: a connection keeps its place while its
// replies are still blocked in their writes, so the connections, calls and threads stay within
// the bounds however many peers come. (The calls are answered on the spot: what waits for the
// worker is dropped once its peer has closed.)
TEST(EndpointBounds, PeersThatDoNotReadStayWithinTheBounds) {
    ServerLimits limits;
    limits.maxConnections = 3;
    limits.maxCallsPerConnection = 4;
    limits.writeTimeLimit = std::chrono::hours(1);  // the writes stay blocked
    int port = 0;
    const int threadsBefore = threadsOfThisProcess();
    RpcServer& server = serverWith(limits, port, true);
    std::vector<int> peers;
    for (int i = 0; i < 12; ++i) {
        int fd = dial(port);
        const std::string bytes = greedyBytes(3);  // fewer than the calls bound: reading ends
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        peers.push_back(fd);
    }
    const ServerStats st = waitFor(server, [](const ServerStats& s) {
        return s.readingConnections == 0 && s.callsInFlight == 9;
    });
    EXPECT_EQ(st.callsInFlight, 9) << "three connections with three calls each";
    EXPECT_EQ(st.readingConnections, 0) << "every reading loop has seen the end";
    EXPECT_EQ(st.connections, 3) << "the places stay taken while the calls are not done";
    EXPECT_LE(st.peakConnections, 3);
    EXPECT_LE(st.peakCallsInFlight, 9);
    // The accepting thread, the worker and each connection's writer; the reading threads have
    // ended.
    EXPECT_LE(threadsOfThisProcess() - threadsBefore, 2 + limits.maxConnections);
    for (int fd : peers) {
        ::close(fd);
    }
}

// A peer that stops reading loses its connection once a reply has waited for the write time
// limit; a peer that never finishes its head loses its place after the head time limit. Either
// way the next peer is served.
TEST(EndpointBounds, StalledPeersLoseTheirConnection) {
    ServerLimits limits;
    limits.maxConnections = 2;
    limits.writeTimeLimit = std::chrono::milliseconds(200);
    limits.headTimeLimit = std::chrono::milliseconds(200);
    for (bool bigIsQuick : {false, true}) {
        int port = 0;
        RpcServer& server = serverWith(limits, port, bigIsQuick);
        int reader = dial(port);  // never reads
        const std::string bytes = greedyBytes(3);
        ::send(reader, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        int silent = dial(port);  // never ends its head
        ::send(silent, "CONNECT /_goRPC_ HTTP/1.0\n", 26, MSG_NOSIGNAL);
        const ServerStats st =
            waitFor(server, [](const ServerStats& s) { return s.connections == 0; });
        EXPECT_EQ(st.connections, 0) << "quick: " << bigIsQuick;
        EXPECT_EQ(st.callsInFlight, 0);
        Client next(port);
        next.send("RPCServerDriver.GetVersion", 1);
        EXPECT_EQ(next.receive().body.integer, 1);
        ::close(reader);
        ::close(silent);
    }
}

// A request that gets no call (an unknown name, an argument of the wrong type) gives its place
// on the connection back: many more of them than the calls bound still leave room for a call.
TEST(EndpointBounds, RefusedRequestsGiveTheirPlaceBack) {
    ServerLimits limits;
    limits.maxCallsPerConnection = 2;
    int port = 0;
    serverWith(limits, port);
    Client c(port);
    gob::Encoder enc;
    std::string bytes;
    for (std::uint64_t seq = 1; seq <= 6; ++seq) {
        bytes += request(enc, "RPCServerDriver.Nope", seq);
    }
    for (std::uint64_t seq = 7; seq <= 12; ++seq) {
        enc.encode(bytes, testing::requestType(),
                   Value::Struct({{"ServiceMethod", Value::String("RPCServerDriver.GetVersion")},
                                  {"Seq", Value::Uint(seq)}}));
        enc.encode(bytes, Type::Of(gob::ids::String), Value::String("not struct{}{}"));
    }
    bytes += request(enc, "RPCServerDriver.GetVersion", 13);
    ASSERT_EQ(::send(c.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    for (std::uint64_t seq = 1; seq <= 12; ++seq) {
        const auto a = c.receive();
        EXPECT_EQ(a.seq, seq);
        EXPECT_TRUE(a.error.starts_with(seq <= 6 ? "rpc: can't find method" : "gob: decoding"))
            << a.error;
    }
    const auto last = c.receive();
    EXPECT_EQ(last.seq, 13u);
    EXPECT_EQ(last.error, "");
    EXPECT_EQ(last.body.integer, 1);
}

// Unfinished heads filling every place: the host's connection waits in the listen queue and
// is served once their time is up, instead of being turned away.
TEST(EndpointBounds, UnfinishedHeadsDoNotLockOutTheHost) {
    ServerLimits limits;
    limits.maxConnections = 3;
    limits.headTimeLimit = std::chrono::milliseconds(300);
    int port = 0;
    serverWith(limits, port);
    std::vector<int> silent;
    for (int i = 0; i < limits.maxConnections; ++i) {
        silent.push_back(dial(port));
        ::send(silent.back(), "CONNECT /_goRPC_ HTTP/1.1\r\nHost: x\r\n", 36, MSG_NOSIGNAL);
    }
    Client host(port);  // fails its handshake when turned away
    host.send("RPCServerDriver.GetVersion", 1);
    EXPECT_EQ(host.receive().body.integer, 1);
    for (int fd : silent) {
        ::close(fd);
    }
}

// Out of memory while encoding a reply ends that connection and nothing else. The server runs
// in a child under an address-space limit that leaves room for the reply but not its encoding.
TEST(EndpointBounds, NoMemoryForAReplyDropsOnlyItsConnection) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than any limit allows";
#else
    int ports[2];
    ASSERT_EQ(::pipe(ports), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        mallopt(M_ARENA_MAX, 1);  // no thread reserves an arena of its own out of the room
        int port = 0;
        serverWith({}, port);
        // Room for the 64 MiB value and four thread stacks (the reading and writing threads of
        // the connection that ends, and of the next one, which may come before those have
        // gone), not for a copy of the value.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        FILE* f = std::fopen("/proc/self/statm", "r");
        unsigned long pages = 0;
        if (f == nullptr || std::fscanf(f, "%lu", &pages) != 1) {
            ::_exit(3);
        }
        std::fclose(f);
        const rlim_t room = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (104u << 20);
        rlimit lim{room, room};
        ::setrlimit(RLIMIT_AS, &lim);
        ::write(ports[1], &port, sizeof port);
        for (;;) {
            ::pause();
        }
    }
    ::close(ports[1]);
    int port = 0;
    ASSERT_EQ(::read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    {
        Client c(port);
        c.send("RPCServerDriver.Huge", 1);
        char byte;
        EXPECT_EQ(::recv(c.fd(), &byte, 1, 0), 0) << "the connection ends without a reply";
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the server process ended";
    {
        Client c(port);
        c.send("RPCServerDriver.GetVersion", 2);
        EXPECT_EQ(c.receive().body.integer, 1);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
#endif
}

// --- one slow or careless peer must not stall or swell the endpoint for the others ---

// A server of its own whose calls wait until the test lets them go: Hang (struct{}{}) and
// Store ([]byte, kept until it ends) wait on the worker; Fast answers on the worker at once;
// Big's 8 MiB reply fills the socket buffers of a peer that does not read; GetVersion and
// Heartbeat are answered on the spot. It lives until the test program ends.
struct Hanging {
    Latch hung;
    std::atomic<int> stored{0};
    RpcServer* server = nullptr;
    int port = 0;

    explicit Hanging(ServerLimits limits) {
        auto l = listenLoopback();
        EXPECT_TRUE(l);
        port = l->second;
        server = new RpcServer(limits);
        std::vector<Method> methods;
        methods.push_back(simple(
            "GetVersion", [] { return Expected<Reply>(Reply::Int(1)); }, true));
        methods.push_back(simple(
            "Heartbeat", [] { return Expected<Reply>(Reply::Empty()); }, true));
        methods.push_back(simple("Fast", [] { return Expected<Reply>(Reply::Int(7)); }));
        methods.push_back(simple("Hang", [this] {
            hung.wait();
            return Expected<Reply>(Reply::Int(2));
        }));
        methods.push_back(
            simple("Big", [] { return Expected<Reply>(Reply::Bytes(std::string(8 << 20, 'x'))); }));
        methods.push_back(Method{"Store", ArgKind::Bytes, "[]uint8", "*int",
                                 [this](Value&& v, const gob::Decoder&) -> Expected<Method::Call> {
                                     return Method::Call([this, kept = std::move(v.text)] {
                                         hung.wait();
                                         ++stored;
                                         return Expected<Reply>(
                                             Reply::Int(static_cast<std::int64_t>(kept.size())));
                                     });
                                 }});
        server->registerService("RPCServerDriver", std::move(methods));
        std::thread([this, fd = l->first] { server->serveListener(fd); }).detach();
    }
};

Hanging& hangingServer(ServerLimits limits) {
    return *new Hanging(limits);
}

// The handshake, then one request for each method named, sent without reading anything back.
std::string requestsBytes(const std::vector<std::string>& methods, bool handshake = true) {
    std::string out = handshake ? "CONNECT /_goRPC_ HTTP/1.0\n\n" : "";
    gob::Encoder enc;
    std::uint64_t seq = 0;
    for (const std::string& m : methods) {
        out += request(enc, "RPCServerDriver." + m, ++seq);
    }
    return out;
}

// Queued calls hold their arguments; past the budget for all of them, reading pauses instead
// of the process swelling, and it goes on once calls end.
TEST(EndpointBounds, QueuedCallBytesStayWithinOneBudget) {
    ServerLimits limits;
    limits.callBytesBudget = 4u << 20;
    limits.maxConnections = 8;
    Hanging& h = hangingServer(limits);
    Client holder(h.port);
    holder.send("RPCServerDriver.Hang", 1);  // the worker is taken: everything else queues
    constexpr int kPeers = 6, kCallsEach = 4;
    constexpr std::size_t kArg = 1u << 20;
    std::vector<int> peers;
    std::vector<std::thread> senders;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(dial(h.port));
        std::string bytes = "CONNECT /_goRPC_ HTTP/1.0\n\n";
        gob::Encoder enc;
        for (int c = 1; c <= kCallsEach; ++c) {
            enc.encode(bytes, testing::requestType(),
                       Value::Struct({{"ServiceMethod", Value::String("RPCServerDriver.Store")},
                                      {"Seq", Value::Uint(static_cast<std::uint64_t>(c))}}));
            enc.encode(bytes, Type::Of(gob::ids::Bytes), Value::Bytes(std::string(kArg, 'a')));
        }
        // Blocks while the server does not read; ends when the test closes the socket.
        senders.emplace_back([fd = peers.back(), bytes = std::move(bytes)] {
            ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        });
    }
    ServerStats st = waitFor(*h.server, [&](const ServerStats& s) {
        return s.callBytes + kArg > limits.callBytesBudget;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // room for any more to come
    st = h.server->stats();
    EXPECT_LE(st.peakCallBytes, limits.callBytesBudget);
    EXPECT_LE(st.callsInFlight, 1 + static_cast<int>(limits.callBytesBudget / kArg))
        << "reading pauses once the budget is spent";
    h.hung.release();
    st = waitFor(*h.server, [&](const ServerStats&) { return h.stored == kPeers * kCallsEach; });
    EXPECT_EQ(h.stored, kPeers * kCallsEach) << "every call is read and run once room is made";
    for (int fd : peers) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }
    for (auto& t : senders) {
        t.join();
    }
    EXPECT_EQ(holder.receive().body.integer, 2);
    h.hung.close();
}

// An error text quotes only the start of a name the peer sent: a long one makes no long reply.
TEST(Endpoint, LongNamesAreQuotedShort) {
    Client c(served().port);
    const std::string longName(1u << 20, 'x');
    const std::vector<std::pair<std::string, std::string>> cases = {
        {longName, "rpc: service/method request ill-formed: xxx"},
        {longName + ".Method", "rpc: can't find service xxx"},
        {"RPCServerDriver." + longName, "rpc: can't find method RPCServerDriver.xxx"},
    };
    std::uint64_t seq = 0;
    for (const auto& [name, wantPrefix] : cases) {
        c.send(name, ++seq);
        const auto a = c.receive();
        EXPECT_EQ(a.seq, seq);
        EXPECT_TRUE(a.error.starts_with(wantPrefix)) << a.error.substr(0, 80);
        EXPECT_LE(a.error.size(), 200u) << a.error.substr(0, 80);
    }
}

// The worker only runs calls: a peer that does not read its large replies holds up no other
// connection's calls, not even for the write time limit.
TEST(EndpointBounds, APeerThatDoesNotReadDelaysNoOtherConnection) {
    ServerLimits limits;
    limits.writeTimeLimit = std::chrono::hours(1);
    Hanging& h = hangingServer(limits);
    int stalled = dial(h.port);
    const std::string bytes = requestsBytes({"Big", "Big", "Big"});
    ::send(stalled, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    waitFor(*h.server, [](const ServerStats& s) { return s.callsInFlight == 3; });
    Client other(h.port);  // its receive fails after a minute without an answer
    for (std::uint64_t seq = 1; seq <= 3; ++seq) {
        other.send("RPCServerDriver.Fast", seq);
        const auto a = other.receive();
        EXPECT_EQ(a.seq, seq);
        EXPECT_EQ(a.body.integer, 7);
    }
    ::close(stalled);
}

// Calls queued behind a call that hangs are dropped when their peer closes, and their places
// go back: the next peer is served while the hung call still runs.
TEST(EndpointBounds, AClosedPeersQueuedCallsAreDropped) {
    ServerLimits limits;
    limits.maxConnections = 3;
    Hanging& h = hangingServer(limits);
    Client holder(h.port);
    holder.send("RPCServerDriver.Hang", 1);
    for (int i = 0; i < 2; ++i) {
        int fd = dial(h.port);
        const std::string bytes = requestsBytes({"Fast", "Fast", "Fast", "Fast", "Fast"});
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // The hung call and these five: the first peer's went when it closed.
        waitFor(*h.server, [&](const ServerStats& s) { return s.callsInFlight == 1 + 5; });
        ::close(fd);
    }
    Client next(h.port);  // its handshake fails after a minute in the listen queue
    next.send("RPCServerDriver.GetVersion", 1);
    EXPECT_EQ(next.receive().body.integer, 1);
    const ServerStats st = waitFor(
        *h.server, [](const ServerStats& s) { return s.callsInFlight == 1 && s.connections == 2; });
    EXPECT_EQ(st.callsInFlight, 1) << "only the hung call is left";
    EXPECT_EQ(st.connections, 2);
    h.hung.release();
    EXPECT_EQ(holder.receive().body.integer, 2);
    h.hung.close();
}

// Heartbeats and the other calls answered on the spot never wait behind calls in flight, even
// when those fill every place of the connection.
TEST(EndpointBounds, HeartbeatIsNeverBehindTheCallsGate) {
    ServerLimits limits;
    limits.maxCallsPerConnection = 2;
    Hanging& h = hangingServer(limits);
    Client c(h.port);
    c.send("RPCServerDriver.Hang", 1);
    c.send("RPCServerDriver.Hang", 2);
    waitFor(*h.server, [](const ServerStats& s) { return s.callsInFlight == 2; });
    for (std::uint64_t seq = 3; seq <= 6; ++seq) {
        c.send(seq % 2 == 1 ? "RPCServerDriver.Heartbeat" : "RPCServerDriver.GetVersion", seq);
        const auto a = c.receive();
        EXPECT_EQ(a.seq, seq);
        EXPECT_EQ(a.error, "");
    }
    h.hung.release();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(c.receive().body.integer, 2);
    }
    h.hung.close();
}

// A connection that makes no call is closed once the idle limit has passed since its last
// reply (or since it opened); one that waits for a call's reply is not.
TEST(EndpointBounds, IdleConnectionsAreClosed) {
    ServerLimits limits;
    limits.idleTimeLimit = std::chrono::milliseconds(300);
    Hanging& h = hangingServer(limits);
    for (bool callFirst : {false, true}) {
        Client c(h.port);
        if (callFirst) {
            c.send("RPCServerDriver.GetVersion", 1);
            EXPECT_EQ(c.receive().body.integer, 1);
        }
        char byte;
        EXPECT_EQ(::recv(c.fd(), &byte, 1, 0), 0)
            << "closed by the server; call first: " << callFirst;
    }
    Client waiting(h.port);
    waiting.send("RPCServerDriver.Hang", 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    h.hung.release();
    const auto a = waiting.receive();
    EXPECT_EQ(a.seq, 1u);
    EXPECT_EQ(a.body.integer, 2) << "a connection that waits for its reply stays";
    h.hung.close();
}

// Peers of another user that dial in a loop are told about once, then as a count at most once
// an interval, so they cannot fill the host's log.
TEST(EndpointBounds, RefusalsAreNotedOnceThenCounted) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "only root can dial as another user";
    }
    struct Case {
        std::chrono::milliseconds interval;
        int wantCountLines;
    };
    constexpr int kDials = 40;
    for (const Case& tc : {Case{std::chrono::hours(1), 0}, Case{{}, kDials - 1}}) {
        ServerLimits limits;
        limits.refusalNoteInterval = tc.interval;
        int port = 0;
        RpcServer& server = serverWith(limits, port);
        char logName[] = "/tmp/vantro-refusals-XXXXXX";
        const int logFd = ::mkstemp(logName);
        ASSERT_GE(logFd, 0);
        const int savedStderr = ::dup(STDERR_FILENO);
        const bool debugWas = log::debugEnabled();
        log::setDebug(true);
        ::dup2(logFd, STDERR_FILENO);
        int done[2];
        ASSERT_EQ(::pipe(done), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(2);
            }
            std::vector<int> fds;
            for (int i = 0; i < kDials; ++i) {
                fds.push_back(dial(port));
            }
            char c;
            ::read(done[0], &c, 1);  // keeps every socket until the server has looked
            ::_exit(0);
        }
        const ServerStats st =
            waitFor(server, [](const ServerStats& s) { return s.refusedConnections == kDials; });
        ::write(done[1], "x", 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::dup2(savedStderr, STDERR_FILENO);
        ::close(savedStderr);
        log::setDebug(debugWas);
        EXPECT_EQ(st.refusedConnections, kDials);
        std::string text;
        char buf[4096];
        ssize_t n;
        ::lseek(logFd, 0, SEEK_SET);
        while ((n = ::read(logFd, buf, sizeof buf)) > 0) {
            text.append(buf, static_cast<std::size_t>(n));
        }
        ::close(logFd);
        ::unlink(logName);
        auto count = [&](std::string_view what) {
            int found = 0;
            for (std::size_t at = text.find(what); at != std::string::npos;
                 at = text.find(what, at + 1)) {
                ++found;
            }
            return found;
        };
        EXPECT_EQ(count("rpc: closed a connection from uid 65534"), 1) << text;
        EXPECT_EQ(count(" more connections from other users"), tc.wantCountLines) << text;
        for (int p : done) {
            ::close(p);
        }
    }
}

}  // namespace
}  // namespace vantro::plugin
