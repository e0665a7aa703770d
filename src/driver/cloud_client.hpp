// What a Cloud holds, and the registry of the record's account, service code and environment
// that a host call builds from the record as it is when the call first needs the cloud.
#pragma once

#include <memory>

#include "client/api/http.hpp"
#include "client/options.hpp"
#include "client/services/vantro/resources.hpp"
#include "driver/cloud.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

struct CloudParts {
    std::shared_ptr<const client::HttpClient> http;  // empty: the process's default client
    client::PollPolicy poll;
};

Cloud makeCloud(CloudParts parts);

// Makes no request; a bad URL or key shows up at the first call of a service.
client::Resources getClient(const Driver& d, const Cloud& cloud);

}  // namespace vantro::driver
