// The cloud-backed driver operations, free functions on the record. Each may write what it
// learns into the record before it fails; the host decides whether to keep it. Each builds one
// registry from the record and the cloud it is handed, and all its steps use that one.
#pragma once

#include "common/error.hpp"
#include "driver/cloud.hpp"
#include "driver/create_options.hpp"
#include "driver/driver.hpp"
#include "driver/state.hpp"

namespace vantro::driver {

Status SetConfigFromFlags(Driver& d, const CreateOptions& flags, const Cloud& cloud);
Status PreCreateCheck(Driver& d, const Cloud& cloud);
Status Create(Driver& d, const Cloud& cloud);
Expected<MachineState> GetState(Driver& d, const Cloud& cloud);
// "tcp://%s:%d" with GetIP's address and the Docker port, for a running machine only: another
// state gives the error "Host is not running", a running one without an address "".
Expected<std::string> GetURL(const Driver& d, const Cloud& cloud);
Status Start(Driver& d, const Cloud& cloud);
Status Stop(Driver& d, const Cloud& cloud);
Status Restart(Driver& d, const Cloud& cloud);
Status Kill(Driver& d, const Cloud& cloud);
Status Remove(Driver& d, const Cloud& cloud);

}  // namespace vantro::driver
