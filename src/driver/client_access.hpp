// The driver's one way to the cloud: a client built afresh from the record for every step, and
// the resource services of the record's service code and environment.
#pragma once

#include <functional>
#include <string>

#include "client/api/api.hpp"
#include "client/services/vantro/resources.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// Makes no request; a bad URL or key shows up at the first call of a service.
client::Resources getClient(const Driver& d);

// Replaces the HTTPS transport that getClient builds from the record's URL and key, so that
// tests can script the API's replies; an empty function restores the real transport.
using TransportFactory =
    std::function<client::ApiClientPtr(const std::string& apiURL, const std::string& apiKey)>;
void setTransportFactory(TransportFactory factory);

}  // namespace vantro::driver
