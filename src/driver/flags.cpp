// The create flags. The API URL default is a setting of the build.
#include "driver/flags.hpp"

#include <iterator>

#include "build_config.hpp"
#include "driver/identity.hpp"
#include "driver/open_ports.hpp"
#include "driver/own_key.hpp"
#include "driver/resolve.hpp"
#include "driver/user_data.hpp"

namespace vantro::driver {

// The kind and the alternative held in the default have to agree, and these factories keep the two
// together. An omitted default is stored as an empty string, not as std::monostate, so under the
// defaulted comparison a text flag without a default still differs from a flag that has none.
FlagSpec FlagSpec::String(std::string name, std::string usage, std::string envVar,
                          std::string value) {
    // The braces fill the members in declaration order (kind, name, usage, variable, default).
    // Three neighbours are plain strings, so swapping two of them would still compile.
    return {FlagKind::String, std::move(name), std::move(usage), std::move(envVar),
            std::move(value)};
}
// An omitted default is stored as an empty list, which keeps the list alternative in place for
// whoever reads the default by kind.
FlagSpec FlagSpec::StringSlice(std::string name, std::string usage, std::string envVar,
                               std::vector<std::string> value) {
    return {FlagKind::StringSlice, std::move(name), std::move(usage), std::move(envVar),
            std::move(value)};
}
// The parameter is already 64 bits wide, so the default lands in the integer alternative of the
// variant whatever integer type the caller passes.
FlagSpec FlagSpec::Int(std::string name, std::string usage, std::string envVar,
                       std::int64_t value) {
    return {FlagKind::Int, std::move(name), std::move(usage), std::move(envVar), value};
}
// Takes no default, unlike its siblings: a boolean flag starts unset, and there is no bool among
// the alternatives of a default.
FlagSpec FlagSpec::Bool(std::string name, std::string usage, std::string envVar) {
    // The empty braces value-initialize the variant to its first alternative, std::monostate.
    // Putting another type first in the variant would change what a boolean flag reports here.
    return {FlagKind::Bool, std::move(name), std::move(usage), std::move(envVar), {}};
}

namespace {

// The resolvers run between the reads so that a failed one leaves the later options unread; the
// user and the private-address choice are read before any of them, and so are the options with
// checks of their own (the ports need the private-address choice).
constexpr CreateFlag kCreateFlags[] = {
    {.name = "vantro-api-url",
     .usage = "vantro API URL",
     .envVar = "VANTRO_API_URL",
     .value = build::kDefaultApiUrl,
     .text = &Driver::ApiUrl,
     .readStep = 1},
    {.name = "vantro-api-key",
     .usage = "vantro API key",
     .envVar = "VANTRO_API_KEY",
     .text = &Driver::ApiKey,
     .required = &Driver::ApiKey,
     .readStep = 2},
    {.name = "vantro-service-code",
     .usage = "vantro service code",
     .envVar = "VANTRO_SERVICE_CODE",
     .text = &Driver::ServiceCode,
     .required = &Driver::ServiceCode,
     .readStep = 3},
    {.name = "vantro-environment-name",
     .usage = "vantro environment name",
     .envVar = "VANTRO_ENVIRONMENT_NAME",
     .text = &Driver::EnvironmentName,
     .required = &Driver::EnvironmentName,
     .readStep = 4},
    {.name = "vantro-template",
     .usage = "vantro template name or ID",
     .envVar = "VANTRO_TEMPLATE",
     .resolve = &setTemplate,
     .required = &Driver::TemplateId,
     .readStep = 10},
    {.name = "vantro-compute-offering",
     .usage = "vantro compute offering name or ID",
     .envVar = "VANTRO_COMPUTE_OFFERING",
     .resolve = &setComputeOffering,
     .required = &Driver::ComputeOfferingId,
     .readStep = 11},
    {.name = "vantro-cpu-count",
     .usage = "vantro CPU count for custom compute offerings",
     .envVar = "VANTRO_CPU_COUNT",
     .text = &Driver::CpuCount,
     .readStep = 12},
    {.name = "vantro-memory-mb",
     .usage = "vantro memory in MB for custom compute offerings",
     .envVar = "VANTRO_MEMORY_MB",
     .text = &Driver::MemoryInMb,
     .readStep = 13},
    // The variable lacks the "IN" of the flag's name; users already set it this way.
    {.name = "vantro-root-disk-size-in-gb",
     .usage = "vantro root disk size in GB (for resizable templates)",
     .envVar = "VANTRO_ROOT_DISK_SIZE_GB",
     .text = &Driver::RootDiskSizeInGb,
     .readStep = 14},
    {.name = "vantro-additional-disk-offering",
     .usage = "vantro additional disk offering name or ID to attach to the machine",
     .envVar = "VANTRO_ADDITIONAL_DISK_OFFERING",
     .resolve = &setAdditionalDiskOffering,
     .readStep = 16},
    {.name = "vantro-additional-disk-size-gb",
     .usage = "vantro additional disk size in GB (for custom disk offerings)",
     .envVar = "VANTRO_ADDITIONAL_DISK_SIZE_GB",
     .text = &Driver::AdditionalDiskSizeGb,
     .readStep = 17},
    {.name = "vantro-additional-disk-iops",
     .usage = "vantro additional disk IOPS (for custom disk offerings)",
     .envVar = "VANTRO_ADDITIONAL_DISK_IOPS",
     .text = &Driver::AdditionalDiskIops,
     .readStep = 18},
    {.name = "vantro-network-id",
     .usage = "vantro network ID",
     .envVar = "VANTRO_NETWORK_ID",
     .resolve = &setNetwork,
     .readStep = 15},
    {.name = "vantro-use-private-ip",
     .usage = "Use a private IP to access the machine",
     .envVar = "VANTRO_USE_PRIVATE_IP",
     .flag = &Driver::UsePrivateIp,
     .readStep = 5},
    {.name = "vantro-ssh-user",
     .usage = "vantro SSH user",
     .envVar = "VANTRO_SSH_USER",
     .value = kDefaultSshUser,
     .text = &Driver::SSHUser,
     .readStep = 6},
    {.name = "vantro-userdata",
     .usage = "vantro file whose content is the machine's user data (cloud-init)",
     .envVar = "VANTRO_USERDATA",
     .load = &loadUserDataFile,
     .readStep = 7},
    {.name = "vantro-open-port",
     .usage = "vantro port to forward on the public IP, as PORT, PORT/tcp or PORT/udp (repeatable)",
     .envVar = "VANTRO_OPEN_PORT",
     .load = &loadOpenPorts,
     .repeatable = true,
     .readStep = 8},
    {.name = "vantro-ssh-key-path",
     .usage = "vantro SSH private key to use instead of generating one (its .pub beside it)",
     .envVar = "VANTRO_SSH_KEY_PATH",
     .load = &loadOwnSshKey,
     .readStep = 9},
};

}  // namespace

// The span views a constant table with static storage, so it stays valid for the whole run and
// callers need no copy. Its order is the listing order, so code that reads options has to go by
// readStep: vantro-network-id stands after the additional disk flags but has step 15, ahead of
// their 16 to 18. Likewise vantro-use-private-ip has step 5, so its value is there when
// vantro-open-port is loaded at step 8.
std::span<const CreateFlag> createFlags() {
    return kCreateFlags;
}

// Turns each table row into a descriptor that owns its strings, so the caller may change or keep
// the list without touching the table. Just the name, usage, variable and default cross over;
// where a value goes, whether it is required and its read step stay inside the driver.
std::vector<FlagSpec> GetCreateFlags() {
    std::vector<FlagSpec> list;
    list.reserve(std::size(kCreateFlags));
    for (const CreateFlag& f : kCreateFlags) {
        // The kind is derived from the row: a row with a `flag` member is boolean, one marked
        // repeatable is a list, and the rest are text. A `value` set on a boolean row would not be
        // passed on.
        if (f.kind() == FlagKind::Bool) {
            list.push_back(
                FlagSpec::Bool(std::string(f.name), std::string(f.usage), std::string(f.envVar)));
        } else if (f.kind() == FlagKind::StringSlice) {
            // No default is passed, so the list starts empty; a `value` on a repeatable row would
            // be dropped here too.
            list.push_back(FlagSpec::StringSlice(std::string(f.name), std::string(f.usage),
                                                 std::string(f.envVar)));
        } else {
            // Takes the rows that are resolved or loaded as well as those copied as text. The CPU
            // count and the memory size also travel as text, so a number is not checked at this
            // point. A further kind returned by kind() would need its own branch, or it would be
            // offered as text.
            list.push_back(FlagSpec::String(std::string(f.name), std::string(f.usage),
                                            std::string(f.envVar), std::string(f.value)));
        }
    }
    return list;
}

}  // namespace vantro::driver
