// The options are read in a fixed order and the resolvers run between the reads, so a resolver
// failure leaves the earlier fields set and the later options unread.
#include "driver/config.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "common/flow.hpp"
#include "driver/cloud.hpp"
#include "driver/flags.hpp"
#include "driver/operations.hpp"
#include "driver/ssh_key.hpp"

namespace vantro::driver {

// Walks the table in its own order, not in the readStep order that SetConfigFromFlags uses, and
// stops at the first gap. A null `required` marks an option that may stay empty.
Status checkRequiredOptions(const Driver& d) {
    constexpr std::string_view kPrefix = "vantro-";
    for (const CreateFlag& f : createFlags()) {
        if (f.required != nullptr && (d.*f.required).empty()) {
            std::string_view option = f.name;
            // ConfigError's text puts "--vantro-" in front again, so a prefix left here would show
            // twice: "vantro-x" is cut to "x" and reported as --vantro-x. A name without the
            // prefix loses 0 characters.
            option.remove_prefix(option.starts_with(kPrefix) ? kPrefix.size() : 0);
            return fail(Error::of(ConfigError(std::string(option))));
        }
    }
    return {};
}

Status checkComputeOffering(const Driver& d, const client::ComputeOffering& offering) {
    // Only emptiness counts here, not the number: a CPU count of "0" is a given one.
    const bool cpu = !d.CpuCount.empty();
    const bool memory = !d.MemoryInMb.empty();
    if (!offering.Custom && (cpu || memory)) {
        return fail("Cannot have a CPU count or memory in MB because \"" + offering.Name +
                    "\" isn't a custom compute offering");
    }
    // A custom offering with CPU count "2" and no memory fails here; the same input with a fixed
    // offering has already failed above.
    if (offering.Custom && (!cpu || !memory)) {
        return fail("The CPU count and memory in MB are required because \"" + offering.Name +
                    "\" is a custom compute offering");
    }
    return {};
}

Status checkDiskOffering(const Driver& d, const client::DiskOffering& offering) {
    const bool size = !d.AdditionalDiskSizeGb.empty();
    const bool iops = !d.AdditionalDiskIops.empty();
    // Size and IOPS are judged separately, and unwanted values are reported before missing ones.
    // With CustomIops alone set, a given size and no IOPS, the user hears about the size first.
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

namespace {

// An entry is a switch, a resolved option or plain text, tested in that order. One with neither
// `flag` nor `resolve` must have `text` set, and `resources` must hold a value before a resolver
// entry gets here.
Status readFlag(Driver& d, const CreateOptions& flags, const CreateFlag& f,
                const std::optional<client::Resources>& resources) {
    const std::string key(f.name);
    if (f.flag != nullptr) {
        d.*f.flag = flags.Bool(key);
    } else if (f.resolve != nullptr) {
        return f.resolve(d, *resources, flags.String(key));
    } else {
        d.*f.text = flags.String(key);
    }
    return {};
}

}  // namespace

Status SetConfigFromFlags(Driver& d, const CreateOptions& flags, const Cloud& cloud) {
    prepareKeyPair();  // while the requests below and those of PreCreateCheck are on the wire
    std::vector<const CreateFlag*> steps;
    for (const CreateFlag& f : createFlags()) {
        steps.push_back(&f);
    }
    // Sorting pointers leaves the table's order alone for checkRequiredOptions. The sort isn't
    // stable, so options that depend on each other's order need different readStep values.
    std::ranges::sort(steps, {}, &CreateFlag::readStep);
    // Built once the account fields are read, before the first resolver: the steps that come
    // before them decide where the resolvers' requests go.
    std::optional<client::Resources> resources;
    for (const CreateFlag* f : steps) {
        if (f->resolve != nullptr && !resources) {
            resources = getClient(d, cloud);
        }
        if (auto s = readFlag(d, flags, *f, resources); !s) {
            return s;
        }
    }
    // The host's own swarm options, which it hands every driver.
    d.SwarmMaster = flags.Bool("swarm-master");
    d.SwarmDiscovery = flags.String("swarm-discovery");
    // Looks at the record, not the flags, and comes last, so a resolver's error is reported ahead
    // of a missing option.
    return checkRequiredOptions(d);
}

Status PreCreateCheck(Driver& d, const Cloud& cloud) {
    const auto resources = getClient(d, cloud);
    // The steps are chained: a failed lookup or compute check ends the run, and the disk offering
    // is then never requested.
    return resources.ComputeOfferings->Get(d.ComputeOfferingId) |
           andThen([&](const client::ComputeOffering& offering) {
               return checkComputeOffering(d, offering);
           }) |
           andThen([&]() -> Status {
               // Without a disk offering, a given size or IOPS value passes unchecked;
               // buildInstanceRequest leaves both out of the request in that case.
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
