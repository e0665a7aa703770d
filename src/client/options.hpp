// What a client is built from: the account (API URL and key), how tasks are followed, the HTTP
// client the requests go through and the transport's settings. Building from it makes no
// request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "client/api/settings.hpp"

namespace vantro::client {

class HttpClient;

// The interval at which the changing operations poll their task.
inline constexpr std::int64_t kTaskPollMilliseconds = 1000;

// How a pending task is followed: one fetch per interval for at most `longest`, with the wait
// between fetches done by `sleepUntil` (the calling thread's own sleep when empty), so that a
// test can follow a task without spending the real time.
struct PollPolicy {
    using Clock = std::chrono::steady_clock;

    std::int64_t milliseconds = kTaskPollMilliseconds;
    std::function<void(Clock::time_point)> sleepUntil;
    std::chrono::milliseconds longest = std::chrono::minutes(60);
    // Told the ID of each task as soon as a reply names one to follow, so that a caller can
    // note what is under way before the task ends.
    std::function<void(const std::string& taskId)> onTask{};
    // Asked after each wait: true ends the following of a task with an error, the task itself
    // still running on the API side.
    std::function<bool()> stopped{};

    void waitUntil(Clock::time_point when) const;
};

struct ClientOptions {
    std::string apiURL;
    std::string apiKey;
    PollPolicy poll;
    // Empty: a client with `transport`.
    std::shared_ptr<const HttpClient> http;
    // Default: no proxy and the system store alone; the process's client takes its settings from
    // the environment (TransportSettings::fromEnvironment) when it is built.
    TransportSettings transport{};
};

}  // namespace vantro::client
