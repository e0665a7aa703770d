// Load-balancer rules: a public port balanced over a set of instances. Their removal and actions
// answer with the error alone.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

// Ports are text, so that they travel as JSON strings.
struct LoadBalancerRule {
    // Update addresses its request with this ID, so it must be set there.
    std::string Id{};
    std::string Name{};
    // SetLoadBalancerRuleInstances fills this with the list it is given and does not merge it with
    // the instances the rule already has.
    std::vector<std::string> InstanceIds{};
    std::string NetworkId{};
    std::string PublicIp{};
    std::string PublicIpId{};
    std::string PublicPort{};
    std::string PrivatePort{};
    std::string Protocol{};
    std::string Algorithm{};
    // The value "none" is what RemoveLoadBalancerRuleStickinessPolicy sends to switch stickiness
    // off.
    std::string StickinessMethod{};
    // Parameter names and values are both text and are passed on unchecked; being a map, it holds
    // each name once, in sorted order.
    std::map<std::string, std::string> StickinessPolicyParameters{};
    // Instance IDs are compared in order, so the same set listed differently makes two rules
    // unequal.
    friend bool operator==(const LoadBalancerRule&, const LoadBalancerRule&) = default;
};

}  // namespace vantro::client

// Used in both directions, for replies and for the partial bodies of the actions. Renaming a key
// here changes the requests as well as what is read.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::LoadBalancerRule> = std::tuple{
    field("id", &client::LoadBalancerRule::Id),
    field("name", &client::LoadBalancerRule::Name),
    field("instanceIds", &client::LoadBalancerRule::InstanceIds),
    field("networkId", &client::LoadBalancerRule::NetworkId),
    field("publicIp", &client::LoadBalancerRule::PublicIp),
    field("publicIpId", &client::LoadBalancerRule::PublicIpId),
    field("publicPort", &client::LoadBalancerRule::PublicPort),
    field("privatePort", &client::LoadBalancerRule::PrivatePort),
    field("protocol", &client::LoadBalancerRule::Protocol),
    field("algorithm", &client::LoadBalancerRule::Algorithm),
    field("stickinessMethod", &client::LoadBalancerRule::StickinessMethod),
    field("stickinessPolicyParameters", &client::LoadBalancerRule::StickinessPolicyParameters),
};

namespace vantro::client {

// Read operations come from ReadService. A Status result tells success or carries the error and
// nothing more; to see the rule after an action, fetch it again.
class LoadBalancerRuleService : public ReadService<LoadBalancerRule> {
  public:
    virtual Expected<LoadBalancerRule> Create(const LoadBalancerRule& lbr) const = 0;
    virtual Status Delete(const std::string& id) const = 0;
    virtual Status RemoveLoadBalancerRuleStickinessPolicy(const std::string& id) const = 0;
    // Takes the complete list wanted, not the additions to it.
    virtual Status SetLoadBalancerRuleInstances(
        const std::string& id, const std::vector<std::string>& instanceIds) const = 0;
    // The method name and its parameters go out together in one request, and neither is checked
    // here.
    virtual Status SetLoadBalancerRuleStickinessPolicy(
        const std::string& id, const std::string& method,
        const std::map<std::string, std::string>& stickinessPolicyParameters) const = 0;
    // Addressed to the record's own Id.
    virtual Expected<LoadBalancerRule> Update(const LoadBalancerRule& lbr) const = 0;
};

// Supplies the write operations on top of the reads inherited from ResourceApi, whose constructors
// it reuses. It has no data of its own.
class LoadBalancerRuleApi final : public ResourceApi<LoadBalancerRule, LoadBalancerRuleService> {
  public:
    using ResourceApi::ResourceApi;
    Expected<LoadBalancerRule> Create(const LoadBalancerRule& lbr) const override;
    Status Delete(const std::string& id) const override;
    Status RemoveLoadBalancerRuleStickinessPolicy(const std::string& id) const override;
    Status SetLoadBalancerRuleInstances(const std::string& id,
                                        const std::vector<std::string>& instanceIds) const override;
    Status SetLoadBalancerRuleStickinessPolicy(
        const std::string& id, const std::string& method,
        const std::map<std::string, std::string>& stickinessPolicyParameters) const override;
    Expected<LoadBalancerRule> Update(const LoadBalancerRule& lbr) const override;
};

// Missing data gives an empty rule and no error, so check Id before passing the result to Update.
LoadBalancerRule parseLoadBalancerRule(std::string_view data);
std::vector<LoadBalancerRule> parseLoadBalancerRuleList(std::string_view data);

}  // namespace vantro::client
