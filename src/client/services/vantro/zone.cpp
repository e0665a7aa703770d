/*
 * Decodes zones, one or a list, from JSON text through the header's field table.
 */
#include "client/services/vantro/zone.hpp"

#include "json/codec.hpp"

namespace vantro::client {

Zone parseZone(std::string_view data) {
    return json::decode<Zone>(data);
}

std::vector<Zone> parseZoneList(std::string_view data) {
    return json::decodeList<Zone>(data);
}

}  // namespace vantro::client
