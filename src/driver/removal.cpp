// The address goes first, in a request of its own; the rules that Create made are not named,
// they go with the address and the instance.
#include "driver/removal.hpp"

#include "client/api/response.hpp"
#include "client/services/task.hpp"
#include "client/services/vantro/public_ip.hpp"
#include "common/log.hpp"
#include "driver/client_access.hpp"
#include "driver/operations.hpp"

namespace vantro::driver {

bool isAlreadyGone(const Error& error) {
    const auto* response = error.as<client::VtrErrorResponse>();
    return response != nullptr && response->StatusCode == 404 &&
           error.as<client::TaskReplyError>() == nullptr;
}

client::DestroyOptions destroyRequest(const Driver& d) {
    client::DestroyOptions options;
    options.PurgeImmediately = true;
    options.DeleteSnapshots = false;
    if (!d.AdditionalVolumeId.empty()) {
        options.VolumeIdsToDelete.push_back(d.AdditionalVolumeId);
    }
    return options;
}

Status releasePublicIP(Driver& d) {
    if (d.PublicIpId.empty()) {
        return {};
    }
    log::Info("Releasing public ip address...");
    if (const auto released = getClient(d).PublicIps->Release(d.PublicIpId); !released) {
        return fail(released.error());
    }
    return {};
}

Status Remove(Driver& d) {
    if (auto released = releasePublicIP(d); !released) {
        if (!isAlreadyGone(released.error())) {
            return released;
        }
        log::Info("Public IP was not found, assuming it was already deleted...");
    }
    // A create that failed before the instance existed leaves no ID; a delete with an empty ID
    // would address the whole instance collection, so there is nothing to send.
    if (d.Id.empty()) {
        log::Info("No instance was recorded for this machine, nothing to destroy");
        return {};
    }
    const auto destroyed = getClient(d).Instances->DestroyWithOptions(d.Id, destroyRequest(d));
    if (!destroyed) {
        if (!isAlreadyGone(destroyed.error())) {
            return fail(destroyed.error());
        }
        log::Info("Instance was not found, assuming it was already deleted...");
    }
    return {};
}

}  // namespace vantro::driver
