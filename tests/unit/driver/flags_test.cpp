// The create flags the host offers: the fifteen of every release in a fixed order with their
// defaults, then the later ones.
#include "driver/flags.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "build_config.hpp"

namespace vantro::driver {
namespace {

TEST(CreateFlags, EntriesInOrder) {
    struct Row {
        const char* name;
        const char* envVar;
        const char* usage;
    };
    const std::vector<Row> want = {
        {"vantro-api-url", "VANTRO_API_URL", "vantro API URL"},
        {"vantro-api-key", "VANTRO_API_KEY", "vantro API key"},
        {"vantro-service-code", "VANTRO_SERVICE_CODE", "vantro service code"},
        {"vantro-environment-name", "VANTRO_ENVIRONMENT_NAME", "vantro environment name"},
        {"vantro-template", "VANTRO_TEMPLATE", "vantro template name or ID"},
        {"vantro-compute-offering", "VANTRO_COMPUTE_OFFERING",
         "vantro compute offering name or ID"},
        {"vantro-cpu-count", "VANTRO_CPU_COUNT", "vantro CPU count for custom compute offerings"},
        {"vantro-memory-mb", "VANTRO_MEMORY_MB",
         "vantro memory in MB for custom compute offerings"},
        {"vantro-root-disk-size-in-gb", "VANTRO_ROOT_DISK_SIZE_GB",
         "vantro root disk size in GB (for resizable templates)"},
        {"vantro-additional-disk-offering", "VANTRO_ADDITIONAL_DISK_OFFERING",
         "vantro additional disk offering name or ID to attach to the machine"},
        {"vantro-additional-disk-size-gb", "VANTRO_ADDITIONAL_DISK_SIZE_GB",
         "vantro additional disk size in GB (for custom disk offerings)"},
        {"vantro-additional-disk-iops", "VANTRO_ADDITIONAL_DISK_IOPS",
         "vantro additional disk IOPS (for custom disk offerings)"},
        {"vantro-network-id", "VANTRO_NETWORK_ID", "vantro network ID"},
        {"vantro-use-private-ip", "VANTRO_USE_PRIVATE_IP",
         "Use a private IP to access the machine"},
        {"vantro-ssh-user", "VANTRO_SSH_USER", "vantro SSH user"},
        {"vantro-userdata", "VANTRO_USERDATA",
         "vantro file whose content is the machine's user data (cloud-init)"},
        {"vantro-open-port", "VANTRO_OPEN_PORT",
         "vantro port to forward on the public IP, as PORT, PORT/tcp or PORT/udp (repeatable)"},
        {"vantro-ssh-key-path", "VANTRO_SSH_KEY_PATH",
         "vantro SSH private key to use instead of generating one (its .pub beside it)"},
    };
    const auto flags = GetCreateFlags();
    ASSERT_EQ(flags.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const FlagSpec& f = flags[i];
        EXPECT_EQ(f.Name, want[i].name) << i;
        EXPECT_EQ(f.EnvVar, want[i].envVar) << i;
        EXPECT_EQ(f.Usage, want[i].usage) << i;
        if (f.Name == "vantro-use-private-ip") {
            EXPECT_EQ(f.kind, FlagKind::Bool);
            EXPECT_TRUE(std::holds_alternative<std::monostate>(f.Value));
            continue;
        }
        if (f.Name == "vantro-open-port") {
            EXPECT_EQ(f.kind, FlagKind::StringSlice);
            EXPECT_EQ(f.Value, FlagSpec::Default(std::vector<std::string>{}));
            continue;
        }
        EXPECT_EQ(f.kind, FlagKind::String) << f.Name;
        const std::string* def = std::get_if<std::string>(&f.Value);
        ASSERT_NE(def, nullptr) << f.Name;
        if (f.Name == "vantro-api-url") {
            EXPECT_EQ(*def, build::kDefaultApiUrl);
            EXPECT_TRUE(def->starts_with("https://") && def->ends_with("/v1")) << *def;
        } else if (f.Name == "vantro-ssh-user") {
            EXPECT_EQ(*def, "vtr-user");
        } else {
            EXPECT_EQ(*def, "") << f.Name;
        }
    }
    EXPECT_EQ(GetCreateFlags(), flags) << "the list is the same on every call";
}

// The table that feeds the list also drives the reads: each flag goes to one place, and each
// has a step of its own in the order of the reads.
TEST(CreateFlags, EachIsReadOnceIntoOnePlace) {
    std::vector<int> steps;
    for (const CreateFlag& f : createFlags()) {
        const int places = (f.text != nullptr) + (f.resolve != nullptr) + (f.flag != nullptr) +
                           (f.load != nullptr);
        EXPECT_EQ(places, 1) << f.name;
        EXPECT_TRUE(f.flag == nullptr || f.value.empty()) << f.name;
        EXPECT_TRUE(!f.repeatable || f.load != nullptr) << f.name;
        steps.push_back(f.readStep);
    }
    std::ranges::sort(steps);
    std::vector<int> want(createFlags().size());
    std::iota(want.begin(), want.end(), 1);
    EXPECT_EQ(steps, want);
}

}  // namespace
}  // namespace vantro::driver
