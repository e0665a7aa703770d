// Each power operation reads the state once, just before it acts; what changes on the cloud in
// between is the API's to handle, and its answer is passed on unchanged.
#include "driver/power.hpp"

#include <array>
#include <utility>

#include "client/services/vantro/instance.hpp"
#include "common/flow.hpp"
#include "common/log.hpp"
#include "driver/cloud_client.hpp"
#include "driver/identity.hpp"

namespace vantro::driver {

MachineState stateFromApi(std::string_view apiState) {
    // "Stopping" still counts as running, and a rebooting machine as stopped: that is what the
    // host's start, stop and restart decisions expect of them.
    static constexpr std::array<std::pair<std::string_view, MachineState>, 11> kStates{{
        {"Running", MachineState::Running},
        {"Starting", MachineState::Starting},
        {"Stopping", MachineState::Running},
        {"Stopped", MachineState::Stopped},
        {"Shutdowned", MachineState::Stopped},
        {"Rebooting", MachineState::Stopped},
        {"Destroyed", MachineState::Stopped},
        {"Expunging", MachineState::Stopped},
        {"Migrating", MachineState::Paused},
        {"Error", MachineState::Error},
        {"Unknown", MachineState::Error},
    }};
    for (const auto& [text, state] : kStates) {
        if (text == apiState) {
            return state;
        }
    }
    return MachineState::None;
}

namespace {

Expected<MachineState> readState(const Driver& d, const client::Resources& resources) {
    return resources.Instances->Get(d.Id) |
           transform([](const client::Instance& instance) { return stateFromApi(instance.State); });
}

// The state as GetState reads it, for the power operations that decide on it.
Expected<MachineState> currentState(const Driver& d, const client::Resources& resources) {
    log::Info("Getting state of the vantro instance...");
    return readState(d, resources);
}

}  // namespace

Expected<MachineState> GetState(Driver& d, const Cloud& cloud) {
    return currentState(d, getClient(d, cloud));
}

// The host takes a URL given without error as proof that the machine runs (ls asks nothing
// else), so the state is read here too. Nothing is logged: the host prints Info lines on its
// standard output, which `eval $(docker-machine env NAME)` runs as shell commands.
Expected<std::string> GetURL(const Driver& d, const Cloud& cloud) {
    return readState(d, getClient(d, cloud)) |
           andThen([&](MachineState state) -> Expected<std::string> {
               if (state != MachineState::Running) {
                   return fail("Host is not running");
               }
               const std::string ip = GetIP(d).value_or("");
               if (ip.empty()) {
                   return "";
               }
               std::string url = "tcp://";
               url.append(ip).append(":").append(std::to_string(kDockerPort));
               return url;
           });
}

namespace {

// The state read once with the call's one registry, and `decide` acting on it. A record with
// no instance ID (its create never finished) has nothing to act on: an action without an ID
// would address every instance of the environment.
template <class Decide>
Status onState(const Driver& d, const Cloud& cloud, std::string_view verb, Decide decide) {
    if (d.Id.empty()) {
        return fail(
            "No instance is recorded for this machine (its create did not finish), so "
            "there is nothing to " +
            std::string(verb));
    }
    const auto resources = getClient(d, cloud);
    return currentState(d, resources) |
           andThen([&](MachineState state) { return decide(state, *resources.Instances); });
}

}  // namespace

Status Start(Driver& d, const Cloud& cloud) {
    return onState(d, cloud, "start",
                   [&](MachineState state, const client::InstanceService& instances) -> Status {
                       if (state == MachineState::Running) {
                           log::Info("Machine is already running");
                           return {};
                       }
                       if (state == MachineState::Starting) {
                           log::Info("Machine is already starting");
                           return {};
                       }
                       return instances.Start(d.Id) | transform(discard);
                   });
}

Status Stop(Driver& d, const Cloud& cloud) {
    return onState(d, cloud, "stop",
                   [&](MachineState state, const client::InstanceService& instances) -> Status {
                       if (state == MachineState::Stopped) {
                           log::Info("Machine is already stopped");
                           return {};
                       }
                       return instances.Stop(d.Id) | transform(discard);
                   });
}

Status Restart(Driver& d, const Cloud& cloud) {
    return onState(d, cloud, "restart",
                   [&](MachineState state, const client::InstanceService& instances) -> Status {
                       if (state == MachineState::Stopped) {
                           return fail("Machine is stopped, use start command to start it");
                       }
                       return instances.Reboot(d.Id) | transform(discard);
                   });
}

// The API has no forced power-off; killing a machine stops it.
Status Kill(Driver& d, const Cloud& cloud) {
    return Stop(d, cloud);
}

}  // namespace vantro::driver
