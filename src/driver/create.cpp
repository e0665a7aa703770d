// Each step writes what it learns into the record at once, and each creating request into the
// journal before it goes out. The host keeps the record only when Create succeeds, so a failed
// Create undoes what it made from the journal before it returns, and the journal stays for
// removal with whatever could not be undone.
#include "driver/create.hpp"

#include <algorithm>
#include <chrono>

#include "client/services/task.hpp"
#include "client/services/vantro/port_forwarding_rule.hpp"
#include "client/services/vantro/public_ip.hpp"
#include "client/services/vantro/volume.hpp"
#include "common/case_fold.hpp"
#include "common/flow.hpp"
#include "common/log.hpp"
#include "common/quote.hpp"
#include "driver/cloud_client.hpp"
#include "driver/create_steps.hpp"
#include "driver/create_undo.hpp"
#include "driver/decimal.hpp"
#include "driver/identity.hpp"
#include "driver/open_ports.hpp"
#include "driver/own_key.hpp"
#include "driver/ssh_key.hpp"
#include "driver/user_data.hpp"

namespace vantro::driver {
namespace {

// A CPU count or memory that does not read as a number is sent as 0, that is, not at all.
std::int64_t numberOrZero(const std::string& text) {
    const auto parsed = parseDecimal(text);
    return parsed.ok ? parsed.value : 0;
}

// The API's answer to the request itself refused it, or its task failed: nothing was made. A
// transport failure or a task that could not be followed says nothing of the kind.
bool madeNothing(const Error& e) {
    return (e.as<client::VtrErrorResponse>() != nullptr &&
            e.as<client::TaskReplyError>() == nullptr) ||
           e.as<client::FailedTask>() != nullptr;
}

// One creating request, noted in the journal before it goes out, its ID once it is made.
template <class Send>
auto journaled(JournalWriter& journal, std::string_view kind, Send send,
               std::string publicIpId = {}) -> decltype(send()) {
    if (auto s = journal.begin(kind, std::move(publicIpId)); !s) {
        return fail(std::move(s).error());
    }
    auto made = send();
    if (made) {
        journal.made(made->Id);
    } else if (madeNothing(made.error())) {
        journal.nothingMade();
    }
    return made;
}

}  // namespace

Expected<client::Instance> buildInstanceRequest(const Driver& d, const std::string& publicKey,
                                                std::string_view userFile) {
    client::Instance request;
    request.Name = d.MachineName;
    request.TemplateId = d.TemplateId;
    request.ComputeOfferingId = d.ComputeOfferingId;
    request.NetworkId = d.NetworkId;
    request.PublicKey = publicKey;
    request.SSHKeyName = d.MachineName;
    if (!d.CpuCount.empty()) {
        request.CpuCount = numberOrZero(d.CpuCount);
    }
    if (!d.MemoryInMb.empty()) {
        request.MemoryInMB = numberOrZero(d.MemoryInMb);
    }
    if (!d.RootDiskSizeInGb.empty()) {
        const auto size = parseDecimal(d.RootDiskSizeInGb);
        if (!size.ok) {
            return fail("Unable to read the root disk size " + quote(d.RootDiskSizeInGb) + ": " +
                        (size.outOfRange ? "value out of range" : "not a decimal integer"));
        }
        request.RootVolumeSizeInGb = size.value;
    }
    request.UserData = instanceUserData(!d.AdditionalDiskOfferingId.empty(), userFile);
    if (!d.AdditionalDiskOfferingId.empty()) {
        request.AdditionalDiskOfferingId = d.AdditionalDiskOfferingId;
        request.AdditionalDiskSizeInGb = d.AdditionalDiskSizeGb;
        request.AdditionalDiskIops = d.AdditionalDiskIops;
    }
    return request;
}

Expected<std::string> dataVolumeOf(const client::Resources& resources,
                                   const std::string& instanceId) {
    // Volumes that belong to no instance list an empty instance ID too.
    if (instanceId.empty()) {
        return std::string();
    }
    return resources.Volumes->ListOfType("data") |
           transform([&](const std::vector<client::Volume>& volumes) {
               for (const auto& volume : volumes) {
                   if (equalFold(volume.InstanceId, instanceId)) {
                       return volume.Id;
                   }
               }
               return std::string();
           });
}

Status setAdditionalVolumeId(Driver& d, const client::Resources& resources) {
    return dataVolumeOf(resources, d.Id) | transform([&](const std::string& volumeId) {
               if (!volumeId.empty()) {
                   d.AdditionalVolumeId = volumeId;
                   log::Debug("Found additional volume ID: " + d.AdditionalVolumeId);
               }
           });
}

Status acquirePublicIP(Driver& d, const client::Resources& resources, JournalWriter& journal) {
    log::Info("Acquiring public ip address...");
    client::PublicIp request;
    request.VpcId = d.VpcId;
    return journaled(journal, kPublicIpEntry,
                     [&] { return resources.PublicIps->Acquire(request); }) |
           withContext("Error acquiring the new public ip ") |
           transform([&](const client::PublicIp& publicIp) {
               d.PublicIpId = publicIp.Id;
               d.PublicIp = publicIp.IpAddress;
           });
}

Status configurePortForwardingRule(Driver& d, const client::Resources& resources,
                                   JournalWriter& journal, std::int64_t publicPort,
                                   std::int64_t privatePort, const std::string& protocol) {
    client::PortForwardingRule rule;
    rule.Protocol = protocol;
    rule.PublicIpId = d.PublicIpId;
    rule.PublicPortStart = std::to_string(publicPort);
    rule.PrivateIpId = d.PrivateIpId;
    rule.PrivatePortStart = std::to_string(privatePort);
    return journaled(
               journal, kRuleEntry, [&] { return resources.PortForwardingRules->Create(rule); },
               d.PublicIpId) |
           transform(discard);
}

Status configurePortForwardingRules(Driver& d, const client::Resources& resources,
                                    JournalWriter& journal) {
    struct Row {
        std::int64_t port;
        const char* line;
    };
    const Row rows[] = {
        {kDefaultSshPort, "Creating port forwarding rule for ssh port ..."},
        {kDockerPort, "Creating port forwarding rule for docker port ..."},
        {kSwarmPort, "Creating port forwarding rule for swarm port ..."},
    };
    log::Info("Creating port forwarding rules...");
    const std::size_t count = d.SwarmMaster ? 3 : 2;
    for (std::size_t i = 0; i < count; ++i) {
        log::Info(rows[i].line);
        if (auto s = configurePortForwardingRule(d, resources, journal, rows[i].port, rows[i].port);
            !s) {
            return s;
        }
    }
    return {};
}

namespace {

// The user's file is read again here, so that the instance gets what the file holds now.
Expected<std::string> userDataFile(const Driver& d) {
    if (d.UserDataFile.empty()) {
        return std::string();
    }
    return readUserDataFile(d.UserDataFile);
}

using Clock = std::chrono::steady_clock;

// The instance request made and sent; what the API answers is recorded at once.
Status createInstance(Driver& d, const client::Resources& resources, JournalWriter& journal,
                      const std::string& publicKey) {
    const std::string context = "Error creating the new instance " + d.MachineName + ": ";
    return userDataFile(d) | andThen([&](const std::string& userFile) {
               return buildInstanceRequest(d, publicKey, userFile);
           }) |
           andThen([&](const client::Instance& request) {
               return journaled(journal, kInstanceEntry,
                                [&] { return resources.Instances->Create(request); }) |
                      withContext(context);
           }) |
           andThen([&](const client::Instance& instance) -> Status {
               // An instance without an ID can be neither read, powered nor removed later; taking
               // such a reply as success would leave a machine that only looks made.
               if (instance.Id.empty()) {
                   return fail(context + "the API reported no ID for it");
               }
               d.Id = instance.Id;
               d.PrivateIp = instance.IpAddress;
               d.PrivateIpId = instance.IpAddressId;
               return {};
           });
}

// The user's own key pair, copied into the store, or one made for the machine.
Expected<std::string> machineSshKey(const Driver& d) {
    const std::string keyPath = ResolveStorePath(d, "id_rsa");
    return d.OwnSshKeyPath.empty() ? createSshKey(keyPath)
                                   : copyOwnSshKey(d.OwnSshKeyPath, keyPath);
}

Status createSteps(Driver& d, const client::Resources& resources, JournalWriter& journal) {
    if (auto s = machineSshKey(d) | andThen([&](const std::string& key) {
                     return createInstance(d, resources, journal, key);
                 });
        !s) {
        return s;
    }
    // A data volume that cannot be found is no reason to fail: the machine works without it.
    if (setAdditionalVolumeId(d, resources) && !d.AdditionalVolumeId.empty()) {
        journal.noteVolume(d.AdditionalVolumeId);
    }
    if (d.UsePrivateIp) {
        return {};
    }
    if (d.PublicIpId.empty()) {
        if (auto s = acquirePublicIP(d, resources, journal); !s) {
            return s;
        }
    }
    return configurePortForwardingRules(d, resources, journal) |
           andThen([&] { return configureOpenPorts(d, resources, journal); });
}

// The poll of the create's own requests: each task is journaled as it is named, and a stop
// of the create ends the wait for it at once.
Cloud journaledCloud(const Cloud& cloud, JournalWriter& journal) {
    CloudParts steps = cloud.parts();
    steps.poll.onTask = [&journal](const std::string& taskId) { journal.noteTask(taskId); };
    if (const auto stop = steps.stop) {
        steps.poll.stopped = [stop] { return stop->requested(); };
        if (!steps.poll.sleepUntil) {
            steps.poll.sleepUntil = [stop](Clock::time_point when) { stop->sleepUntil(when); };
        }
    }
    return makeCloud(std::move(steps));
}

// The record forgets what is undone, so that it names only what is still there.
void forgetUndone(Driver& d, const Driver& before, const CreateJournal& left) {
    const auto holds = [&](std::string_view kind) {
        return std::any_of(left.Entries.begin(), left.Entries.end(),
                           [&](const JournalEntry& e) { return e.Kind == kind; });
    };
    if (!holds(kInstanceEntry)) {
        d.Id = before.Id;
        d.PrivateIp = before.PrivateIp;
        d.PrivateIpId = before.PrivateIpId;
        d.AdditionalVolumeId = before.AdditionalVolumeId;
    }
    if (!holds(kPublicIpEntry)) {
        d.PublicIpId = before.PublicIpId;
        d.PublicIp = before.PublicIp;
    }
}

Status createOrUndo(Driver& d, const Cloud& cloud) {
    const CloudParts& parts = cloud.parts();
    const Driver before = d;
    JournalWriter journal(journalPath(d), parts.stop);
    auto made = createSteps(d, getClient(d, journaledCloud(cloud, journal)), journal);
    if (made || journal.journal().Entries.empty()) {
        return made;
    }
    log::Info("Removing what the failed create made...");
    const auto undoError =
        undoJournal(d, getClient(d, cloud), journal, parts.poll, Clock::now() + parts.undoTotal);
    forgetUndone(d, before, journal.journal());
    if (!undoError) {
        return made;
    }
    return fail(std::move(made).error().withSuffix(leftOnTheCloud(journal.journal())));
}

}  // namespace

Status Create(Driver& d, const Cloud& cloud) {
    const auto& stop = cloud.parts().stop;
    if (!stop) {
        return createOrUndo(d, cloud);
    }
    stop->began();
    auto s = createOrUndo(d, cloud);
    stop->ended();
    return s;
}

void AbandonCreate(const Cloud& cloud) {
    constexpr std::chrono::seconds kRequestInFlight{5};
    if (const auto& stop = cloud.parts().stop) {
        stop->stopAndWait(cloud.parts().undoTotal + kRequestInFlight);
    }
}

}  // namespace vantro::driver
