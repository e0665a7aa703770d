// The options are read in a fixed order and the resolvers run between the reads, so a resolver
// failure leaves the earlier fields set and the later options unread.
#include "driver/set_config_from_flags.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

#include "driver/cloud_client.hpp"
#include "driver/flags.hpp"
#include "driver/ssh_key.hpp"

namespace vantro::driver {

Status checkRequiredOptions(const Driver& d) {
    constexpr std::string_view kPrefix = "vantro-";
    for (const CreateFlag& f : createFlags()) {
        if (f.required != nullptr && (d.*f.required).empty()) {
            std::string_view option = f.name;
            option.remove_prefix(option.starts_with(kPrefix) ? kPrefix.size() : 0);
            return fail(Error::of(ConfigError(std::string(option))));
        }
    }
    return {};
}

namespace {

Status readFlag(Driver& d, const CreateOptions& flags, const CreateFlag& f,
                const std::optional<client::Resources>& resources) {
    const std::string key(f.name);
    if (f.flag != nullptr) {
        d.*f.flag = flags.Bool(key);
    } else if (f.load != nullptr) {
        return f.load(d, flags, key);
    } else if (f.resolve != nullptr) {
        return f.resolve(d, *resources, flags.String(key));
    } else {
        d.*f.text = flags.String(key);
    }
    return {};
}

}  // namespace

Status SetConfigFromFlags(Driver& d, const CreateOptions& flags, const Cloud& cloud) {
    std::vector<const CreateFlag*> steps;
    for (const CreateFlag& f : createFlags()) {
        steps.push_back(&f);
    }
    std::ranges::sort(steps, {}, &CreateFlag::readStep);
    // Built once the account fields are read, before the first resolver: the steps that come
    // before them decide where the resolvers' requests go.
    std::optional<client::Resources> resources;
    for (const CreateFlag* f : steps) {
        if (f->resolve != nullptr && !resources) {
            resources = getClient(d, cloud);
            // The machine's key is made while the requests below and those of PreCreateCheck
            // are on the wire, unless the user brought one.
            if (d.OwnSshKeyPath.empty()) {
                prepareKeyPair();
            }
        }
        if (auto s = readFlag(d, flags, *f, resources); !s) {
            return s;
        }
    }
    // The host's own swarm options, which it hands every driver.
    d.SwarmMaster = flags.Bool("swarm-master");
    d.SwarmDiscovery = flags.String("swarm-discovery");
    return checkRequiredOptions(d);
}

}  // namespace vantro::driver
