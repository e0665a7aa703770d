// Port-forwarding rules: a public address's port range forwarded to a private address.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

// Port numbers are text, so that they travel as JSON strings.
struct PortForwardingRule {
    std::string Id{};
    // The instance, the network and both addresses are referred to by ID, with the instance name
    // and the address texts held beside the IDs as separate members. Nothing in the record keeps
    // such a pair in step.
    std::string InstanceId{};
    std::string InstanceName{};
    std::string NetworkId{};
    std::string PrivateIp{};
    std::string PrivateIpId{};
    // A range is held as two separate texts. Comparing them as strings would order "9000" after
    // "10000", so convert them to numbers before checking that a start does not exceed its end.
    std::string PrivatePortStart{};
    std::string PrivatePortEnd{};
    // Travels as ipAddress, not publicIp; the private counterpart keeps its own name as privateIp.
    std::string PublicIp{};
    // Travels as ipAddressId, following the key of the address itself.
    std::string PublicIpId{};
    std::string PublicPortStart{};
    std::string PublicPortEnd{};
    std::string Protocol{};
    std::string State{};
    std::string VpcId{};
    friend bool operator==(const PortForwardingRule&, const PortForwardingRule&) = default;
};

}  // namespace vantro::client

// Pairs each JSON key with its member for the codec. The keys mostly follow the member names, but
// the two public address entries do not, so a key cannot be derived from its member's name.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::PortForwardingRule> = std::tuple{
    field("id", &client::PortForwardingRule::Id),
    field("instanceId", &client::PortForwardingRule::InstanceId),
    field("instanceName", &client::PortForwardingRule::InstanceName),
    field("networkId", &client::PortForwardingRule::NetworkId),
    field("privateIp", &client::PortForwardingRule::PrivateIp),
    field("privateIpId", &client::PortForwardingRule::PrivateIpId),
    field("privatePortStart", &client::PortForwardingRule::PrivatePortStart),
    field("privatePortEnd", &client::PortForwardingRule::PrivatePortEnd),
    field("ipAddress", &client::PortForwardingRule::PublicIp),
    field("ipAddressId", &client::PortForwardingRule::PublicIpId),
    field("publicPortStart", &client::PortForwardingRule::PublicPortStart),
    field("publicPortEnd", &client::PortForwardingRule::PublicPortEnd),
    field("protocol", &client::PortForwardingRule::Protocol),
    field("state", &client::PortForwardingRule::State),
    field("vpcId", &client::PortForwardingRule::VpcId),
};

namespace vantro::client {

// Rules can be created and deleted but not updated through this interface, and it has no listing
// by network or VPC of its own.
class PortForwardingRuleService : public ReadService<PortForwardingRule> {
  public:
    virtual Expected<PortForwardingRule> Create(const PortForwardingRule& pfr) const = 0;
    virtual Expected<bool> Delete(const std::string& id) const = 0;
};

// Get and List are inherited from ResourceApi, which runs them over the same entity client that
// Create and Delete use.
class PortForwardingRuleApi final
    : public ResourceApi<PortForwardingRule, PortForwardingRuleService> {
  public:
    using ResourceApi::ResourceApi;
    Expected<PortForwardingRule> Create(const PortForwardingRule& pfr) const override;
    Expected<bool> Delete(const std::string& id) const override;
};

PortForwardingRule parsePortForwardingRule(std::string_view data);
std::vector<PortForwardingRule> parsePortForwardingRuleList(std::string_view data);

}  // namespace vantro::client
