// Instances, the virtual machines: created from a template and a compute offering, powered on
// and off by actions, destroyed with the addresses and volumes named in the request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/public_ip.hpp"
#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

// Travels nested in an Instance body under "recoveryPoint"; CreateRecoveryPoint wraps it that way
// and does not send it by itself.
struct RecoveryPoint {
    std::string Name{};
    std::string Description{};
    friend bool operator==(const RecoveryPoint&, const RecoveryPoint&) = default;
};

// One record serves as decoded answer, create request and action body; an action sets the members
// it needs and leaves the rest at their defaults. It must stay an aggregate, because the actions
// build it with designated initializers such as Instance{.SSHKeyName = sshKeyName}, which a
// declared constructor would rule out.
struct Instance {
    std::string Id{};
    std::string Name{};
    // Free text from the API, not an enumeration; IsRunning and IsStopped each recognise one value
    // of it.
    std::string State{};
    std::string TemplateId{};
    std::string TemplateName{};
    bool IsPasswordEnabled = false;
    bool IsSSHKeyEnabled = false;
    std::string Username{};
    // ResetPassword reads the new password from here after decoding the action's reply.
    std::string Password{};
    std::string SSHKeyName{};
    std::string ComputeOfferingId{};
    std::string ComputeOfferingName{};
    // Has a key of its own beside "computeOfferingId", so one ChangeComputeOffering body can carry
    // both IDs.
    std::string NewComputeOfferingId{};
    std::int64_t CpuCount = 0;
    std::int64_t MemoryInMB = 0;
    std::string ZoneId{};
    std::string ZoneName{};
    std::string ProjectId{};
    std::string NetworkId{};
    std::string NetworkName{};
    std::string VpcId{};
    std::string VpcName{};
    std::string MacAddress{};
    std::string UserData{};
    // The type is qualified because the member bears the same name, which inside the struct would
    // otherwise change its meaning partway through.
    client::RecoveryPoint RecoveryPoint{};
    std::string IpAddress{};
    std::string IpAddressId{};
    std::vector<PublicIp> PublicIps{};
    std::string PublicKey{};
    std::string AdditionalDiskOfferingId{};
    // Text, as is AdditionalDiskIops, so both are encoded as JSON strings; RootVolumeSizeInGb is
    // an integer and is encoded as a number.
    std::string AdditionalDiskSizeInGb{};
    std::string AdditionalDiskIops{};
    std::string VolumeIdToAttach{};
    std::vector<std::string> PortsToForward{};
    std::int64_t RootVolumeSizeInGb = 0;

    bool IsRunning() const;
    bool IsStopped() const;

    // Compares every member, including Password and State, and the lists in order. Two reads of
    // one instance therefore differ once its state changes, so compare Id to ask whether they mean
    // the same machine.
    friend bool operator==(const Instance&, const Instance&) = default;
};

// The body of a removal request. Left at its defaults it asks for no purge and no snapshot
// deletion, and names no address or volume.
struct DestroyOptions {
    bool PurgeImmediately = false;
    bool DeleteSnapshots = false;
    std::vector<std::string> PublicIpIdsToRelease{};
    std::vector<std::string> VolumeIdsToDelete{};
    friend bool operator==(const DestroyOptions&, const DestroyOptions&) = default;
};

}  // namespace vantro::client

// The specialization has to be seen before anything encodes or decodes the type, hence its place
// right after the structs. Names in the initializer are looked up from vantro::json, which is why
// field and client:: need no longer prefix there.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::RecoveryPoint> = std::tuple{
    field("name", &client::RecoveryPoint::Name),
    field("description", &client::RecoveryPoint::Description),
};

// Pairs each JSON key with its member; a new member needs an entry here to be read or written.
// Keys do not always follow the member names: AdditionalDiskOfferingId is "diskOfferingId" and
// IsSSHKeyEnabled is "isSshKeyEnabled". Write::Always is given to recoveryPoint alone, so that key
// is written even when its name and description are empty, as in the body AssociateSSHKey builds.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Instance> = std::tuple{
    field("id", &client::Instance::Id),
    field("name", &client::Instance::Name),
    field("state", &client::Instance::State),
    field("templateId", &client::Instance::TemplateId),
    field("templateName", &client::Instance::TemplateName),
    field("isPasswordEnabled", &client::Instance::IsPasswordEnabled),
    field("isSshKeyEnabled", &client::Instance::IsSSHKeyEnabled),
    field("username", &client::Instance::Username),
    field("password", &client::Instance::Password),
    field("sshKeyName", &client::Instance::SSHKeyName),
    field("computeOfferingId", &client::Instance::ComputeOfferingId),
    field("computeOfferingName", &client::Instance::ComputeOfferingName),
    field("newComputeOfferingId", &client::Instance::NewComputeOfferingId),
    field("cpuCount", &client::Instance::CpuCount),
    field("memoryInMB", &client::Instance::MemoryInMB),
    field("zoneId", &client::Instance::ZoneId),
    field("zoneName", &client::Instance::ZoneName),
    field("projectId", &client::Instance::ProjectId),
    field("networkId", &client::Instance::NetworkId),
    field("networkName", &client::Instance::NetworkName),
    field("vpcId", &client::Instance::VpcId),
    field("vpcName", &client::Instance::VpcName),
    field("macAddress", &client::Instance::MacAddress),
    field("userData", &client::Instance::UserData),
    field("recoveryPoint", &client::Instance::RecoveryPoint, Write::Always),
    field("ipAddress", &client::Instance::IpAddress),
    field("ipAddressId", &client::Instance::IpAddressId),
    field("publicIPs", &client::Instance::PublicIps),
    field("publicKey", &client::Instance::PublicKey),
    field("diskOfferingId", &client::Instance::AdditionalDiskOfferingId),
    field("additionalDiskSizeInGb", &client::Instance::AdditionalDiskSizeInGb),
    field("additionalDiskIops", &client::Instance::AdditionalDiskIops),
    field("volumeIdToAttach", &client::Instance::VolumeIdToAttach),
    field("portsToForward", &client::Instance::PortsToForward),
    field("rootVolumeSizeInGb", &client::Instance::RootVolumeSizeInGb),
};

