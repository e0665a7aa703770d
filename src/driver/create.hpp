// Bringing a machine into being: the instance request, the data volume it came with, the public
// address and the port-forwarding rules that make SSH and Docker reachable.
#pragma once

#include <cstdint>

#include "common/error.hpp"
#include "driver/cloud.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

inline constexpr std::int64_t kSwarmPort = 3376;

Status Create(Driver& d, const Cloud& cloud);

}  // namespace vantro::driver
