// Bringing a machine into being: the instance request, the data volume it came with, the public
// address and the port-forwarding rules that make SSH and Docker reachable.
#pragma once

#include <cstdint>

#include "common/error.hpp"
#include "driver/cloud.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

inline constexpr std::int64_t kSwarmPort = 3376;

// On failure, what this create made is undone before the error is returned; what the undo
// could not remove is named after the error's text and stays in the journal.
Status Create(Driver& d, const Cloud& cloud);

// The host has gone (no heartbeat, or SIGINT or SIGTERM): a Create under way stops asking for
// more, undoes what it made and returns. This waits for that, bounded by the undo's total and
// a little over for the request in flight, so that the process can end afterwards.
void AbandonCreate(const Cloud& cloud);

}  // namespace vantro::driver
