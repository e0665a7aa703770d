// What a Create under way and the process's way out share when the host goes away mid-create
// (no heartbeat, SIGINT or SIGTERM): the Create is told to stop sending creating requests and
// to undo what it made, and the way out waits for that, bounded, before the process ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantro::driver {

class CreateStop {
  public:
    using Clock = std::chrono::steady_clock;

    // The Create's side: it is under way between the two, and asks whether to stop.
    void began();
    void ended();
    bool requested() const;
    // Sleeps until `when`, or less when a stop is asked for meanwhile.
    void sleepUntil(Clock::time_point when) const;

    // The way out's side: asks a Create under way to stop and waits until it has ended, for at
    // most `bound`. Returns at once when no Create is under way; a Create that begins later
    // stops before its first request.
    void stopAndWait(Clock::duration bound);

  private:
    mutable std::mutex mu;
    mutable std::condition_variable cv;
    bool running = false;
    bool stop = false;
};

}  // namespace vantro::driver
