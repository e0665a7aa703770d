/*
 * Decodes one user or a list from JSON text, leniently and without reporting errors.
 */
#include "client/configuration/user.hpp"

#include "json/codec.hpp"

namespace vantro::client {

User parseUser(std::string_view data) {
    return json::decode<User>(data);
}

std::vector<User> parseUserList(std::string_view data) {
    return json::decodeList<User>(data);
}

}  // namespace vantro::client
