// Each entry is undone with the request removal sends for it; an entry whose ID never arrived
// is first resolved through its task, whose result is the record it made.
#include "driver/create_undo.hpp"

#include <algorithm>
#include <thread>

#include "client/services/task.hpp"
#include "common/flow.hpp"
#include "common/log.hpp"
#include "driver/create_steps.hpp"
#include "driver/remove_steps.hpp"
#include "json/codec.hpp"

namespace vantro::driver {
namespace {

using Clock = std::chrono::steady_clock;

// What a creating task's result says about what it made.
struct Made {
    std::string Id;
};

}  // namespace
}  // namespace vantro::driver

template <>
inline constexpr auto vantro::json::json_fields<vantro::driver::Made> = std::tuple{
    field("id", &vantro::driver::Made::Id),
};

namespace vantro::driver {
namespace {

// Task polls that end at the deadline: waits are cut short there, and the poll stops after.
client::PollPolicy boundedBy(client::PollPolicy poll, Clock::time_point deadline) {
    auto sleep = poll.sleepUntil;
    poll.sleepUntil = [sleep, deadline](Clock::time_point when) {
        when = std::min(when, deadline);
        sleep ? sleep(when) : std::this_thread::sleep_until(when);
    };
    poll.stopped = [deadline] { return Clock::now() >= deadline; };
    poll.onTask = nullptr;
    return poll;
}

class Undo {
  public:
    Undo(const Driver& d, const client::Resources& resources, const client::PollPolicy& poll)
        : d(d),
          resources(resources),
          tasks(resources.apiClient, poll),
          interval(poll.milliseconds) {}

    // Done (or nothing was made), or why the entry is still on the cloud.
    Status entry(const JournalEntry& e) const {
        return madeId(e) | andThen([&](const std::optional<std::string>& id) -> Status {
                   if (!id) {
                       return {};
                   }
                   if (e.Kind == kInstanceEntry) {
                       return destroyInstance(*id, e.VolumeId);
                   }
                   if (e.Kind == kPublicIpEntry) {
                       log::Info("Releasing public ip address...");
                       return resources.PublicIps->Release(*id) | transform(discard) |
                              orElse(unlessAlreadyGone(kPublicIpGone));
                   }
                   return resources.PortForwardingRules->Delete(*id) | transform(discard) |
                          orElse(unlessAlreadyGone(kRuleGone));
               });
    }

  private:
    static constexpr std::string_view kRuleGone =
        "Port forwarding rule was not found, assuming it was already deleted...";

    // The entry's own ID, else its task's; nothing when the task failed and so made nothing.
    Expected<std::optional<std::string>> madeId(const JournalEntry& e) const {
        if (!e.Id.empty()) {
            return e.Id;
        }
        if (e.TaskId.empty()) {
            return fail("the ID of the " + kindName(e) + " never came, so it cannot be removed");
        }
        auto result = tasks.Poll(e.TaskId, interval);
        if (!result) {
            if (result.error().as<client::FailedTask>() != nullptr) {
                return std::optional<std::string>();
            }
            return fail(std::move(result).error());
        }
        const std::string id = json::decode<Made>(*result).Id;
        if (id.empty()) {
            return fail("task " + e.TaskId + " names no ID of what it made");
        }
        return std::optional<std::string>(id);
    }

    // Its data volume goes with it; one that was never noted is looked up first, since a
    // volume left out of the request would stay behind, detached.
    Status destroyInstance(const std::string& id, const std::string& volumeId) const {
        std::string volume = volumeId;
        if (volume.empty() && !d.AdditionalDiskOfferingId.empty()) {
            auto found = dataVolumeOf(resources, id);
            if (!found) {
                return fail(std::move(found).error());
            }
            volume = *found;
        }
        Driver target = d;
        target.AdditionalVolumeId = volume;
        log::Info("Destroying the instance...");
        return resources.Instances->DestroyWithOptions(id, destroyRequest(target)) |
               transform(discard) | orElse(unlessAlreadyGone(kInstanceGone));
    }

    const Driver& d;
    const client::Resources& resources;
    client::TaskApi tasks;
    std::int64_t interval;
};

// Rules on an address that this create acquired go with that address.
void dropRulesOnOwnAddress(JournalWriter& journal) {
    const auto& entries = journal.journal().Entries;
    for (std::size_t i = entries.size(); i-- > 0;) {
        const auto& e = entries[i];
        const bool onOwn =
            e.Kind == kRuleEntry && std::any_of(entries.begin(), entries.end(), [&](const auto& a) {
                return a.Kind == kPublicIpEntry && !a.Id.empty() && a.Id == e.PublicIpId;
            });
        if (onOwn) {
            journal.drop(i);
        }
    }
}

}  // namespace

std::optional<Error> undoJournal(const Driver& d, const client::Resources& resources,
                                 JournalWriter& journal, const client::PollPolicy& poll,
                                 Clock::time_point deadline) {
    dropRulesOnOwnAddress(journal);
    const Undo undo(d, resources, boundedBy(poll, deadline));
    std::optional<Error> firstError;
    for (std::size_t i = journal.journal().Entries.size(); i-- > 0;) {
        if (Clock::now() >= deadline) {
            return firstError ? firstError
                              : std::optional<Error>(Error("the undo ran out of time"));
        }
        const JournalEntry e = journal.journal().Entries[i];
        if (auto s = undo.entry(e); s) {
            journal.drop(i);
        } else {
            log::Info("Could not remove the " + describe(e) + ": " + s.error().text());
            if (!firstError) {
                firstError = s.error();
            }
        }
    }
    return firstError;
}

std::string leftOnTheCloud(const CreateJournal& journal) {
    std::string out;
    for (const auto& e : journal.Entries) {
        out.append(out.empty() ? "; left on the cloud: " : ", ").append(describe(e));
    }
    return out;
}

}  // namespace vantro::driver
