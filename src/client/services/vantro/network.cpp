/*
 * Creates, updates, removes and lists networks and replaces their ACL, through the shared steps
 * functions and the inherited list call.
 */
#include "client/services/vantro/network.hpp"

#include "common/flow.hpp"
#include "json/codec.hpp"

namespace vantro::client {

// The action is named "replace", and its body is a Network holding nothing but the new ACL's ID.
Expected<bool> NetworkApi::ChangeAcl(const std::string& id, const std::string& aclId) const {
    return steps::perform(*entityService, id, "replace",
                          json::encode(Network{.NetworkAclId = aclId})) |
           transform(steps::worked);
}

Expected<Network> NetworkApi::Create(const Network& network, const Options& options) const {
    return steps::create(*entityService, network, options);
}

Expected<bool> NetworkApi::Delete(const std::string& id) const {
    return steps::remove(*entityService, id) | transform(steps::worked);
}

// The filter is a query option spelled "vpc_id", unlike the JSON key "vpcId"; an empty ID is
// passed on as it is.
Expected<std::vector<Network>> NetworkApi::ListOfVpc(const std::string& vpcId) const {
    return ListWithOptions(Options{{"vpc_id", vpcId}});
}

Expected<Network> NetworkApi::Update(const std::string& id, const Network& network) const {
    return steps::update(*entityService, id, network);
}

Network parseNetwork(std::string_view data) {
    return json::decode<Network>(data);
}

std::vector<Network> parseNetworkList(std::string_view data) {
    return json::decodeList<Network>(data);
}

}  // namespace vantro::client
