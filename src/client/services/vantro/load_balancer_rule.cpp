/*
 * Creates, updates and removes load-balancer rules and runs their two actions, "updateInstances"
 * and "updateStickiness". Each action encodes a partly filled rule that repeats the ID already
 * used to address the request. Removal and actions drop the reply's text through discard and keep
 * just success or the error, while Create and Update return the rule.
 */
#include "client/services/vantro/load_balancer_rule.hpp"

#include "common/flow.hpp"
#include "json/codec.hpp"

namespace vantro::client {

Expected<LoadBalancerRule> LoadBalancerRuleApi::Create(const LoadBalancerRule& lbr) const {
    return steps::create(*entityService, lbr);
}

Status LoadBalancerRuleApi::Delete(const std::string& id) const {
    return steps::remove(*entityService, id) | transform(discard);
}

// There is no separate removal action: the stickiness update is sent with the method "none" and no
// parameters.
Status LoadBalancerRuleApi::RemoveLoadBalancerRuleStickinessPolicy(const std::string& id) const {
    return steps::perform(*entityService, id, "updateStickiness",
                          json::encode(LoadBalancerRule{.Id = id, .StickinessMethod = "none"})) |
           transform(discard);
}

Status LoadBalancerRuleApi::SetLoadBalancerRuleInstances(
    const std::string& id, const std::vector<std::string>& instanceIds) const {
    return steps::perform(*entityService, id, "updateInstances",
                          json::encode(LoadBalancerRule{.Id = id, .InstanceIds = instanceIds})) |
           transform(discard);
}

Status LoadBalancerRuleApi::SetLoadBalancerRuleStickinessPolicy(
    const std::string& id, const std::string& method,
    const std::map<std::string, std::string>& stickinessPolicyParameters) const {
    // Designated initializers must follow the order in which the struct declares its members, so
    // reordering LoadBalancerRule can stop this from compiling.
    return steps::perform(*entityService, id, "updateStickiness",
                          json::encode(LoadBalancerRule{
                              .Id = id,
                              .StickinessMethod = method,
                              .StickinessPolicyParameters = stickinessPolicyParameters})) |
           transform(discard);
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
