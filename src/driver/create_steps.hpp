// The steps of Create that speak to the cloud's services: the instance request, the data
// volume it came with, the public address and the port-forwarding rules.
#pragma once

#include <cstdint>
#include <string>

#include "client/services/vantro/instance.hpp"
#include "client/services/vantro/resources.hpp"
#include "common/error.hpp"
#include "driver/create_journal.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// The instance request for the record and the machine's public key. Only a root disk size that
// is not a decimal integer fails; CPU count and memory that are not give 0.
Expected<client::Instance> buildInstanceRequest(const Driver& d, const std::string& publicKey);

// The ID of the first listed data volume attached to the instance ("" for none); without an
// instance ID it asks nothing.
Expected<std::string> dataVolumeOf(const client::Resources& resources,
                                   const std::string& instanceId);
// Records that volume's ID for the record's instance.
Status setAdditionalVolumeId(Driver& d, const client::Resources& resources);
// Each creating request is noted in the journal before it goes out.
Status acquirePublicIP(Driver& d, const client::Resources& resources, JournalWriter& journal);
// SSH, Docker and, for a swarm master, swarm; the first failure stops the rest.
Status configurePortForwardingRules(Driver& d, const client::Resources& resources,
                                    JournalWriter& journal);
Status configurePortForwardingRule(Driver& d, const client::Resources& resources,
                                   JournalWriter& journal, std::int64_t publicPort,
                                   std::int64_t privatePort);

}  // namespace vantro::driver
