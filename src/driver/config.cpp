// The options are read in a fixed order and the resolvers run between the reads, so a resolver
// failure leaves the earlier fields set and the later options unread.
#include "driver/config.hpp"

#include "driver/client_access.hpp"
#include "driver/operations.hpp"
#include "driver/resolve.hpp"
#include "driver/ssh_key.hpp"

namespace vantro::driver {

Status checkRequiredOptions(const Driver& d) {
    const std::pair<const std::string*, const char*> required[] = {
        {&d.ApiKey, "api-key"},
        {&d.ServiceCode, "service-code"},
        {&d.EnvironmentName, "environment-name"},
        {&d.TemplateId, "template"},
        {&d.ComputeOfferingId, "compute-offering"},
    };
    for (const auto& [value, option] : required) {
        if (value->empty()) {
            return fail(Error::of(ConfigError(option)));
        }
    }
    return {};
}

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

Status SetConfigFromFlags(Driver& d, const CreateOptions& flags) {
    prepareKeyPair();  // while the requests below and those of PreCreateCheck are on the wire
    d.ApiUrl = flags.String("vantro-api-url");
    d.ApiKey = flags.String("vantro-api-key");
    d.ServiceCode = flags.String("vantro-service-code");
    d.EnvironmentName = flags.String("vantro-environment-name");
    d.UsePrivateIp = flags.Bool("vantro-use-private-ip");
    d.SSHUser = flags.String("vantro-ssh-user");
    if (auto s = setTemplate(d, flags.String("vantro-template")); !s) {
        return s;
    }
    if (auto s = setComputeOffering(d, flags.String("vantro-compute-offering")); !s) {
        return s;
    }
    d.CpuCount = flags.String("vantro-cpu-count");
    d.MemoryInMb = flags.String("vantro-memory-mb");
    d.RootDiskSizeInGb = flags.String("vantro-root-disk-size-in-gb");
    if (auto s = setNetwork(d, flags.String("vantro-network-id")); !s) {
        return s;
    }
    if (auto s = setAdditionalDiskOffering(d, flags.String("vantro-additional-disk-offering"));
        !s) {
        return s;
    }
    d.AdditionalDiskSizeGb = flags.String("vantro-additional-disk-size-gb");
    d.AdditionalDiskIops = flags.String("vantro-additional-disk-iops");
    d.SwarmMaster = flags.Bool("swarm-master");
    d.SwarmDiscovery = flags.String("swarm-discovery");
    return checkRequiredOptions(d);
}

Status PreCreateCheck(Driver& d) {
    const auto resources = getClient(d);
    const auto computeOffering = resources.ComputeOfferings->Get(d.ComputeOfferingId);
    if (!computeOffering) {
        return fail(computeOffering.error());
    }
    if (auto s = checkComputeOffering(d, *computeOffering); !s) {
        return s;
    }
    if (d.AdditionalDiskOfferingId.empty()) {
        return {};
    }
    const auto diskOffering = resources.DiskOfferings->Get(d.AdditionalDiskOfferingId);
    if (!diskOffering) {
        return fail(diskOffering.error());
    }
    return checkDiskOffering(d, *diskOffering);
}

}  // namespace vantro::driver
