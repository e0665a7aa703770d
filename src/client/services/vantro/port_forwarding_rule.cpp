/*
 * Port-forwarding rule operations over the entity client that ResourceApi holds, plus decoding of
 * rule JSON. Reading is left to the base class.
 */
#include "client/services/vantro/port_forwarding_rule.hpp"

#include "common/flow.hpp"
#include "json/codec.hpp"

namespace vantro::client {

Expected<PortForwardingRule> PortForwardingRuleApi::Create(const PortForwardingRule& pfr) const {
    return steps::create(*entityService, pfr);
}

Expected<bool> PortForwardingRuleApi::Delete(const std::string& id) const {
    // steps::worked turns the removal's result into the bool returned to the caller.
    return steps::remove(*entityService, id) | transform(steps::worked);
}

PortForwardingRule parsePortForwardingRule(std::string_view data) {
    return json::decode<PortForwardingRule>(data);
}

std::vector<PortForwardingRule> parsePortForwardingRuleList(std::string_view data) {
    return json::decodeList<PortForwardingRule>(data);
}

}  // namespace vantro::client
