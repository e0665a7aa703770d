// The record as the host stores it between invocations: GetConfigRaw and SetConfigRaw.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// The stored form: one flat JSON object of all the members in record order, every member
// written.
std::string GetConfigRaw(const Driver& d);
// Sets each member present; unknown keys are ignored. Text that is not JSON leaves the record
// as it was; a member of the wrong JSON type keeps its field, the others are applied, and the
// error describes the mismatch.
Status SetConfigRaw(Driver& d, std::string_view data);

}  // namespace vantro::driver
