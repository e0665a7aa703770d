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
    enum class Event { Close, Heartbeat, Timeout };

    // Both block until the serving loop takes the signal (Close: for good, as the process ends).
    void heartbeat();
    void close();

    // The serving loop's wait: the first signal offered, or Timeout after `wait`.
    Event next(std::chrono::nanoseconds wait);

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t heartbeatsOffered_ = 0;
    std::uint64_t heartbeatsTaken_ = 0;
    bool closeOffered_ = false;
};

}  // namespace vantro::plugin
