// The machine's state as the host knows it, read from the instance, the Docker URL that only a
// running machine has, and the power operations that act only when the state asks for it.
#pragma once

#include <string_view>

#include "driver/state.hpp"

namespace vantro::driver {

// The API's state text mapped by exact, case-sensitive comparison; unknown texts give None.
MachineState stateFromApi(std::string_view apiState);

}  // namespace vantro::driver
