/*
 * Decodes JSON text into a single disk offering or a list, using the key table in the header.
 */
#include "client/services/vantro/disk_offering.hpp"

#include "json/codec.hpp"

namespace vantro::client {

DiskOffering parseDiskOffering(std::string_view data) {
    return json::decode<DiskOffering>(data);
}

std::vector<DiskOffering> parseDiskOfferingList(std::string_view data) {
    return json::decodeList<DiskOffering>(data);
}

}  // namespace vantro::client
