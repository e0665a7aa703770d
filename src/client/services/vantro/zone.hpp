// Zones: the locations an environment's resources live in.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

struct Zone {
    std::string Id{};
    std::string Name{};
    friend bool operator==(const Zone&, const Zone&) = default;
};

}  // namespace vantro::client

// Ties the JSON keys to the members; it stands outside vantro::client because it specializes a
// template of vantro::json.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Zone> = std::tuple{
    field("id", &client::Zone::Id),
    field("name", &client::Zone::Name),
};

namespace vantro::client {

// Read-only like the offerings: nothing is added to ReadService.
class ZoneService : public ReadService<Zone> {};

// Takes both its constructors and its whole implementation from ResourceApi.
class ZoneApi final : public ResourceApi<Zone, ZoneService> {
  public:
    using ResourceApi::ResourceApi;
};

Zone parseZone(std::string_view data);
std::vector<Zone> parseZoneList(std::string_view data);

}  // namespace vantro::client
