// Taking a machine away: its public address released, then the instance destroyed at once with
// its data volume. What is already gone (client::isNotFound) counts as done.
#pragma once

#include "common/error.hpp"
#include "driver/cloud.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

Status Remove(Driver& d, const Cloud& cloud);

}  // namespace vantro::driver
