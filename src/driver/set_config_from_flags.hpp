// A new machine's configuration: the create options copied into the record, the names and IDs
// among them resolved, and the required ones checked.
#pragma once

#include <string>

#include "common/error.hpp"
#include "driver/cloud.hpp"
#include "driver/create_options.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// A required option that is missing; `option` is its name without the "vantro-" prefix.
struct ConfigError : ErrorDetail {
    std::string option;
    explicit ConfigError(std::string name) : option(std::move(name)) {}
    std::string Error() const override {
        return "vantro driver requires the --vantro-" + option + " option";
    }
};

// The first required option that the record lacks, in the order the user is told about them.
Status checkRequiredOptions(const Driver& d);

Status SetConfigFromFlags(Driver& d, const CreateOptions& flags, const Cloud& cloud);

}  // namespace vantro::driver
