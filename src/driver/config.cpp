// The options are read in a fixed order and the resolvers run between the reads, so a resolver
// failure leaves the earlier fields set and the later options unread.
#include "driver/config.hpp"

#include "common/flow.hpp"
#include "driver/cloud.hpp"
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

Status SetConfigFromFlags(Driver& d, const CreateOptions& flags, const Cloud& cloud) {
    prepareKeyPair();  // while the requests below and those of PreCreateCheck are on the wire
    d.ApiUrl = flags.String("vantro-api-url");
    d.ApiKey = flags.String("vantro-api-key");
    d.ServiceCode = flags.String("vantro-service-code");
    d.EnvironmentName = flags.String("vantro-environment-name");
    const auto resources = getClient(d, cloud);
    d.UsePrivateIp = flags.Bool("vantro-use-private-ip");
    d.SSHUser = flags.String("vantro-ssh-user");
    if (auto s = setTemplate(d, resources, flags.String("vantro-template")); !s) {
        return s;
    }
    if (auto s = setComputeOffering(d, resources, flags.String("vantro-compute-offering")); !s) {
        return s;
    }
    d.CpuCount = flags.String("vantro-cpu-count");
    d.MemoryInMb = flags.String("vantro-memory-mb");
    d.RootDiskSizeInGb = flags.String("vantro-root-disk-size-in-gb");
    if (auto s = setNetwork(d, resources, flags.String("vantro-network-id")); !s) {
        return s;
    }
    if (auto s = setAdditionalDiskOffering(d, resources,
                                           flags.String("vantro-additional-disk-offering"));
        !s) {
        return s;
    }
    d.AdditionalDiskSizeGb = flags.String("vantro-additional-disk-size-gb");
    d.AdditionalDiskIops = flags.String("vantro-additional-disk-iops");
    d.SwarmMaster = flags.Bool("swarm-master");
    d.SwarmDiscovery = flags.String("swarm-discovery");
    return checkRequiredOptions(d);
}

Status PreCreateCheck(Driver& d, const Cloud& cloud) {
    const auto resources = getClient(d, cloud);
    return resources.ComputeOfferings->Get(d.ComputeOfferingId) |
           andThen([&](const client::ComputeOffering& offering) {
               return checkComputeOffering(d, offering);
           }) |
           andThen([&]() -> Status {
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
