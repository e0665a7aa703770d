#include "client/services/vantro/load_balancer_rule.hpp"

#include "json/codec.hpp"

namespace vantro::client {

Expected<LoadBalancerRule> LoadBalancerRuleApi::Create(const LoadBalancerRule& lbr) const {
    return steps::create(*entityService, lbr);
}

Status LoadBalancerRuleApi::Delete(const std::string& id) const {
    return steps::removeStatus(*entityService, id);
}

Status LoadBalancerRuleApi::RemoveLoadBalancerRuleStickinessPolicy(const std::string& id) const {
    return steps::actionStatus(
        *entityService, id, "updateStickiness",
        json::encode(LoadBalancerRule{.Id = id, .StickinessMethod = "none"}));
}

Status LoadBalancerRuleApi::SetLoadBalancerRuleInstances(
    const std::string& id, const std::vector<std::string>& instanceIds) const {
    return steps::actionStatus(
        *entityService, id, "updateInstances",
        json::encode(LoadBalancerRule{.Id = id, .InstanceIds = instanceIds}));
}

Status LoadBalancerRuleApi::SetLoadBalancerRuleStickinessPolicy(
    const std::string& id, const std::string& method,
    const std::map<std::string, std::string>& stickinessPolicyParameters) const {
    return steps::actionStatus(
        *entityService, id, "updateStickiness",
        json::encode(LoadBalancerRule{.Id = id,
                                      .StickinessMethod = method,
                                      .StickinessPolicyParameters = stickinessPolicyParameters}));
}

Expected<LoadBalancerRule> LoadBalancerRuleApi::Update(const LoadBalancerRule& lbr) const {
    return steps::update(*entityService, lbr.Id, lbr);
}

LoadBalancerRule parseLoadBalancerRule(std::string_view data) {
    return json::decode<LoadBalancerRule>(data);
}

std::vector<LoadBalancerRule> parseLoadBalancerRuleList(std::string_view data) {
    return json::decodeList<LoadBalancerRule>(data);
}

}  // namespace vantro::client
