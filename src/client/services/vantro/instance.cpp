#include "client/services/vantro/instance.hpp"

#include "client/api/response.hpp"
#include "common/case_fold.hpp"
#include "json/codec.hpp"

namespace vantro::client {

bool Instance::IsRunning() const {
    return equalFold(State, "Running");
}

bool Instance::IsStopped() const {
    return equalFold(State, "Stopped");
}

Expected<bool> InstanceApi::AssociateSSHKey(const std::string& id,
                                            const std::string& sshKeyName) const {
    return steps::action(*entityService, id, "associateSSHKey",
                         json::encode(Instance{.SSHKeyName = sshKeyName}));
}

Expected<bool> InstanceApi::ChangeComputeOffering(const Instance& instance) const {
    return steps::action(*entityService, instance.Id, "changeComputeOffering",
                         json::encode(instance));
}

Expected<Instance> InstanceApi::Create(const Instance& instance) const {
    return steps::create(*entityService, instance);
}

Expected<bool> InstanceApi::CreateRecoveryPoint(const std::string& id,
                                                const RecoveryPoint& recoveryPoint) const {
    return steps::action(*entityService, id, "createRecoveryPoint",
                         json::encode(Instance{.RecoveryPoint = recoveryPoint}));
}

Expected<bool> InstanceApi::Destroy(const std::string& id, bool purge) const {
    return DestroyWithOptions(id, DestroyOptions{.PurgeImmediately = purge});
}

Expected<bool> InstanceApi::DestroyWithOptions(const std::string& id,
                                               const DestroyOptions& options) const {
    return steps::remove(*entityService, id, json::encode(options));
}

Expected<bool> InstanceApi::Exists(const std::string& id) const {
    auto instance = Get(id);
    if (instance) {
        return true;
    }
    if (const auto* response = instance.error().as<VtrErrorResponse>();
        response != nullptr && response->StatusCode == 404) {
        return false;
    }
    return fail(std::move(instance).error());
}

Expected<bool> InstanceApi::Purge(const std::string& id) const {
    return steps::action(*entityService, id, "purge");
}

Expected<bool> InstanceApi::Reboot(const std::string& id) const {
    return steps::action(*entityService, id, "reboot");
}

Expected<bool> InstanceApi::Recover(const std::string& id) const {
    return steps::action(*entityService, id, "recover");
}

Expected<std::string> InstanceApi::ResetPassword(const std::string& id) const {
    auto data = steps::perform(*entityService, id, "resetPassword");
    if (!data) {
        return fail(std::move(data).error());
    }
    return parseInstance(*data).Password;
}

Expected<bool> InstanceApi::Start(const std::string& id) const {
    return steps::action(*entityService, id, "start");
}

Expected<bool> InstanceApi::Stop(const std::string& id) const {
    return steps::action(*entityService, id, "stop");
}

Instance parseInstance(std::string_view data) {
    return json::decode<Instance>(data);
}

std::vector<Instance> parseInstanceList(std::string_view data) {
    return json::decodeList<Instance>(data);
}

}  // namespace vantro::client
