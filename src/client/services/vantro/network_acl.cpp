/*
 * Network ACL operations over the entity client that ResourceApi holds, plus decoding of ACL JSON.
 * Creating and deleting go through the shared steps, while listing by VPC is the base class's
 * listing narrowed by one option.
 */
#include "client/services/vantro/network_acl.hpp"

#include "common/flow.hpp"
#include "json/codec.hpp"

namespace vantro::client {

Expected<NetworkAcl> NetworkAclApi::Create(const NetworkAcl& networkAcl) const {
    return steps::create(*entityService, networkAcl);
}

Expected<bool> NetworkAclApi::Delete(const std::string& id) const {
    return steps::remove(*entityService, id) | transform(steps::worked);
}

Expected<std::vector<NetworkAcl>> NetworkAclApi::ListByVpcId(const std::string& vpcId) const {
    // The option is spelled vpc_id, unlike the record's JSON key vpcId.
    return ListWithOptions(Options{{"vpc_id", vpcId}});
}

NetworkAcl parseNetworkAcl(std::string_view data) {
    return json::decode<NetworkAcl>(data);
}

std::vector<NetworkAcl> parseNetworkAclList(std::string_view data) {
    return json::decodeList<NetworkAcl>(data);
}

}  // namespace vantro::client
