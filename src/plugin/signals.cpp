// Heartbeat and close hand-offs.
#include "plugin/signals.hpp"

namespace vantro::plugin {

void Signals::heartbeat() {
    std::unique_lock lock(mu_);
    const std::uint64_t ticket = ++heartbeatsOffered_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return heartbeatsTaken_ >= ticket; });
}

void Signals::close() {
    std::unique_lock lock(mu_);
    closeOffered_ = true;
    cv_.notify_all();
    cv_.wait(lock, [] { return false; });  // the loop ends the process once it has taken it
}

Signals::Event Signals::next(std::chrono::nanoseconds wait) {
    std::unique_lock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    const bool signalled = cv_.wait_until(
        lock, deadline, [&] { return closeOffered_ || heartbeatsTaken_ < heartbeatsOffered_; });
    if (!signalled) {
        return Event::Timeout;
    }
    if (closeOffered_) {
        return Event::Close;
    }
    ++heartbeatsTaken_;
    cv_.notify_all();
    return Event::Heartbeat;
}

}  // namespace vantro::plugin
