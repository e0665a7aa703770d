/*
 * Decodes template JSON, one record or a list; reading templates is implemented entirely by
 * ResourceApi.
 */
#include "client/services/vantro/template.hpp"

#include "json/codec.hpp"

namespace vantro::client {

Template parseTemplate(std::string_view data) {
    return json::decode<Template>(data);
}

std::vector<Template> parseTemplateList(std::string_view data) {
    return json::decodeList<Template>(data);
}

}  // namespace vantro::client
