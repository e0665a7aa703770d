// Before anything is made: the record's offerings read again and the CPU, memory, size and
// IOPS it asks for checked against them.
#pragma once

#include "common/error.hpp"
#include "driver/cloud.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

Status PreCreateCheck(Driver& d, const Cloud& cloud);

}  // namespace vantro::driver
