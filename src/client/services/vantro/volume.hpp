// Volumes: root and data disks, listed by type and attached to or detached from instances.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

// Designated initializers must follow declaration order in C++, so moving members can break code
// that names several of them. The initializer on each member lets such code name only a few.
struct Volume {
    std::string Id{};
    std::string Name{};
    std::string Type{};
    std::string CreationDate{};
    // Kept apart from GbSize; neither is computed from the other here, so setting one leaves the
    // other at 0.
    std::int64_t Size = 0;
    // Travels as sizeInGb, not gbSize.
    std::int64_t GbSize = 0;
    std::string DiskOfferingId{};
    std::string DiskOfferingName{};
    std::string TemplateId{};
    std::string ZoneName{};
    std::string ZoneId{};
    std::string State{};
    std::string InstanceName{};
    // Also the one member that attaching sets in the body it sends, where it names the instance to
    // attach to.
    std::string InstanceId{};
    std::string InstanceState{};
    std::int64_t Iops = 0;
    friend bool operator==(const Volume&, const Volume&) = default;
};

}  // namespace vantro::client

// Pairs each JSON key with its member for the codec. A renamed member needs only its pointer
// changed here; changing the key would alter the JSON itself.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Volume> = std::tuple{
    field("id", &client::Volume::Id),
    field("name", &client::Volume::Name),
    field("type", &client::Volume::Type),
    field("creationDate", &client::Volume::CreationDate),
    field("size", &client::Volume::Size),
    field("sizeInGb", &client::Volume::GbSize),
    field("diskOfferingId", &client::Volume::DiskOfferingId),
    field("diskOfferingName", &client::Volume::DiskOfferingName),
    field("templateId", &client::Volume::TemplateId),
    field("zoneName", &client::Volume::ZoneName),
    field("zoneId", &client::Volume::ZoneId),
    field("state", &client::Volume::State),
    field("instanceName", &client::Volume::InstanceName),
    field("instanceId", &client::Volume::InstanceId),
    field("instanceState", &client::Volume::InstanceState),
    field("iops", &client::Volume::Iops),
};

namespace vantro::client {

class VolumeService : public ReadService<Volume> {
  public:
    // Attaching and detaching use only the Id of the volume given.
    virtual Status AttachToInstance(const Volume& volume, const std::string& instanceId) const = 0;
    // The only operation beyond reading that returns a volume; it passes on the whole record
    // given, not just a few fields.
    virtual Expected<Volume> Create(const Volume& volume) const = 0;
    // Takes the bare ID, while attaching and detaching take a volume. Success carries no value,
    // unlike the bool that deleting an ACL or a rule returns.
    virtual Status Delete(const std::string& volumeId) const = 0;
    virtual Status DetachFromInstance(const Volume& volume) const = 0;
    // The type is passed on as given, without a check against a set of known types.
    virtual Expected<std::vector<Volume>> ListOfType(const std::string& volumeType) const = 0;
};

// Reading is inherited from ResourceApi, and ListOfType builds on its ListWithOptions, so a change
// to that listing reaches both List and ListOfType.
class VolumeApi final : public ResourceApi<Volume, VolumeService> {
  public:
    using ResourceApi::ResourceApi;
    Status AttachToInstance(const Volume& volume, const std::string& instanceId) const override;
    Expected<Volume> Create(const Volume& volume) const override;
    Status Delete(const std::string& volumeId) const override;
    Status DetachFromInstance(const Volume& volume) const override;
    Expected<std::vector<Volume>> ListOfType(const std::string& volumeType) const override;
};

// The volume owns its strings, so it stays valid after the buffer behind data is gone.
Volume parseVolume(std::string_view data);
std::vector<Volume> parseVolumeList(std::string_view data);

}  // namespace vantro::client
