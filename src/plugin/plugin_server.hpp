// The host's driver methods, each mapped to an operation on the one driver record.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "driver/cloud.hpp"
#include "driver/create.hpp"
#include "driver/driver.hpp"
#include "plugin/rpc_server.hpp"
#include "plugin/signals.hpp"

namespace vantro::plugin {

inline constexpr int kApiVersion = 1;

class PluginServer {
  public:
    // Every host call that needs the cloud reaches it through `cloud`.
    PluginServer(driver::Driver& record, Signals& signals, driver::Cloud cloud = {})
        : record(record), signals(signals), cloud(std::move(cloud)) {}

    // The method set registered under both service names.
    std::vector<Method> methods();

    // The host has gone: before the process ends, a Create under way undoes what it made.
    void hostGone() { driver::AbandonCreate(cloud); }

  private:
    // A method whose operation runs on the record, under its lock; Arg void for struct{}{}.
    template <class Result, class Arg = void, class Op>
    Method onRecord(std::string name, Op op);

    driver::Driver& record;
    Signals& signals;
    const driver::Cloud cloud;
    // The host makes one driver call at a time; the lock keeps a peer that does not from
    // racing on the record. Heartbeat and Close never take it.
    std::mutex recordMu;
};

}  // namespace vantro::plugin
