// Go's net/rpc over HTTP, server side: the CONNECT handshake on "/_goRPC_", the "/debug/rpc"
// status page, and the gob request/response loop of each connection. Every call runs on a
// thread of its own; each response is written whole under its connection's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "plugin/gob.hpp"

namespace vantro::plugin {

inline constexpr std::string_view kRpcPath = "/_goRPC_";
inline constexpr std::string_view kDebugPath = "/debug/rpc";
inline constexpr std::string_view kConnected = "HTTP/1.0 200 Connected to Go RPC\n\n";

// What a method answers: a value of a type the encoder can send.
struct Reply {
    const gob::Type* type;
    gob::Value value;

    static Reply Empty();
    static Reply Int(std::int64_t v);
    static Reply String(std::string v);
    static Reply Bytes(std::string v);
};

// The argument shapes the host sends.
enum class ArgKind {
    Empty,      // struct{}{} (any struct is accepted, as Go's decoder accepts it)
    Bytes,      // []byte
    Interface,  // an interface value; the method checks what it holds
};

struct Method {
    std::string name;
    ArgKind arg = ArgKind::Empty;
    std::string argType;  // Go's type names, for the status page
    std::string replyType;
    // Takes the argument apart on the connection's reading thread (the decoder names the
    // peer's types for error texts) and gives the call that then runs on a thread of its own.
    // An error here is the reply, and nothing has been called.
    using Call = std::function<Expected<Reply>()>;
    std::function<Expected<Call>(gob::Value&& arg, const gob::Decoder& dec)> bind;
};

struct ServerLimits {
    int maxConnections = 64;
    int maxCallsPerConnection = 64;  // reading pauses while this many calls run
    std::size_t maxHeadBytes = 64 * 1024;
    gob::Limits gob;
};

class RpcServer {
  public:
    explicit RpcServer(ServerLimits limits = {}) : limits_(limits) {}

    // A later registration under a name already taken is ignored.
    void registerService(const std::string& name, std::vector<Method> methods);

    // Accepts connections on a listening socket, each served on a thread of its own; returns
    // only when accepting fails for good.
    void serveListener(int listenFd);
    // Serves one accepted connection until either side ends it; owns fd.
    void serveConnection(int fd);

    std::string debugPage() const;

  private:
    struct Service {
        std::string name;
        std::map<std::string, Method> methods;
        std::map<std::string, std::unique_ptr<std::atomic<std::uint64_t>>> calls;
    };
    struct Conn;

    void serveRpc(const std::shared_ptr<Conn>& conn);
    void serveHttp(int fd, const std::string& head);

    ServerLimits limits_;
    mutable std::mutex mu_;
    std::map<std::string, std::unique_ptr<Service>> services_;
    std::atomic<int> connections_{0};
};

// Opens a TCP listener on 127.0.0.1 with a port the system chooses; gives the fd and port.
Expected<std::pair<int, int>> listenLoopback();

}  // namespace vantro::plugin
