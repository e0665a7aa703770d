// Go's net/rpc over HTTP, server side: the CONNECT handshake on "/_goRPC_", the "/debug/rpc"
// status page, and the gob request/response loop of each connection.
//
// Threads: one accepts; each connection has one that reads its requests and runs the calls
// that cannot block (the version, the flags, heartbeats, Close) on the spot, and one that
// writes its replies; calls that may wait (the record's operations, which also wait for each
// other on the record's lock) go to one worker, started at the first such call, which only
// runs them. A response, header and body, is written whole by its connection's writer whenever
// its call finishes, in any order.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "plugin/gob.hpp"
#include "plugin/rpc_http.hpp"
#include "plugin/rpc_peer.hpp"
#include "plugin/rpc_socket.hpp"

namespace vantro::plugin {

using http::kConnected;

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
    using Call = std::function<Expected<Reply>()>;
    using Bind = std::function<Expected<Call>(gob::Value&& arg, const gob::Decoder& dec)>;

    Method(std::string n, ArgKind a, std::string argT, std::string replyT, Bind b)
        : name(std::move(n)),
          arg(a),
          argType(std::move(argT)),
          replyType(std::move(replyT)),
          bind(std::move(b)) {}

    std::string name;
    ArgKind arg = ArgKind::Empty;
    std::string argType;  // Go's type names, for the status page
    std::string replyType;
    // Takes the argument apart on the connection's reading thread (the decoder names the
    // peer's types for error texts) and gives the call to run. An error here is the reply,
    // and nothing has been called.
    Bind bind;
    // The call never blocks and never waits for another: it runs on the reading thread.
    bool quick = false;
    // Runs once the reply has been written (or could not be), on the same thread.
    std::function<void()> afterReply;
};

// The bounds on what peers can make the endpoint hold.
inline constexpr int kMaxConnections = 64;
inline constexpr int kMaxCallsPerConnection = 16;  // waiting or running; reading pauses at this
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kHeadTimeLimit{5'000};
inline constexpr std::chrono::milliseconds kWriteTimeLimit{10'000};
inline constexpr std::chrono::milliseconds kIdleTimeLimit{60'000};
inline constexpr std::size_t kCallBytesBudget = 256u << 20;
// The bytes of each request that the budget does not count: the host's calls stay below them.
inline constexpr std::size_t kFreeRequestBytes = 64 * 1024;
inline constexpr std::chrono::milliseconds kRefusalNoteInterval{60'000};

struct ServerLimits {
    int maxConnections = kMaxConnections;
    int maxCallsPerConnection = kMaxCallsPerConnection;
    std::size_t maxHeadBytes = kMaxHeadBytes;
    // From accept to the end of the head; a connection still without one is closed.
    std::chrono::milliseconds headTimeLimit = kHeadTimeLimit;
    // For one response; a peer that takes no bytes for this long loses its connection.
    std::chrono::milliseconds writeTimeLimit = kWriteTimeLimit;
    // A connection that owes no reply and makes no call for this long after its last reply is
    // closed; the host calls far more often.
    std::chrono::milliseconds idleTimeLimit = kIdleTimeLimit;
    // The bytes that all connections' requests may hold while their calls wait or run; past
    // it, reading pauses until calls end.
    std::size_t callBytesBudget = kCallBytesBudget;
    // Refused connections are noted once, then as a count at most this often.
    std::chrono::milliseconds refusalNoteInterval = kRefusalNoteInterval;
    // Serve only peers whose socket belongs to this process's user or to root.
    bool ownerOnly = true;
    gob::Limits gob;
};

// The server's own accounting. A connection counts from its accept until its last call has
// ended; a call from the end of its request until its reply is written.
struct ServerStats {
    int connections = 0;
    int readingConnections = 0;  // those whose reading thread still runs
    int callsInFlight = 0;
    int peakConnections = 0;
    int peakCallsInFlight = 0;
    std::size_t callBytes = 0;  // held by requests against the budget
    std::size_t peakCallBytes = 0;
    int refusedConnections = 0;
};

class ByteBudget;
class Connection;
struct RequestHeader;

class RpcServer {
  public:
    explicit RpcServer(ServerLimits limits = {});
    ~RpcServer();

    // A later registration under a name already taken is ignored.
    void registerService(const std::string& name, std::vector<Method> methods);

    // Accepts connections on a listening socket, each served on a thread of its own; returns
    // only when accepting fails for good.
    void serveListener(int listenFd);

    std::string debugPage() const;
    ServerStats stats() const;

  private:
    // A method with its count of calls for the status page.
    struct Registered {
        explicit Registered(Method m) : method(std::move(m)) {}
        Method method;
        mutable std::atomic<std::uint64_t> calls{0};
    };
    // A service's methods by name; looked up by parts of the request's name, without a copy.
    using Service = std::map<std::string, Registered, std::less<>>;
    class Tally;
    struct Request;
    struct Ticket;

    bool admit(int fd);
    void noteRefusal(uid_t uid);
    void startConnection(int fd);
    void serveConnection(int fd, std::shared_ptr<Tally> slot);
    bool receiveHead(int fd, http::HeadReader& head);
    void openRpc(int fd, std::shared_ptr<Tally> slot, std::string_view rest);
    void serveHttp(int fd, const http::RequestLine& line);
    void serveRpc(const std::shared_ptr<Connection>& conn);
    bool readRequest(Connection& conn, gob::Decoder& dec, RequestHeader header, Request& request);
    const Registered* find(const std::string& serviceMethod, std::string& error) const;
    void dispatch(const std::shared_ptr<Connection>& conn, Request&& request);
    void call(Connection& conn, Request&& request);
    void enqueue(const Connection* owner, std::move_only_function<void()> job);
    void dropQueued(const Connection* owner);
    void work();

    ServerLimits limits;
    mutable std::mutex servicesMu;
    std::map<std::string, Service, std::less<>> services;

    mutable std::mutex countMu;
    std::condition_variable slotFreed;
    ServerStats counts;

    std::unique_ptr<ByteBudget> budget;

    // The worker's jobs, each with the connection it answers.
    struct Job {
        const Connection* owner;
        std::move_only_function<void()> run;
    };
    std::mutex queueMu;
    std::condition_variable queued;
    std::deque<Job> queue;
    bool workerRunning = false;

    // Used by the accepting thread only.
    PeerLookup peers;
    bool saidUnchecked = false;
    bool saidRefused = false;
    int refusalsUnnoted = 0;
    std::chrono::steady_clock::time_point lastRefusalNote;
};

}  // namespace vantro::plugin
