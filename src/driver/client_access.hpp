// The driver's one way to the cloud: a client built afresh from the record for every step, and
// the resource services of the record's service code and environment.
#pragma once

#include "client/services/vantro/resources.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// Makes no request; a bad URL or key shows up at the first call of a service.
client::Resources getClient(const Driver& d);

}  // namespace vantro::driver