// DestroyWithOptions encodes its body through this table, so an option without an entry would be
// dropped silently.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::DestroyOptions> = std::tuple{
    field("purgeImmediately", &client::DestroyOptions::PurgeImmediately),
    field("deleteSnapshots", &client::DestroyOptions::DeleteSnapshots),
    field("publicIpIdsToRelease", &client::DestroyOptions::PublicIpIdsToRelease),
    field("volumeIdsToDelete", &client::DestroyOptions::VolumeIdsToDelete),
};

namespace vantro::client {

// Adds creation, removal and the actions to the read operations of ReadService. Failures come back
// as the error inside Expected, so test for that before looking at the bool.
class InstanceService : public ReadService<Instance> {
  public:
    virtual Expected<bool> AssociateSSHKey(const std::string& id,
                                           const std::string& sshKeyName) const = 0;
    // The ID is taken from the record, unlike in the other actions, so instance.Id must be filled
    // in.
    virtual Expected<bool> ChangeComputeOffering(const Instance& instance) const = 0;
    // The argument stays as given; later calls should take the ID from the returned record.
    virtual Expected<Instance> Create(const Instance& instance) const = 0;
    virtual Expected<bool> CreateRecoveryPoint(const std::string& id,
                                               const RecoveryPoint& recoveryPoint) const = 0;
    // Short form of DestroyWithOptions that sets PurgeImmediately and nothing else; use the long
    // form to release addresses or to delete volumes and snapshots.
    virtual Expected<bool> Destroy(const std::string& id, bool purge) const = 0;
    virtual Expected<bool> DestroyWithOptions(const std::string& id,
                                              const DestroyOptions& options) const = 0;
    // False without an error when the API answers 404; any other error is passed on.
    virtual Expected<bool> Exists(const std::string& id) const = 0;
    // An action of its own, sent without a body, whereas Destroy with purge set puts the wish into
    // the removal request.
    virtual Expected<bool> Purge(const std::string& id) const = 0;
    virtual Expected<bool> Reboot(const std::string& id) const = 0;
    virtual Expected<bool> Recover(const std::string& id) const = 0;
    // The new password, read from the answer.
    virtual Expected<std::string> ResetPassword(const std::string& id) const = 0;
    virtual Expected<bool> Start(const std::string& id) const = 0;
    virtual Expected<bool> Stop(const std::string& id) const = 0;
};

// Adds no data members: the operations work through the entityService that comes from ResourceApi,
// along with its constructors. Exists also relies on the inherited Get.
class InstanceApi final : public ResourceApi<Instance, InstanceService> {
  public:
    using ResourceApi::ResourceApi;
    Expected<bool> AssociateSSHKey(const std::string& id,
                                   const std::string& sshKeyName) const override;
    Expected<bool> ChangeComputeOffering(const Instance& instance) const override;
    Expected<Instance> Create(const Instance& instance) const override;
    Expected<bool> CreateRecoveryPoint(const std::string& id,
                                       const RecoveryPoint& recoveryPoint) const override;
    Expected<bool> Destroy(const std::string& id, bool purge) const override;
    Expected<bool> DestroyWithOptions(const std::string& id,
                                      const DestroyOptions& options) const override;
    Expected<bool> Exists(const std::string& id) const override;
    Expected<bool> Purge(const std::string& id) const override;
    Expected<bool> Reboot(const std::string& id) const override;
    Expected<bool> Recover(const std::string& id) const override;
    Expected<std::string> ResetPassword(const std::string& id) const override;
    Expected<bool> Start(const std::string& id) const override;
    Expected<bool> Stop(const std::string& id) const override;
};

// Data that is missing or not an object gives a record with default values, not an error, so an
// empty Id is the sign that nothing was decoded.
Instance parseInstance(std::string_view data);
std::vector<Instance> parseInstanceList(std::string_view data);

}  // namespace vantro::client
