// The machine's state as the host knows it, read from the instance, the Docker URL that only a
// running machine has, and the power operations that act only when the state asks for it.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "driver/cloud.hpp"
#include "driver/driver.hpp"
#include "driver/state.hpp"

namespace vantro::driver {

// The API's state text mapped by exact, case-sensitive comparison; unknown texts give None.
MachineState stateFromApi(std::string_view apiState);

Expected<MachineState> GetState(Driver& d, const Cloud& cloud);
// "tcp://%s:%d" with GetIP's address and the Docker port, for a running machine only: another
// state gives the error "Host is not running", a running one without an address "".
Expected<std::string> GetURL(const Driver& d, const Cloud& cloud);
Status Start(Driver& d, const Cloud& cloud);
Status Stop(Driver& d, const Cloud& cloud);
Status Restart(Driver& d, const Cloud& cloud);
Status Kill(Driver& d, const Cloud& cloud);

}  // namespace vantro::driver
