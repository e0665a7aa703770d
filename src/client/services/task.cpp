// Fetching and following tasks.
#include "client/services/task.hpp"

#include <algorithm>
#include <thread>

#include "client/api/url.hpp"
#include "common/case_fold.hpp"
#include "common/flow.hpp"
#include "json/codec.hpp"
#include "json/document.hpp"

namespace vantro::client {

bool Task::Failed() const {
    return equalFold(Status, "FAILED");
}
bool Task::Success() const {
    return equalFold(Status, "SUCCESS");
}
bool Task::Pending() const {
    return equalFold(Status, "PENDING");
}

Task parseTask(std::string_view data) {
    return json::decode<Task>(data);
}

namespace {

// The task a fetch answered with. A refused fetch carries no task, whatever its body holds:
// reading one from it would end the polling as if the task had completed.
Expected<Task> taskOf(const VtrResponse& reply) {
    if (!reply.Errors.empty()) {
        return fail(Error::of(TaskReplyError(reply)));
    }
    if (reply.IsError()) {
        return fail(unexpectedStatus(reply));
    }
    return parseTask(reply.Data);
}

Expected<std::string> resultOf(Task&& task) {
    if (task.Failed()) {
        return fail(Error::of(FailedTask(task)));
    }
    return std::move(task.Result);
}

std::string waitText(std::chrono::milliseconds d) {
    if (d.count() % 60'000 == 0) {
        const auto minutes = d.count() / 60'000;
        return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    }
    return durationText(d);
}

}  // namespace

void PollPolicy::waitUntil(Clock::time_point when) const {
    if (sleepUntil) {
        sleepUntil(when);
    } else {
        std::this_thread::sleep_until(when);
    }
}

Expected<Task> TaskApi::Get(const std::string& id) const {
    // A reply without a task ID is followed at "tasks/" itself.
    return idOrEndpoint("tasks", id, "/") | andThen([this](std::string endpoint) {
               return apiClient->Do(
                   VtrRequest{"GET", std::move(endpoint), std::nullopt, std::nullopt});
           }) |
           andThen(taskOf);
}

Expected<std::string> TaskApi::Poll(const std::string& id, std::int64_t milliseconds) const {
    if (milliseconds <= 0) {
        return fail("non-positive interval for polling task " + id);
    }
    // A year bounds the period so that it fits the clock's duration type.
    constexpr std::int64_t kLongest = std::int64_t{365} * 24 * 3600 * 1000;
    FixedRateTicker ticker(FixedRateTicker::Clock::now(),
                           std::chrono::milliseconds(std::min(milliseconds, kLongest)));
    const auto giveUp = FixedRateTicker::Clock::now() + poll.longest;
    auto task = Get(id);
    while (task && !task->Completed()) {
        const auto next = ticker.nextTick(FixedRateTicker::Clock::now());
        if (next > giveUp) {
            return fail("task " + id + " did not finish within " + waitText(poll.longest) +
                        " (it may still be running)");
        }
        poll.waitUntil(next);
        if (poll.stopped && poll.stopped()) {
            return fail("stopped waiting for task " + id + ", which is still pending");
        }
        task = Get(id);
    }
    return std::move(task) | andThen(resultOf);
}

Expected<std::string> TaskApi::PollResponse(const VtrResponse& response,
                                            std::int64_t milliseconds) const {
    if (equalFold(response.TaskStatus, "SUCCESS")) {
        return response.Data;
    }
    if (equalFold(response.TaskStatus, "FAILED")) {
        return fail(Error::of(VtrErrorResponse(response)));
    }
    if (poll.onTask) {
        poll.onTask(response.TaskId);
    }
    return Poll(response.TaskId, milliseconds);
}

FixedRateTicker::Clock::time_point FixedRateTicker::nextTick(Clock::time_point now) {
    if (now < next) {
        const Clock::time_point due = next;
        next += period;
        return due;
    }
    // A tick fell due while the owner was busy: it was held and is delivered now; the ones after
    // it that also passed were dropped, so the next falls at the first multiple after now.
    const auto periods = (now - origin) / period + 1;
    next = origin + periods * period;
    return now;
}

}  // namespace vantro::client
