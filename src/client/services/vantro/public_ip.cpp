/*
 * Public IP operations over the entity client that ResourceApi holds, plus decoding of address
 * JSON. Acquiring and releasing are the create and remove steps under other names, while static
 * NAT is switched by named actions on an existing address.
 */
#include "client/services/vantro/public_ip.hpp"

#include "common/flow.hpp"
#include "json/codec.hpp"

namespace vantro::client {

Expected<PublicIp> PublicIpApi::Acquire(const PublicIp& publicIp) const {
    return steps::create(*entityService, publicIp);
}

Expected<bool> PublicIpApi::DisableStaticNat(const std::string& id) const {
    // Needs just the ID; no body is passed with the action.
    return steps::perform(*entityService, id, "disableStaticNat") | transform(steps::worked);
}

Expected<bool> PublicIpApi::EnableStaticNat(const PublicIp& publicIp) const {
    // The Id picks the address to act on, and the whole record goes along as the body, so the
    // caller must fill in the Id as well as the NAT target.
    return steps::perform(*entityService, publicIp.Id, "enableStaticNat", json::encode(publicIp)) |
           transform(steps::worked);
}

Expected<bool> PublicIpApi::Release(const std::string& id) const {
    return steps::remove(*entityService, id) | transform(steps::worked);
}

PublicIp parsePublicIp(std::string_view data) {
    return json::decode<PublicIp>(data);
}

std::vector<PublicIp> parsePublicIpList(std::string_view data) {
    return json::decodeList<PublicIp>(data);
}

}  // namespace vantro::client
