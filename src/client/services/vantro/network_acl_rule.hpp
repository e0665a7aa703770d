// The rules of a network ACL. Every field is text, numbers included, so that rule numbers, ports
// and ICMP values travel as JSON strings.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

// Since the numbers are text, equality is textual too: a StartPort of "080" differs from "80",
// although both mean the same port.
struct NetworkAclRule {
    std::string Id{};
    // The ACL the rule belongs to, and the ID that ListByNetworkAclId filters by.
    std::string NetworkAclId{};
    std::string RuleNumber{};
    std::string Cidr{};
    std::string Action{};
    std::string Protocol{};
    // Empty when not set, which stays distinct from a port given as "0"; an integer member
    // defaulting to 0 could not tell the two apart.
    std::string StartPort{};
    std::string EndPort{};
    // Zero is a real ICMP type (echo reply), so "0" and the empty default must not be treated
    // alike.
    std::string IcmpType{};
    std::string IcmpCode{};
    std::string TrafficType{};
    std::string State{};
    friend bool operator==(const NetworkAclRule&, const NetworkAclRule&) = default;
};

}  // namespace vantro::client

// Pairs each JSON key with its member for the codec. A member added to the struct needs an entry
// here as well, or it takes part in equality without having a JSON key.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::NetworkAclRule> = std::tuple{
    field("id", &client::NetworkAclRule::Id),
    field("networkAclId", &client::NetworkAclRule::NetworkAclId),
    field("ruleNumber", &client::NetworkAclRule::RuleNumber),
    field("cidr", &client::NetworkAclRule::Cidr),
    field("action", &client::NetworkAclRule::Action),
    field("protocol", &client::NetworkAclRule::Protocol),
    field("startPort", &client::NetworkAclRule::StartPort),
    field("endPort", &client::NetworkAclRule::EndPort),
    field("icmpType", &client::NetworkAclRule::IcmpType),
    field("icmpCode", &client::NetworkAclRule::IcmpCode),
    field("trafficType", &client::NetworkAclRule::TrafficType),
    field("state", &client::NetworkAclRule::State),
};

namespace vantro::client {

// Unlike the ACL interface, this one can also change an existing record.
class NetworkAclRuleService : public ReadService<NetworkAclRule> {
  public:
    virtual Expected<NetworkAclRule> Create(const NetworkAclRule& networkAclRule) const = 0;
    virtual Expected<bool> Delete(const std::string& id) const = 0;
    // Takes the ID of the ACL, not of a rule; a single rule is read by its own ID through Get.
    virtual Expected<std::vector<NetworkAclRule>> ListByNetworkAclId(
        const std::string& networkAclId) const = 0;
    // Addressed to the ID given; the record's own Id only travels in the body.
    virtual Expected<NetworkAclRule> Update(const std::string& id,
                                            const NetworkAclRule& networkAclRule) const = 0;
};

// The inherited constructor takes the entity client, which has to be bound to the rules' entity
// type, not to that of the ACLs.
class NetworkAclRuleApi final : public ResourceApi<NetworkAclRule, NetworkAclRuleService> {
  public:
    using ResourceApi::ResourceApi;
    Expected<NetworkAclRule> Create(const NetworkAclRule& networkAclRule) const override;
    Expected<bool> Delete(const std::string& id) const override;
    Expected<std::vector<NetworkAclRule>> ListByNetworkAclId(
        const std::string& networkAclId) const override;
    Expected<NetworkAclRule> Update(const std::string& id,
                                    const NetworkAclRule& networkAclRule) const override;
};

// The record owns its strings, so the buffer behind data may go once the call returns.
NetworkAclRule parseNetworkAclRule(std::string_view data);
std::vector<NetworkAclRule> parseNetworkAclRuleList(std::string_view data);

}  // namespace vantro::client
