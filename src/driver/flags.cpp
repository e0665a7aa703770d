// The fifteen create flags. The API URL default is a setting of the build.
#include "driver/flags.hpp"

#include "build_config.hpp"

namespace vantro::driver {

FlagSpec FlagSpec::String(std::string name, std::string usage, std::string envVar,
                          std::string value) {
    return {FlagKind::String, std::move(name), std::move(usage), std::move(envVar),
            std::move(value)};
}
FlagSpec FlagSpec::StringSlice(std::string name, std::string usage, std::string envVar,
                               std::vector<std::string> value) {
    return {FlagKind::StringSlice, std::move(name), std::move(usage), std::move(envVar),
            std::move(value)};
}
FlagSpec FlagSpec::Int(std::string name, std::string usage, std::string envVar,
                       std::int64_t value) {
    return {FlagKind::Int, std::move(name), std::move(usage), std::move(envVar), value};
}
FlagSpec FlagSpec::Bool(std::string name, std::string usage, std::string envVar) {
    return {FlagKind::Bool, std::move(name), std::move(usage), std::move(envVar), {}};
}

std::vector<FlagSpec> GetCreateFlags() {
    return {
        FlagSpec::String("vantro-api-url", "vantro API URL", "VANTRO_API_URL",
                         build::kDefaultApiUrl),
        FlagSpec::String("vantro-api-key", "vantro API key", "VANTRO_API_KEY"),
        FlagSpec::String("vantro-service-code", "vantro service code", "VANTRO_SERVICE_CODE"),
        FlagSpec::String("vantro-environment-name", "vantro environment name",
                         "VANTRO_ENVIRONMENT_NAME"),
        FlagSpec::String("vantro-template", "vantro template name or ID", "VANTRO_TEMPLATE"),
        FlagSpec::String("vantro-compute-offering", "vantro compute offering name or ID",
                         "VANTRO_COMPUTE_OFFERING"),
        FlagSpec::String("vantro-cpu-count", "vantro CPU count for custom compute offerings",
                         "VANTRO_CPU_COUNT"),
        FlagSpec::String("vantro-memory-mb", "vantro memory in MB for custom compute offerings",
                         "VANTRO_MEMORY_MB"),
        // The variable lacks the "IN" of the flag's name; users already set it this way.
        FlagSpec::String("vantro-root-disk-size-in-gb",
                         "vantro root disk size in GB (for resizable templates)",
                         "VANTRO_ROOT_DISK_SIZE_GB"),
        FlagSpec::String("vantro-additional-disk-offering",
                         "vantro additional disk offering name or ID to attach to the machine",
                         "VANTRO_ADDITIONAL_DISK_OFFERING"),
        FlagSpec::String("vantro-additional-disk-size-gb",
                         "vantro additional disk size in GB (for custom disk offerings)",
                         "VANTRO_ADDITIONAL_DISK_SIZE_GB"),
        FlagSpec::String("vantro-additional-disk-iops",
                         "vantro additional disk IOPS (for custom disk offerings)",
                         "VANTRO_ADDITIONAL_DISK_IOPS"),
        FlagSpec::String("vantro-network-id", "vantro network ID", "VANTRO_NETWORK_ID"),
        FlagSpec::Bool("vantro-use-private-ip", "Use a private IP to access the machine",
                       "VANTRO_USE_PRIVATE_IP"),
        FlagSpec::String("vantro-ssh-user", "vantro SSH user", "VANTRO_SSH_USER", "vtr-user"),
    };
}

}  // namespace vantro::driver
