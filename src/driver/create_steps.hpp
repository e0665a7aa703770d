// The steps of Create that speak to the cloud's services: the instance request, the data
// volume it came with, the public address and the port-forwarding rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "client/services/vantro/instance.hpp"
#include "client/services/vantro/resources.hpp"
#include "common/error.hpp"
#include "driver/create_journal.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// The instance request for the record, the machine's public key and the content of the user's
// user data file. Only a root disk size that is not a decimal integer fails; CPU count and memory
// that are not give 0.
Expected<client::Instance> buildInstanceRequest(const Driver& d, const std::string& publicKey,
                                                std::string_view userFile = {});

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
                                   std::int64_t privatePort, const std::string& protocol = "TCP");

}  // namespace vantro::driver
