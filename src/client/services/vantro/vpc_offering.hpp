// VPC offerings: the kinds of VPC that can be created.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

struct VpcOffering {
    std::string Id{};
    std::string Name{};
    std::string State{};
    friend bool operator==(const VpcOffering&, const VpcOffering&) = default;
};

}  // namespace vantro::client

// Ties the three JSON keys to their members. A member missing here would still count in operator==
// but have no key.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::VpcOffering> = std::tuple{
    field("id", &client::VpcOffering::Id),
    field("name", &client::VpcOffering::Name),
    field("state", &client::VpcOffering::State),
};

namespace vantro::client {

// Adds no operations to ReadService, so offerings can be read here but not created, changed or
// destroyed.
class VpcOfferingService : public ReadService<VpcOffering> {};

// Needs no bodies of its own, since ResourceApi supplies the behaviour and the constructors.
class VpcOfferingApi final : public ResourceApi<VpcOffering, VpcOfferingService> {
  public:
    using ResourceApi::ResourceApi;
};

VpcOffering parseVpcOffering(std::string_view data);
std::vector<VpcOffering> parseVpcOfferingList(std::string_view data);

}  // namespace vantro::client
