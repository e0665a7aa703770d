// Bringing a machine into being: the instance request, the data volume it came with, the public
// address and the port-forwarding rules that make SSH and Docker reachable.
#pragma once

#include <cstdint>
#include <string>

#include "client/services/vantro/instance.hpp"
#include "client/services/vantro/resources.hpp"
#include "common/error.hpp"
#include "driver/cloud.hpp"
#include "driver/create_journal.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

inline constexpr std::int64_t kSwarmPort = 3376;

// The instance request for the record and the machine's public key. Only a root disk size that
// is not a decimal integer fails; CPU count and memory that are not give 0.
Expected<client::Instance> buildInstanceRequest(const Driver& d, const std::string& publicKey);

// The ID of the first listed data volume attached to the instance ("" for none); without an
// instance ID it asks nothing.
Expected<std::string> dataVolumeOf(const client::Resources& resources,
                                   const std::string& instanceId);
// Records that volume's ID for the record's instance.
Status setAdditionalVolumeId(Driver& d, const client::Resources& resources);
Status acquirePublicIP(Driver& d, const client::Resources& resources, JournalWriter& journal);
// SSH, Docker and, for a swarm master, swarm; the first failure stops the rest.
Status configurePortForwardingRules(Driver& d, const client::Resources& resources,
                                    JournalWriter& journal);
Status configurePortForwardingRule(Driver& d, const client::Resources& resources,
                                   JournalWriter& journal, std::int64_t publicPort,
                                   std::int64_t privatePort);

// On failure, what this create made is undone before the error is returned; what the undo
// could not remove is named after the error's text and stays in the journal.
Status Create(Driver& d, const Cloud& cloud);

// The host has gone (no heartbeat, or SIGINT or SIGTERM): a Create under way stops asking for
// more, undoes what it made and returns. This waits for that, bounded by the undo's total and
// a little over for the request in flight, so that the process can end afterwards.
void AbandonCreate(const Cloud& cloud);

}  // namespace vantro::driver
