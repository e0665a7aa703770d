/*
 * Decodes one service connection or a list from JSON text, leniently, so the caller gets a value
 * without an error to check.
 */
#include "client/configuration/service_connection.hpp"

#include "json/codec.hpp"

namespace vantro::client {

ServiceConnection parseServiceConnection(std::string_view data) {
    return json::decode<ServiceConnection>(data);
}

std::vector<ServiceConnection> parseServiceConnectionList(std::string_view data) {
    return json::decodeList<ServiceConnection>(data);
}

}  // namespace vantro::client
