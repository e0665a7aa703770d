#include "client/services/vantro/public_ip.hpp"

#include "json/codec.hpp"

namespace vantro::client {

Expected<PublicIp> PublicIpApi::Acquire(const PublicIp& publicIp) const {
    return steps::create(*entityService, publicIp);
}

Expected<bool> PublicIpApi::DisableStaticNat(const std::string& id) const {
    return steps::action(*entityService, id, "disableStaticNat");
}

Expected<bool> PublicIpApi::EnableStaticNat(const PublicIp& publicIp) const {
    return steps::action(*entityService, publicIp.Id, "enableStaticNat", json::encode(publicIp));
}

Expected<bool> PublicIpApi::Release(const std::string& id) const {
    return steps::remove(*entityService, id);
}

PublicIp parsePublicIp(std::string_view data) {
    return json::decode<PublicIp>(data);
}

std::vector<PublicIp> parsePublicIpList(std::string_view data) {
    return json::decodeList<PublicIp>(data);
}

}  // namespace vantro::client
