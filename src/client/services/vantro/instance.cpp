/*
 * Carries out instance operations by handing an ID, an action name and, where one is needed, a
 * JSON body to the shared steps functions. perform answers with the reply's text or an error;
 * transform acts on a value alone, so an error reaches the caller unchanged. Bodies for the SSH
 * key and recovery point actions are Instance records with a single member set, encoded through
 * the header's key table. entityService is dereferenced unchecked, so it must be set before an
 * operation runs.
 */
#include "client/services/vantro/instance.hpp"

#include "client/api/response.hpp"
#include "common/case_fold.hpp"
#include "common/flow.hpp"
#include "json/codec.hpp"

namespace vantro::client {

// Letter case is ignored, so "running" counts too. An empty or transitional state fails both this
// test and IsStopped: not running does not mean stopped.
bool Instance::IsRunning() const {
    return equalFold(State, "Running");
}

bool Instance::IsStopped() const {
    return equalFold(State, "Stopped");
}

Expected<bool> InstanceApi::AssociateSSHKey(const std::string& id,
                                            const std::string& sshKeyName) const {
    return steps::perform(*entityService, id, "associateSSHKey",
                          json::encode(Instance{.SSHKeyName = sshKeyName})) |
           transform(steps::worked);
}

// The whole record is the body, not just the offering, so whatever else the caller left set in it
// is encoded as well.
Expected<bool> InstanceApi::ChangeComputeOffering(const Instance& instance) const {
    return steps::perform(*entityService, instance.Id, "changeComputeOffering",
                          json::encode(instance)) |
           transform(steps::worked);
}

Expected<Instance> InstanceApi::Create(const Instance& instance) const {
    return steps::create(*entityService, instance);
}

Expected<bool> InstanceApi::CreateRecoveryPoint(const std::string& id,
                                                const RecoveryPoint& recoveryPoint) const {
    return steps::perform(*entityService, id, "createRecoveryPoint",
                          json::encode(Instance{.RecoveryPoint = recoveryPoint})) |
           transform(steps::worked);
}

Expected<bool> InstanceApi::Destroy(const std::string& id, bool purge) const {
    return DestroyWithOptions(id, DestroyOptions{.PurgeImmediately = purge});
}

Expected<bool> InstanceApi::DestroyWithOptions(const std::string& id,
                                               const DestroyOptions& options) const {
    return steps::remove(*entityService, id, json::encode(options)) | transform(steps::worked);
}

Expected<bool> InstanceApi::Exists(const std::string& id) const {
    return Get(id) | transform([](const Instance&) { return true; }) |
           orElse([](Error&& error) -> Expected<bool> {
               // Nothing but a not-found answer becomes a value. Turning other errors into false
               // would report an instance as gone when the fetch merely failed.
               if (isNotFound(error)) {
                   return false;
               }
               return fail(std::move(error));
           });
}

Expected<bool> InstanceApi::Purge(const std::string& id) const {
    return steps::perform(*entityService, id, "purge") | transform(steps::worked);
}

Expected<bool> InstanceApi::Reboot(const std::string& id) const {
    return steps::perform(*entityService, id, "reboot") | transform(steps::worked);
}

Expected<bool> InstanceApi::Recover(const std::string& id) const {
    return steps::perform(*entityService, id, "recover") | transform(steps::worked);
}

// The reply is decoded as an Instance for its password alone. A reply without data decodes to an
// empty record, so the result is then an empty string and not an error.
Expected<std::string> InstanceApi::ResetPassword(const std::string& id) const {
    return steps::perform(*entityService, id, "resetPassword") |
           transform([](const std::string& data) { return parseInstance(data).Password; });
}

Expected<bool> InstanceApi::Start(const std::string& id) const {
    return steps::perform(*entityService, id, "start") | transform(steps::worked);
}

Expected<bool> InstanceApi::Stop(const std::string& id) const {
    return steps::perform(*entityService, id, "stop") | transform(steps::worked);
}

Instance parseInstance(std::string_view data) {
    return json::decode<Instance>(data);
}

std::vector<Instance> parseInstanceList(std::string_view data) {
    return json::decodeList<Instance>(data);
}

}  // namespace vantro::client
