// Public IP addresses: acquired in a VPC, released by ID, and the targets of static NAT.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

// Describes an address together with its surroundings: zone, network, VPC and instances. Equality
// covers all of it, so a changed State alone makes two copies of one address unequal.
struct PublicIp {
    std::string Id{};
    // The JSON key is ipaddress, all in lower case, unlike the camel case of its neighbours.
    std::string IpAddress{};
    std::string State{};
    std::string ZoneId{};
    std::string ZoneName{};
    std::string NetworkId{};
    std::string NetworkName{};
    std::string VpcId{};
    std::string VpcName{};
    std::string PrivateIpId{};
    // A list, whereas InstanceId below holds a single ID; the two cannot be matched up by
    // position.
    std::vector<std::string> InstanceNames{};
    std::string InstanceId{};
    // The list members compare in order, so the same purposes in another order make the records
    // unequal.
    std::vector<std::string> Purposes{};
    std::vector<std::string> Ports{};
    friend bool operator==(const PublicIp&, const PublicIp&) = default;
};

}  // namespace vantro::client

// Pairs each JSON key with its member for the codec; the keys are spelled out because ipaddress
// breaks the pattern of the others.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::PublicIp> = std::tuple{
    field("id", &client::PublicIp::Id),
    field("ipaddress", &client::PublicIp::IpAddress),
    field("state", &client::PublicIp::State),
    field("zoneId", &client::PublicIp::ZoneId),
    field("zoneName", &client::PublicIp::ZoneName),
    field("networkId", &client::PublicIp::NetworkId),
    field("networkName", &client::PublicIp::NetworkName),
    field("vpcId", &client::PublicIp::VpcId),
    field("vpcName", &client::PublicIp::VpcName),
    field("privateIpId", &client::PublicIp::PrivateIpId),
    field("instanceNames", &client::PublicIp::InstanceNames),
    field("instanceId", &client::PublicIp::InstanceId),
    field("purposes", &client::PublicIp::Purposes),
    field("ports", &client::PublicIp::Ports),
};

namespace vantro::client {

// Does not derive from ReadService, so it declares its own reading operations and virtual
// destructor.
class PublicIpService {
  public:
    virtual ~PublicIpService() = default;
    virtual Expected<PublicIp> Acquire(const PublicIp& publicIp) const = 0;
    virtual Expected<bool> DisableStaticNat(const std::string& id) const = 0;
    // Takes the whole record where disabling takes an ID, because the record is also sent as the
    // action's body.
    virtual Expected<bool> EnableStaticNat(const PublicIp& publicIp) const = 0;
    // ResourceApi marks its Get and List as overrides, so these two signatures must match it
    // exactly or the class below no longer compiles.
    virtual Expected<PublicIp> Get(const std::string& id) const = 0;
    virtual Expected<std::vector<PublicIp>> List() const = 0;
    virtual Expected<bool> Release(const std::string& id) const = 0;
};

// Also lists with options, which the interface does not offer.
class PublicIpApi final : public ResourceApi<PublicIp, PublicIpService> {
  public:
    using ResourceApi::ResourceApi;
    // Get and List are missing here because ResourceApi already overrides them.
    Expected<PublicIp> Acquire(const PublicIp& publicIp) const override;
    Expected<bool> DisableStaticNat(const std::string& id) const override;
    Expected<bool> EnableStaticNat(const PublicIp& publicIp) const override;
    Expected<bool> Release(const std::string& id) const override;
};

// The plain return type has no place for an error, unlike the Expected results of the service.
PublicIp parsePublicIp(std::string_view data);
std::vector<PublicIp> parsePublicIpList(std::string_view data);

}  // namespace vantro::client
