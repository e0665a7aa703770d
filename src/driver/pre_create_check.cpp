/*
 * Compares the sizes a machine asks for with what its offerings allow, and reports the first
 * mismatch as an error. PreCreateCheck fetches the compute offering by its recorded ID, checks it,
 * and goes on to the disk offering only if that succeeded. The two check functions send no
 * requests and change nothing; they work on the record and a fetched offering.
 */
#include "driver/pre_create_check.hpp"

#include "common/flow.hpp"
#include "driver/cloud_client.hpp"
#include "driver/pre_create_check_steps.hpp"

namespace vantro::driver {

// A value counts as given when its text is not empty, so "0" is given too; the number itself is
// not looked at. A custom offering with a CPU count but no memory is refused.
Status checkComputeOffering(const Driver& d, const client::ComputeOffering& offering) {
    const bool cpu = !d.CpuCount.empty();
    const bool memory = !d.MemoryInMb.empty();
    if (!offering.Custom && (cpu || memory)) {
        return fail("Cannot have a CPU count or memory in MB because \"" + offering.Name +
                    "\" isn't a custom compute offering");
    }
    if (offering.Custom && (!cpu || !memory)) {
        return fail("The CPU count and memory in MB are required because \"" + offering.Name +
                    "\" is a custom compute offering");
    }
    return {};
}

// Size and IOPS are judged separately, and values that are not allowed are reported before missing
// ones: an offering with custom size only, given IOPS but no size, fails on the IOPS.
Status checkDiskOffering(const Driver& d, const client::DiskOffering& offering) {
    const bool size = !d.AdditionalDiskSizeGb.empty();
    const bool iops = !d.AdditionalDiskIops.empty();
    if (!offering.CustomSize && size) {
        return fail("Cannot have a Size in GB \"" + offering.Name +
                    "\" isn't a custom size disk offering");
    }
    if (!offering.CustomIops && iops) {
        return fail("Cannot have a IOPS value because \"" + offering.Name +
                    "\" isn't a custom IOPS disk offering");
    }
    if (offering.CustomSize && !size) {
        return fail("The additional size in GB is required because \"" + offering.Name +
                    "\" is a custom size disk offering");
    }
    if (offering.CustomIops && !iops) {
        return fail("The IOPS value is required because \"" + offering.Name +
                    "\" is a custom IOPS disk offering");
    }
    return {};
}

Status PreCreateCheck(Driver& d, const Cloud& cloud) {
    const auto resources = getClient(d, cloud);
    return resources.ComputeOfferings->Get(d.ComputeOfferingId) |
           andThen([&](const client::ComputeOffering& offering) {
               return checkComputeOffering(d, offering);
           }) |
           andThen([&]() -> Status {
               // Without a data disk the check ends here, and no second request is sent.
               if (d.AdditionalDiskOfferingId.empty()) {
                   return {};
               }
               return resources.DiskOfferings->Get(d.AdditionalDiskOfferingId) |
                      andThen([&](const client::DiskOffering& offering) {
                          return checkDiskOffering(d, offering);
                      });
           });
}

}  // namespace vantro::driver
