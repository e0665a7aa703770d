// Each step writes what it learns into the record at once and nothing is undone on a later
// failure: the host keeps the record, and removal finds the instance and address IDs there.
#include "driver/create.hpp"

#include "client/services/vantro/port_forwarding_rule.hpp"
#include "client/services/vantro/public_ip.hpp"
#include "client/services/vantro/volume.hpp"
#include "common/case_fold.hpp"
#include "common/flow.hpp"
#include "common/log.hpp"
#include "common/quote.hpp"
#include "driver/cloud_client.hpp"
#include "driver/create_steps.hpp"
#include "driver/decimal.hpp"
#include "driver/identity.hpp"
#include "driver/ssh_key.hpp"
#include "driver/user_data.hpp"

namespace vantro::driver {
namespace {

// A CPU count or memory that does not read as a number is sent as 0, that is, not at all.
std::int64_t numberOrZero(const std::string& text) {
    const auto parsed = parseDecimal(text);
    return parsed.ok ? parsed.value : 0;
}

}  // namespace

Expected<client::Instance> buildInstanceRequest(const Driver& d, const std::string& publicKey) {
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
    if (!d.AdditionalDiskOfferingId.empty()) {
        request.UserData = std::string(kDataDiskUserData);
        request.AdditionalDiskOfferingId = d.AdditionalDiskOfferingId;
        request.AdditionalDiskSizeInGb = d.AdditionalDiskSizeGb;
        request.AdditionalDiskIops = d.AdditionalDiskIops;
    }
    return request;
}

Status setAdditionalVolumeId(Driver& d, const client::Resources& resources) {
    // Volumes that belong to no instance list an empty instance ID too.
    if (d.Id.empty()) {
        return {};
    }
    return resources.Volumes->ListOfType("data") |
           transform([&](const std::vector<client::Volume>& volumes) {
               for (const auto& volume : volumes) {
                   if (equalFold(volume.InstanceId, d.Id)) {
                       d.AdditionalVolumeId = volume.Id;
                       log::Debug("Found additional volume ID: " + d.AdditionalVolumeId);
                       return;
                   }
               }
           });
}

Status acquirePublicIP(Driver& d, const client::Resources& resources) {
    log::Info("Acquiring public ip address...");
    client::PublicIp request;
    request.VpcId = d.VpcId;
    return resources.PublicIps->Acquire(request) |
           withContext("Error acquiring the new public ip ") |
           transform([&](const client::PublicIp& publicIp) {
               d.PublicIpId = publicIp.Id;
               d.PublicIp = publicIp.IpAddress;
           });
}

Status configurePortForwardingRule(Driver& d, const client::Resources& resources,
                                   std::int64_t publicPort, std::int64_t privatePort) {
    client::PortForwardingRule rule;
    rule.Protocol = "TCP";
    rule.PublicIpId = d.PublicIpId;
    rule.PublicPortStart = std::to_string(publicPort);
    rule.PrivateIpId = d.PrivateIpId;
    rule.PrivatePortStart = std::to_string(privatePort);
    return resources.PortForwardingRules->Create(rule) | transform(discard);
}

Status configurePortForwardingRules(Driver& d, const client::Resources& resources) {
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
        if (auto s = configurePortForwardingRule(d, resources, rows[i].port, rows[i].port); !s) {
            return s;
        }
    }
    return {};
}

namespace {

// The instance request made and sent; what the API answers is recorded at once.
Status createInstance(Driver& d, const client::Resources& resources, const std::string& publicKey) {
    const std::string context = "Error creating the new instance " + d.MachineName + ": ";
    return buildInstanceRequest(d, publicKey) | andThen([&](const client::Instance& request) {
               return resources.Instances->Create(request) | withContext(context);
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

}  // namespace

Status Create(Driver& d, const Cloud& cloud) {
    const auto resources = getClient(d, cloud);
    if (auto s = createSshKey(ResolveStorePath(d, "id_rsa")) |
                 andThen([&](const std::string& key) { return createInstance(d, resources, key); });
        !s) {
        return s;
    }
    // A data volume that cannot be found is no reason to fail: the machine works without it.
    (void)setAdditionalVolumeId(d, resources);
    if (d.UsePrivateIp) {
        return {};
    }
    if (d.PublicIpId.empty()) {
        if (auto s = acquirePublicIP(d, resources); !s) {
            return s;
        }
    }
    return configurePortForwardingRules(d, resources);
}

}  // namespace vantro::driver
