// The RPC endpoint's own cost: a GetVersion round trip on one loopback connection (client and
// server in this process, so no Go client cost is in the figure), and a long request head that
// arrives a byte at a time.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "plugin/gob.hpp"
#include "plugin/host_types.hpp"
#include "plugin/rpc_http.hpp"
#include "plugin/rpc_server.hpp"
#include "support/rpc_wire.hpp"

namespace {

using namespace vantro::plugin;

using vantro::plugin::testing::request;
using vantro::plugin::testing::SocketReader;

// The endpoint with one quick method, serving until the program ends.
int servedPort() {
    static const int port = [] {
        auto l = listenLoopback();
        auto* server = new RpcServer();
        Method m{"GetVersion", ArgKind::Empty, "*struct {}", "*int",
                 [](gob::Value&&, const gob::Decoder&) -> vantro::Expected<Method::Call> {
                     return Method::Call([] { return vantro::Expected<Reply>(Reply::Int(1)); });
                 }};
        m.quick = true;
        server->registerService("RPCServerDriver", {m});
        std::thread([server, fd = l->first] { server->serveListener(fd); }).detach();
        return l->second;
    }();
    return port;
}

void BM_GetVersionRoundTrip(benchmark::State& state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(servedPort()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        state.SkipWithError("connect");
        return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string hello = "CONNECT /_goRPC_ HTTP/1.0\n\n";
    ::send(fd, hello.data(), hello.size(), 0);
    std::string reply(http::kConnected.size(), '\0');
    ::recv(fd, reply.data(), reply.size(), MSG_WAITALL);
    SocketReader in(fd);
    gob::Decoder dec(in);
    gob::Encoder enc;
    std::uint64_t seq = 0;
    for (auto _ : state) {
        const std::string out = request(enc, "RPCServerDriver.GetVersion", ++seq);
        ::send(fd, out.data(), out.size(), 0);
        auto header = dec.decode();
        auto body = dec.decode();
        if (!header || !body || body->integer != 1) {
            state.SkipWithError("bad reply");
            break;
        }
    }
    ::close(fd);
}
BENCHMARK(BM_GetVersionRoundTrip)->UseRealTime();

// A 64 KiB head a byte at a time, as a peer dribbling it would send it.
void BM_HeadBytewise(benchmark::State& state) {
    const std::string head =
        "CONNECT /_goRPC_ HTTP/1.1\r\nX-Filler: " + std::string(64 * 1024 - 64, 'a') + "\r\n\r\n";
    for (auto _ : state) {
        http::HeadReader r(64 * 1024);
        for (char c : head) {
            r.feed(std::string_view(&c, 1));
        }
        benchmark::DoNotOptimize(r.complete());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}
BENCHMARK(BM_HeadBytewise);

}  // namespace

BENCHMARK_MAIN();
