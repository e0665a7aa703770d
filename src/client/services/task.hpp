// The API's asynchronous tasks: fetching one, and following one to its end on a fixed-rate
// timer (one fetch a period while it is pending, for as long as the poll policy allows).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "client/api/api.hpp"
#include "client/api/response.hpp"
#include "client/options.hpp"
#include "common/error.hpp"
#include "json/fields.hpp"

namespace vantro::client {

struct Task {
    std::string Id;
    std::string Status;   // "PENDING", "SUCCESS" or "FAILED", in any letter case
    std::string Created;  // as the API sends it
    std::string Result;   // raw JSON text of "result"; empty when absent or null

    bool Failed() const;
    bool Success() const;
    bool Pending() const;
    bool Completed() const { return !Pending(); }  // any status but PENDING, also an empty one
};

// A polled task that ended FAILED.
struct FailedTask : ErrorDetail {
    std::string Id;
    std::string Status;
    std::string Created;
    std::string Result;

    FailedTask() = default;
    explicit FailedTask(const Task& t)
        : Id(t.Id), Status(t.Status), Created(t.Created), Result(t.Result) {}
    std::string Error() const override { return "Task id=" + Id + " failed"; }
};

// The answer to a task fetch that carried errors. It is an error response like any other, but it
// speaks of the task, not of the entity whose request started it: a 404 here says nothing about
// whether that entity exists.
struct TaskReplyError final : VtrErrorResponse {
    using VtrErrorResponse::VtrErrorResponse;
};

class TaskService {
  public:
    virtual ~TaskService() = default;
    virtual Expected<Task> Get(const std::string& id) const = 0;
    // The finished task's Result; a FailedTask error when it ended FAILED. How often and for how
    // long it is fetched is the service's own policy, not the caller's.
    virtual Expected<std::string> Poll(const std::string& id) const = 0;
    // The reply's Data when it reports SUCCESS, a VtrErrorResponse when it reports FAILED,
    // otherwise what Poll gives for its task.
    virtual Expected<std::string> PollResponse(const VtrResponse& response) const = 0;
};

class TaskApi final : public TaskService {
  public:
    explicit TaskApi(ApiClientPtr apiClient, PollPolicy poll = {})
        : apiClient(std::move(apiClient)), poll(std::move(poll)) {}

    Expected<Task> Get(const std::string& id) const override;
    Expected<std::string> Poll(const std::string& id) const override;
    Expected<std::string> PollResponse(const VtrResponse& response) const override;

    // The same with another interval, the rest of the policy kept: for a caller that was handed
    // an interval of its own. Nothing in the client needs them.
    Expected<std::string> Poll(const std::string& id, std::int64_t milliseconds) const;
    Expected<std::string> PollResponse(const VtrResponse& response,
                                       std::int64_t milliseconds) const;

  private:
    TaskApi withInterval(std::int64_t milliseconds) const;

    ApiClientPtr apiClient;
    PollPolicy poll;
};

// The decoded task in a task reply's data (not an object, or no data: an empty task).
Task parseTask(std::string_view data);

// A fixed-rate ticker: ticks fall at start + k periods. A tick that falls due while the owner is
// busy is held (one at most) and delivered at once; the others it missed are dropped.
class FixedRateTicker {
  public:
    using Clock = std::chrono::steady_clock;
    FixedRateTicker(Clock::time_point start, Clock::duration period)
        : origin(start), period(period), next(start + period) {}

    // The time at which the next tick is delivered to an owner that asks at `now`.
    Clock::time_point nextTick(Clock::time_point now);

  private:
    Clock::time_point origin;
    Clock::duration period;
    Clock::time_point next;
};

}  // namespace vantro::client

// "result" is any JSON value, kept as its text for the caller that knows what the task returns.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Task> = std::tuple{
    field("id", &vantro::client::Task::Id),
    field("status", &vantro::client::Task::Status),
    field("created", &vantro::client::Task::Created),
    raw("result", &vantro::client::Task::Result),
};
