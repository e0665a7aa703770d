/*
 * Decodes VPC offerings, one or a list, from JSON text through the header's field table.
 */
#include "client/services/vantro/vpc_offering.hpp"

#include "json/codec.hpp"

namespace vantro::client {

VpcOffering parseVpcOffering(std::string_view data) {
    return json::decode<VpcOffering>(data);
}

std::vector<VpcOffering> parseVpcOfferingList(std::string_view data) {
    return json::decodeList<VpcOffering>(data);
}

}  // namespace vantro::client
