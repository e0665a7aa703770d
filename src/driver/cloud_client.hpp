// What a Cloud holds, and the registry of the record's account, service code and environment
// that a host call builds from the record as it is when the call first needs the cloud.
#pragma once

#include <chrono>
#include <memory>

#include "client/api/http.hpp"
#include "client/options.hpp"
#include "client/services/vantro/resources.hpp"
#include "driver/cloud.hpp"
#include "driver/create_stop.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// The transport's settings are read from the environment when the parts are made: once for the
// process's Cloud.
struct CloudParts {
    std::shared_ptr<const client::HttpClient> http;  // empty: a client with `transport`
    client::PollPolicy poll;
    client::TransportSettings transport = client::TransportSettings::fromEnvironment();
    // How a Create under way learns that the host has gone.
    std::shared_ptr<CreateStop> stop = std::make_shared<CreateStop>();
    // The whole undo of a create that failed or was cut short, and the wait of a removal for
    // the tasks a journal names, are bounded by this.
    std::chrono::milliseconds undoTotal{60'000};
};

Cloud makeCloud(CloudParts parts);

// Makes no request; a bad URL or key shows up at the first call of a service.
client::Resources getClient(const Driver& d, const Cloud& cloud);

}  // namespace vantro::driver
