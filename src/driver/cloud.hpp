// The driver's one way to the cloud: the registry of the record's account, service code and
// environment, built when a host call first needs it from the record as it is then.
#pragma once

#include <chrono>
#include <memory>

#include "client/api/http.hpp"
#include "client/options.hpp"
#include "client/services/vantro/resources.hpp"
#include "driver/create_stop.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// What a host call reaches the cloud with besides the record: the HTTP client its requests go
// through and how its tasks are followed. The plugin server holds one for the process; tests
// hand in their own.
struct Cloud {
    std::shared_ptr<const client::HttpClient> http;  // empty: the process's default client
    client::PollPolicy poll;
    // How a Create under way learns that the host has gone.
    std::shared_ptr<CreateStop> stop = std::make_shared<CreateStop>();
    // The whole undo of a create that failed or was cut short, and the wait of a removal for
    // the tasks a journal names, are bounded by this.
    std::chrono::milliseconds undoTotal{60'000};
};

// Makes no request; a bad URL or key shows up at the first call of a service.
client::Resources getClient(const Driver& d, const Cloud& cloud);

}  // namespace vantro::driver
