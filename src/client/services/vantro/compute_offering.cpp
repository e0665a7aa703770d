/*
 * Turns JSON text into one compute offering or a list of them, following the key table in the
 * header.
 */
#include "client/services/vantro/compute_offering.hpp"

#include "json/codec.hpp"

namespace vantro::client {

ComputeOffering parseComputeOffering(std::string_view data) {
    return json::decode<ComputeOffering>(data);
}

std::vector<ComputeOffering> parseComputeOfferingList(std::string_view data) {
    return json::decodeList<ComputeOffering>(data);
}

}  // namespace vantro::client
