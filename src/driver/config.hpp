// A new machine's configuration: the create options copied into the record with the required
// ones checked, and the checks of CPU, memory, size and IOPS against the chosen offerings.
#pragma once

#include <string>

#include "client/services/vantro/compute_offering.hpp"
#include "client/services/vantro/disk_offering.hpp"
#include "common/error.hpp"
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

// CPU count and memory are for custom compute offerings only, and custom ones need both.
Status checkComputeOffering(const Driver& d, const client::ComputeOffering& offering);
// Size and IOPS only for offerings that let the user choose them, and required there.
Status checkDiskOffering(const Driver& d, const client::DiskOffering& offering);

}  // namespace vantro::driver
