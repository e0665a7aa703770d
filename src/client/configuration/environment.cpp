/*
 * Adds the changing operations to the reading ones that environments inherit. Each applies a
 * shared step to the collection client, and the parse functions decode JSON text without a
 * request.
 */
#include "client/configuration/environment.hpp"

#include "common/flow.hpp"
#include "json/codec.hpp"

namespace vantro::client {

Expected<Environment> EnvironmentApi::Create(const Environment& environment) const {
    return steps::create(*configurationService, environment);
}

Expected<bool> EnvironmentApi::Delete(const std::string& id) const {
    // Success of any content becomes true and an error passes through, so the value is never
    // false.
    return steps::remove(*configurationService, id) | transform(steps::worked);
}

Expected<Environment> EnvironmentApi::Update(const std::string& id,
                                             const Environment& environment) const {
    return steps::update(*configurationService, id, environment);
}

Environment parseEnvironment(std::string_view data) {
    return json::decode<Environment>(data);
}

std::vector<Environment> parseEnvironmentList(std::string_view data) {
    return json::decodeList<Environment>(data);
}

}  // namespace vantro::client
