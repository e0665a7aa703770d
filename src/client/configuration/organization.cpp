/*
 * Decodes one organization or a list from JSON text; decoding is lenient, so bad input raises no
 * error.
 */
#include "client/configuration/organization.hpp"

#include "json/codec.hpp"

namespace vantro::client {

Organization parseOrganization(std::string_view data) {
    return json::decode<Organization>(data);
}

std::vector<Organization> parseOrganizationList(std::string_view data) {
    return json::decodeList<Organization>(data);
}

}  // namespace vantro::client
