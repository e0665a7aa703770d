#include "client/services/vantro/load_balancer_rule.hpp"

#include "json/codec.hpp"

namespace vantro::client {

namespace {

// The body of the three actions: a rule in which only the ID and what the action changes are
// set, so that every other field is left out.
std::string ruleBody(const std::string& id, std::vector<std::string> instanceIds,
                     std::string method, std::map<std::string, std::string> parameters) {
    LoadBalancerRule rule;
    rule.Id = id;
    rule.InstanceIds = std::move(instanceIds);
    rule.StickinessMethod = std::move(method);
    rule.StickinessPolicyParameters = std::move(parameters);
    return json::encode(rule);
}

}  // namespace

Expected<LoadBalancerRule> LoadBalancerRuleApi::Create(const LoadBalancerRule& lbr) const {
    return steps::create(*entityService, lbr);
}

Status LoadBalancerRuleApi::Delete(const std::string& id) const {
    return steps::removeStatus(*entityService, id);
}

Status LoadBalancerRuleApi::RemoveLoadBalancerRuleStickinessPolicy(const std::string& id) const {
    return steps::actionStatus(*entityService, id, "updateStickiness",
                               ruleBody(id, {}, "none", {}));
}

Status LoadBalancerRuleApi::SetLoadBalancerRuleInstances(
    const std::string& id, const std::vector<std::string>& instanceIds) const {
    return steps::actionStatus(*entityService, id, "updateInstances",
                               ruleBody(id, instanceIds, "", {}));
}

Status LoadBalancerRuleApi::SetLoadBalancerRuleStickinessPolicy(
    const std::string& id, const std::string& method,
    const std::map<std::string, std::string>& stickinessPolicyParameters) const {
    return steps::actionStatus(*entityService, id, "updateStickiness",
                               ruleBody(id, {}, method, stickinessPolicyParameters));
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
