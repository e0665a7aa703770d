/*
 * Decodes network offering JSON, one record or a list; the service itself needs no code here
 * because ResourceApi implements its reading.
 */
#include "client/services/vantro/network_offering.hpp"

#include "json/codec.hpp"

namespace vantro::client {

NetworkOffering parseNetworkOffering(std::string_view data) {
    return json::decode<NetworkOffering>(data);
}

std::vector<NetworkOffering> parseNetworkOfferingList(std::string_view data) {
    return json::decodeList<NetworkOffering>(data);
}

}  // namespace vantro::client
