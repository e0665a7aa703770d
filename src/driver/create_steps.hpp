// The steps of Create that speak to the cloud's services: the instance request, the data
// volume it came with, the public address and the port-forwarding rules.
#pragma once

#include <cstdint>
#include <string>

#include "client/services/vantro/instance.hpp"
#include "client/services/vantro/resources.hpp"
#include "common/error.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// The instance request for the record and the machine's public key. Only a root disk size that
// is not a decimal integer fails; CPU count and memory that are not give 0.
Expected<client::Instance> buildInstanceRequest(const Driver& d, const std::string& publicKey);

// Records the ID of the first listed data volume attached to the record's instance; without an
// instance ID it asks nothing and records nothing.
Status setAdditionalVolumeId(Driver& d, const client::Resources& resources);
Status acquirePublicIP(Driver& d, const client::Resources& resources);
// SSH, Docker and, for a swarm master, swarm; the first failure stops the rest.
Status configurePortForwardingRules(Driver& d, const client::Resources& resources);
Status configurePortForwardingRule(Driver& d, const client::Resources& resources,
                                   std::int64_t publicPort, std::int64_t privatePort);

}  // namespace vantro::driver
