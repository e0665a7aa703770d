/*
 * Network ACL rule operations over the entity client that ResourceApi holds, plus decoding of rule
 * JSON. Creating, updating and deleting go through the shared steps; listing the rules of one ACL
 * is the base class's listing with a filter option.
 */
#include "client/services/vantro/network_acl_rule.hpp"

#include "common/flow.hpp"
#include "json/codec.hpp"

namespace vantro::client {

Expected<NetworkAclRule> NetworkAclRuleApi::Create(const NetworkAclRule& networkAclRule) const {
    return steps::create(*entityService, networkAclRule);
}

Expected<bool> NetworkAclRuleApi::Delete(const std::string& id) const {
    // The removal's result is mapped to the bool of the signature by steps::worked.
    return steps::remove(*entityService, id) | transform(steps::worked);
}

Expected<std::vector<NetworkAclRule>> NetworkAclRuleApi::ListByNetworkAclId(
    const std::string& networkAclId) const {
    // The filter is spelled network_acl_id, while the record carries the same ID under
    // networkAclId.
    return ListWithOptions(Options{{"network_acl_id", networkAclId}});
}

Expected<NetworkAclRule> NetworkAclRuleApi::Update(const std::string& id,
                                                   const NetworkAclRule& networkAclRule) const {
    return steps::update(*entityService, id, networkAclRule);
}

NetworkAclRule parseNetworkAclRule(std::string_view data) {
    return json::decode<NetworkAclRule>(data);
}

std::vector<NetworkAclRule> parseNetworkAclRuleList(std::string_view data) {
    return json::decodeList<NetworkAclRule>(data);
}

}  // namespace vantro::client
