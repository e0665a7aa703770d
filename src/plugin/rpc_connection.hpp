// One RPC connection of the endpoint: the socket, the bytes read ahead of the gob decoder, the
// reply stream written under its lock, and the gate that bounds the calls in flight on it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "plugin/gob.hpp"
#include "plugin/host_types.hpp"
#include "plugin/rpc_server.hpp"

namespace vantro::plugin {

// A counting gate: at most `limit` calls of one connection wait or run at once. A Pass holds
// one place and gives it back when it goes.
class Gate {
  public:
    class Pass {
      public:
        explicit Pass(Gate& gate) : gate(&gate) {}
        Pass(Pass&& other) noexcept : gate(std::exchange(other.gate, nullptr)) {}
        ~Pass();

      private:
        Gate* gate = nullptr;
    };

    explicit Gate(int limit) : free(limit) {}
    // Waits for a free place.
    Pass enter();

  private:
    void leave();

    std::mutex mu;
    std::condition_variable freed;
    int free;
};

class Connection final : public gob::ByteReader {
  public:
    // rest: what the peer sent after its request head. place: the connection's place among
    // the bounded many, kept until the last of its calls has ended.
    Connection(int fd, std::shared_ptr<void> place, std::string_view rest,
               const ServerLimits& limits);
    ~Connection() override;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::size_t read(char* dst, std::size_t n) override;

    // Sends the response of one call, header and body, as one piece: the reply, or an empty
    // struct after the error's text.
    void respond(const RequestHeader& header, const Expected<Reply>& reply);
    // Ends the connection: the reading thread sees the end, later replies are dropped.
    void drop();

    Gate gate;

  private:
    std::size_t recvSome(char* dst, std::size_t n);
    bool encodeLocked(const RequestHeader& header, const Expected<Reply>& reply);
    void dropLocked();

    int fd;
    std::shared_ptr<void> place;
    std::unique_ptr<char[]> in;
    std::size_t inSize, inPos = 0, inEnd = 0;
    std::chrono::milliseconds writeLimit;

    std::mutex writeMu;
    gob::Encoder encoder;  // the reply stream's type table; used under writeMu
    std::string out;       // one response at a time, under writeMu
    bool broken = false;   // under writeMu
};

}  // namespace vantro::plugin
