// Heartbeat and close hand-offs.
#include "plugin/signals.hpp"

namespace vantro::plugin {

void Signals::heartbeat() {
    std::unique_lock lock(mu);
    const std::uint64_t ticket = ++heartbeatsOffered;
    cv.notify_all();
    // With tickets 1 and 2 waiting, the first take raises heartbeatsTaken to 1 and frees only
    // ticket 1.
    cv.wait(lock, [&] { return heartbeatsTaken >= ticket; });
}

void Signals::close() {
    std::unique_lock lock(mu);
    closeOffered = true;
    cv.notify_all();
    cv.wait(lock, [] { return false; });  // the loop ends the process once it has taken it
}

void Signals::interrupt(int signal) {
    std::lock_guard lock(mu);
    interrupted = signal;
    cv.notify_all();
}

int Signals::interruptSignal() const {
    std::lock_guard lock(mu);
    return interrupted;
}

Signals::Event Signals::next(std::chrono::nanoseconds wait) {
    std::unique_lock lock(mu);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // The predicate is tested before sleeping, so a signal already offered is returned even when
    // wait is zero.
    const bool signalled = cv.wait_until(lock, deadline, [&] {
        return closeOffered || interrupted != 0 || heartbeatsTaken < heartbeatsOffered;
    });
    if (!signalled) {
        return Event::Timeout;
    }
    // Close outranks an interrupt, and both outrank heartbeats. Neither flag is cleared, so later
    // calls return the same event at once.
    if (closeOffered) {
        return Event::Close;
    }
    if (interrupted != 0) {
        return Event::Interrupt;
    }
    ++heartbeatsTaken;
    // Wakes all, since callers of every kind share cv and a single wake could reach the wrong one.
    cv.notify_all();
    return Event::Heartbeat;
}

}  // namespace vantro::plugin
