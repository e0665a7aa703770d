// The address goes first, in a request of its own; the rules that Create made are not named,
// they go with the address and the instance. A record that names no instance is taken away
// through the journal of its create, when there is one.
#include "driver/remove.hpp"

#include <chrono>

#include "client/services/entity.hpp"
#include "client/services/vantro/public_ip.hpp"
#include "common/flow.hpp"
#include "common/log.hpp"
#include "driver/cloud_client.hpp"
#include "driver/create_journal.hpp"
#include "driver/create_steps.hpp"
#include "driver/create_undo.hpp"
#include "driver/remove_steps.hpp"

namespace vantro::driver {

client::DestroyOptions destroyRequest(const Driver& d) {
    client::DestroyOptions options;
    options.PurgeImmediately = true;
    options.DeleteSnapshots = false;
    if (!d.AdditionalVolumeId.empty()) {
        options.VolumeIdsToDelete.push_back(d.AdditionalVolumeId);
    }
    return options;
}

Status releasePublicIP(Driver& d, const client::Resources& resources) {
    if (d.PublicIpId.empty()) {
        return {};
    }
    log::Info("Releasing public ip address...");
    return resources.PublicIps->Release(d.PublicIpId) | transform(discard);
}

namespace {

// A machine with a data disk whose volume was never recorded (its listing failed during
// create): the volume is looked up, as a destroy request without it would leave it behind.
Expected<client::DestroyOptions> destroyRequestFound(const Driver& d,
                                                     const client::Resources& resources) {
    if (!d.AdditionalVolumeId.empty() || d.AdditionalDiskOfferingId.empty()) {
        return destroyRequest(d);
    }
    return dataVolumeOf(resources, d.Id) | transform([&](const std::string& volumeId) {
               Driver found = d;
               found.AdditionalVolumeId = volumeId;
               return destroyRequest(found);
           });
}

Status destroyInstance(const Driver& d, const client::Resources& resources) {
    return destroyRequestFound(d, resources) | andThen([&](const client::DestroyOptions& request) {
               return resources.Instances->DestroyWithOptions(d.Id, request) | transform(discard);
           }) |
           orElse(unlessAlreadyGone(kInstanceGone));
}

// The record saved before a create that failed or was cut short names nothing it made; its
// journal does.
Status removeJournaled(const Driver& d, const Cloud& cloud, const client::Resources& resources,
                       CreateJournal journal) {
    const std::string path = journalPath(d);
    JournalWriter writer(path, nullptr, std::move(journal));
    const auto error = undoJournal(d, resources, writer, cloud.parts().poll,
                                   std::chrono::steady_clock::now() + cloud.parts().undoTotal);
    if (error) {
        return fail(
            Error(*error)
                .withContext("Error removing what the create of " + d.MachineName + " made: ")
                .withSuffix(leftOnTheCloud(writer.journal())));
    }
    return removeJournal(path);
}

}  // namespace

Status Remove(Driver& d, const Cloud& cloud) {
    const auto resources = getClient(d, cloud);
    // A record with an instance ID is the host's record of a finished create: the journal then
    // names nothing more.
    auto journal = d.Id.empty() ? readJournal(journalPath(d)) : Expected<CreateJournal>();
    if (!journal) {
        return fail(std::move(journal).error());
    }
    if (auto released = releasePublicIP(d, resources) | orElse(unlessAlreadyGone(kPublicIpGone));
        !released) {
        return released;
    }
    if (d.Id.empty()) {
        if (!journal->Entries.empty()) {
            return removeJournaled(d, cloud, resources, std::move(*journal));
        }
        // A create that failed before it asked for anything: there is nothing to send.
        log::Info("No instance was recorded for this machine, nothing to destroy");
        return {};
    }
    return destroyInstance(d, resources) | andThen([&] { return removeJournal(journalPath(d)); });
}

}  // namespace vantro::driver
