// Network offerings: the kinds of network a VPC tier can be created as.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

// A plain value compared by both members, so a renamed offering is unequal to its earlier copy.
struct NetworkOffering {
    std::string Id{};
    std::string Name{};
    friend bool operator==(const NetworkOffering&, const NetworkOffering&) = default;
};

}  // namespace vantro::client

// Pairs the JSON keys with the members for the codec.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::NetworkOffering> = std::tuple{
    field("id", &client::NetworkOffering::Id),
    field("name", &client::NetworkOffering::Name),
};

namespace vantro::client {

// Adds nothing to the reading operations, so offerings cannot be created, changed or deleted
// through it.
class NetworkOfferingService : public ReadService<NetworkOffering> {};

// Only the constructor has to be named, as C++ does not inherit constructors by itself.
class NetworkOfferingApi final : public ResourceApi<NetworkOffering, NetworkOfferingService> {
  public:
    using ResourceApi::ResourceApi;
};

NetworkOffering parseNetworkOffering(std::string_view data);
std::vector<NetworkOffering> parseNetworkOfferingList(std::string_view data);

}  // namespace vantro::client
