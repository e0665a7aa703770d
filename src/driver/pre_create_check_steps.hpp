// The checks of CPU, memory, size and IOPS against the offerings the configuration chose.
#pragma once

#include "client/services/vantro/compute_offering.hpp"
#include "client/services/vantro/disk_offering.hpp"
#include "common/error.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// CPU count and memory are for custom compute offerings only, and custom ones need both.
Status checkComputeOffering(const Driver& d, const client::ComputeOffering& offering);
// Size and IOPS only for offerings that let the user choose them, and required there.
Status checkDiskOffering(const Driver& d, const client::DiskOffering& offering);

}  // namespace vantro::driver
