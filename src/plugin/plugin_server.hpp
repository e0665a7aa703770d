// The host's driver methods, each mapped to an operation on the one driver record.
#pragma once

#include <mutex>
#include <vector>

#include "driver/driver.hpp"
#include "plugin/rpc.hpp"
#include "plugin/signals.hpp"

namespace vantro::plugin {

inline constexpr int kApiVersion = 1;

class PluginServer {
  public:
    PluginServer(driver::Driver& record, Signals& signals) : d_(record), signals_(signals) {}

    // The method set registered under both service names.
    std::vector<Method> methods();

  private:
    driver::Driver& d_;
    Signals& signals_;
    // The host makes one driver call at a time; the lock keeps a peer that does not from
    // racing on the record. Heartbeat and Close never take it.
    std::mutex recordMu_;
};

}  // namespace vantro::plugin
