// The driver's one way to the cloud: the registry of the record's account, service code and
// environment, built when a host call first needs it from the record as it is then.
#pragma once

#include <memory>

#include "client/api/http.hpp"
#include "client/options.hpp"
#include "client/services/vantro/resources.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// What a host call reaches the cloud with besides the record: the HTTP client its requests go
// through, how its tasks are followed and the transport's settings (read from the environment
// when the Cloud is made). The plugin server holds one for the process; tests hand in their own.
struct Cloud {
    std::shared_ptr<const client::HttpClient> http;  // empty: a client with `transport`
    client::PollPolicy poll;
    client::TransportSettings transport = client::TransportSettings::fromEnvironment();
};

// Makes no request; a bad URL or key shows up at the first call of a service.
client::Resources getClient(const Driver& d, const Cloud& cloud);

}  // namespace vantro::driver
