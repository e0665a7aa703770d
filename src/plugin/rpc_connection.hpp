// One RPC connection of the endpoint: the socket, the bytes read ahead of the gob decoder, the
// replies that its own writer sends in the order the calls finish, the gates that bound what it
// has in flight, and the budget that all connections' requests share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "plugin/gob.hpp"
#include "plugin/host_types.hpp"
#include "plugin/rpc_server.hpp"
#include "plugin/rpc_socket.hpp"

namespace vantro::plugin {

// A counting gate: at most `limit` calls of one connection wait or run at once. A Pass holds
// one place and gives it back when it goes.
class Gate {
  public:
    class Pass {
      public:
        Pass() = default;
        explicit Pass(Gate& gate) : gate(&gate) {}
        Pass(Pass&& other) noexcept : gate(std::exchange(other.gate, nullptr)) {}
        Pass& operator=(Pass&& other) noexcept;
        ~Pass();

      private:
        Gate* gate = nullptr;
    };

    explicit Gate(int limit) : free(limit) {}
    // Waits for a free place while `stillWanted` holds (it is asked every few hundred
    // milliseconds); false when it stopped holding first.
    bool enter(Pass& pass, const std::function<bool()>& stillWanted);

  private:
    void leave();

    std::mutex mu;
    std::condition_variable freed;
    int free;
};

// The bytes that requests hold from their reading until their calls are done, counted for the
// whole endpoint: while it is spent, reading pauses. A Hold gives its bytes back when it goes.
class ByteBudget {
  public:
    class Hold {
      public:
        Hold() = default;
        Hold(ByteBudget& budget, std::size_t bytes) : budget(&budget), bytes(bytes) {}
        Hold(Hold&& other) noexcept
            : budget(std::exchange(other.budget, nullptr)), bytes(std::exchange(other.bytes, 0)) {}
        Hold& operator=(Hold&& other) noexcept;
        ~Hold();

      private:
        ByteBudget* budget = nullptr;
        std::size_t bytes = 0;
    };

    explicit ByteBudget(std::size_t limit) : limit(limit) {}
    // Takes n bytes once they fit (or once nothing else is held, so that one large request
    // still passes), waiting in short steps while `stillWanted` holds and the deadline has not
    // passed; false when it gave up.
    bool take(std::size_t n, net::Clock::time_point deadline,
              const std::function<bool()>& stillWanted);
    void give(std::size_t n);
    std::size_t held() const;
    std::size_t peak() const;

  private:
    std::size_t limit;
    mutable std::mutex mu;
    std::condition_variable freed;
    std::size_t used = 0;
    std::size_t mostUsed = 0;
};

class Connection final : public gob::ByteReader, public std::enable_shared_from_this<Connection> {
  public:
    // A reply the connection still owes its peer, from its request until it has been written
    // or dropped; the writer ends only when none is owed and reading has ended.
    class Owed {
      public:
        explicit Owed(Connection& conn);
        Owed(Owed&& other) noexcept : conn(std::exchange(other.conn, nullptr)) {}
        ~Owed();

      private:
        Connection* conn = nullptr;
    };

    // rest: what the peer sent after its request head. place: the connection's place among
    // the bounded many, kept until the last of its calls has ended.
    Connection(int fd, std::shared_ptr<void> place, std::string_view rest,
               const ServerLimits& limits, ByteBudget& budget);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Waits for bytes no longer than the connection may idle, and charges what a request reads
    // beyond its free share to the budget before reading it.
    std::size_t read(char* dst, std::size_t n) override;

    // A new request starts: its bytes are counted from here.
    void beginRequest() { requestBytes = 0; }
    // The budget charged for the request read since beginRequest, held until its call is done.
    ByteBudget::Hold takeCharge();

    // Starts the thread that writes this connection's replies. Throws std::system_error.
    void startWriter();
    // Queues the response of one call, header and body: the reply, or an empty struct after
    // the error's text. `after` runs on the writer once it has been written (or could not be),
    // and is destroyed there.
    void post(RequestHeader header, Expected<Reply> reply, std::move_only_function<void()> after);
    // The same, from the reading thread: when nothing is ahead of it, what the socket takes at
    // once goes out here, sparing the hand-over to the writer; the writer sends the rest.
    void answer(RequestHeader header, Expected<Reply> reply, std::move_only_function<void()> after);
    // The reading thread has ended; the writer ends once every owed reply is out.
    void endReading();
    // Ends the connection: the reading thread sees the end, later replies are dropped.
    void drop();
    // Whether the peer has closed its side (or the connection failed), without reading.
    bool peerGone() const;

    Gate calls;  // calls that go to the worker
    Gate quick;  // everything answered on the reading thread: quick calls and refusals

  private:
    struct Outgoing {
        RequestHeader header;
        Expected<Reply> reply;
        std::move_only_function<void()> after;
        std::string encoded;  // the rest of a response begun on the reading thread, if any
    };

    std::size_t recvSome(char* dst, std::size_t n);
    bool awaitBytes();
    std::chrono::milliseconds idleLeft(net::Clock::time_point now);
    bool charge(std::size_t n);
    void writeReplies();
    void respond(const Outgoing& next);
    std::string respondNow(const RequestHeader& header, const Expected<Reply>& reply);
    void sent(std::move_only_function<void()>& after);
    bool encodeLocked(const RequestHeader& header, const Expected<Reply>& reply);
    void dropLocked();

    int fd;
    std::shared_ptr<void> place;
    std::unique_ptr<char[]> in;
    std::size_t inSize, inPos = 0, inEnd = 0;
    std::chrono::milliseconds writeLimit;
    std::chrono::milliseconds idleLimit;
    ByteBudget& budget;
    std::size_t requestBytes = 0;  // reading thread only
    std::size_t charged = 0;       // reading thread only

    std::mutex outMu;
    std::condition_variable outReady;
    std::deque<Outgoing> outbox;  // under outMu
    int owed = 0;                 // under outMu
    bool readingDone = false;     // under outMu
    bool writing = false;         // under outMu: a response is on its way, nothing may go before it
    net::Clock::time_point lastReply = net::Clock::now();  // under outMu

    std::mutex writeMu;
    gob::Encoder encoder;  // the reply stream's type table; used under writeMu
    std::string out;       // one response at a time, under writeMu
    bool broken = false;   // under writeMu
};

}  // namespace vantro::plugin
