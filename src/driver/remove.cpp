// The address goes first, in a request of its own; the rules that Create made are not named,
// they go with the address and the instance.
#include "driver/remove.hpp"

#include <string_view>

#include "client/services/entity.hpp"
#include "client/services/vantro/public_ip.hpp"
#include "common/flow.hpp"
#include "common/log.hpp"
#include "driver/cloud_client.hpp"
#include "driver/remove_steps.hpp"

namespace vantro::driver {
namespace {

// What is already gone counts as done, with `line` said about it; any other error stands.
auto unlessAlreadyGone(std::string_view line) {
    return [line](Error&& error) -> Status {
        if (!client::isNotFound(error)) {
            return fail(std::move(error));
        }
        log::Info(line);
        return {};
    };
}

}  // namespace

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

Status Remove(Driver& d, const Cloud& cloud) {
    const auto resources = getClient(d, cloud);
    if (auto released = releasePublicIP(d, resources) |
                        orElse(unlessAlreadyGone(
                            "Public IP was not found, assuming it was already deleted..."));
        !released) {
        return released;
    }
    // A create that failed before the instance existed leaves no ID; a delete with an empty ID
    // would address the whole instance collection, so there is nothing to send.
    if (d.Id.empty()) {
        log::Info("No instance was recorded for this machine, nothing to destroy");
        return {};
    }
    return resources.Instances->DestroyWithOptions(d.Id, destroyRequest(d)) | transform(discard) |
           orElse(unlessAlreadyGone("Instance was not found, assuming it was already deleted..."));
}

}  // namespace vantro::driver
