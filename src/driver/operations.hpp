// The cloud-backed driver operations, free functions on the record. Each may write what it
// learns into the record before it fails; the host decides whether to keep it.
#pragma once

#include "common/error.hpp"
#include "driver/create_options.hpp"
#include "driver/driver.hpp"
#include "driver/state.hpp"

namespace vantro::driver {

Status SetConfigFromFlags(Driver& d, const CreateOptions& flags);
Status PreCreateCheck(Driver& d);
Status Create(Driver& d);
Expected<MachineState> GetState(Driver& d);
// "tcp://%s:%d" with GetIP's address and the Docker port, for a running machine only: another
// state gives the error "Host is not running", a running one without an address "".
Expected<std::string> GetURL(const Driver& d);
Status Start(Driver& d);
Status Stop(Driver& d);
Status Restart(Driver& d);
Status Kill(Driver& d);
Status Remove(Driver& d);

}  // namespace vantro::driver
