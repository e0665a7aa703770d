// The hand-offs between the Heartbeat and Close calls and the serving loop: unbuffered, so a
// sender waits until the loop has taken its signal.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vantro::plugin {

class Signals {
  public:
    enum class Event { Close, Heartbeat, Timeout, Interrupt };

    // Both block until the serving loop takes the signal (Close: for good, as the process ends).
    void heartbeat();
    void close();
    // SIGINT or SIGTERM arrived (`signal`); does not block.
    void interrupt(int signal);
    // The signal of the last Interrupt.
    int interruptSignal() const;

    // The serving loop's wait: the first signal offered, or Timeout after `wait`.
    Event next(std::chrono::nanoseconds wait);

  private:
    mutable std::mutex mu;
    std::condition_variable cv;
    std::uint64_t heartbeatsOffered = 0;
    std::uint64_t heartbeatsTaken = 0;
    bool closeOffered = false;
    int interrupted = 0;
};

}  // namespace vantro::plugin
