// The hand-over between a Create and the way out, under one lock.
#include "driver/create_stop.hpp"

namespace vantro::driver {

void CreateStop::began() {
    std::lock_guard lock(mu);
    running = true;
}

void CreateStop::ended() {
    std::lock_guard lock(mu);
    running = false;
    cv.notify_all();
}

bool CreateStop::requested() const {
    std::lock_guard lock(mu);
    return stop;
}

void CreateStop::sleepUntil(Clock::time_point when) const {
    std::unique_lock lock(mu);
    cv.wait_until(lock, when, [this] { return stop; });
}

void CreateStop::stopAndWait(Clock::duration bound) {
    std::unique_lock lock(mu);
    stop = true;
    cv.notify_all();
    cv.wait_for(lock, bound, [this] { return !running; });
}

}  // namespace vantro::driver
