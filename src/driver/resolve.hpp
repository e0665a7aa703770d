// Name-or-ID options resolved to the IDs that the record keeps: template, compute offering and
// data disk offering by name or ID, and the network with the VPC it belongs to.
#pragma once

#include <string>
#include <string_view>

#include "client/services/vantro/compute_offering.hpp"
#include "client/services/vantro/disk_offering.hpp"
#include "client/services/vantro/resources.hpp"
#include "common/error.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// The lower-case 8-4-4-4-12 hexadecimal form, the whole value and nothing else.
bool isID(std::string_view id);

// An ID is taken as given, with no request; a name is looked up in the full list, and the last
// record whose name matches without regard to case wins. No match leaves the field as it was.
Status setTemplate(Driver& d, const client::Resources& resources, const std::string& templateName);
Status setComputeOffering(Driver& d, const client::Resources& resources,
                          const std::string& computeOffering);
Status setAdditionalDiskOffering(Driver& d, const client::Resources& resources,
                                 const std::string& diskOffering);
// Always one read of the network, also for an empty ID.
Status setNetwork(Driver& d, const client::Resources& resources, const std::string& networkId);

// The records as the host's %+v writes them: {Field:value ...}.
std::string describe(const client::ComputeOffering& offering);
std::string describe(const client::DiskOffering& offering);

}  // namespace vantro::driver
