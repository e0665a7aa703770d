// Disk offerings: the sizes and IOPS ranges a data volume can be created with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

struct DiskOffering {
    std::string Id{};
    std::string Name{};
    std::int64_t GbSize = 0;
    std::int64_t MinIops = 0;
    std::int64_t MaxIops = 0;
    bool CustomSize = false;  // the size is chosen at creation
    bool CustomIops = false;  // the IOPS are chosen at creation
    friend bool operator==(const DiskOffering&, const DiskOffering&) = default;
};

}  // namespace vantro::client

template <>
inline constexpr auto vantro::json::json_fields<vantro::client::DiskOffering> = std::tuple{
    field("id", &client::DiskOffering::Id),
    field("name", &client::DiskOffering::Name),
    field("gbSize", &client::DiskOffering::GbSize),
    field("minIops", &client::DiskOffering::MinIops),
    field("maxIops", &client::DiskOffering::MaxIops),
    field("customSize", &client::DiskOffering::CustomSize),
    field("customIops", &client::DiskOffering::CustomIops),
};

namespace vantro::client {

class DiskOfferingService : public ReadService<DiskOffering> {};

class DiskOfferingApi final : public ResourceApi<DiskOffering, DiskOfferingService> {
  public:
    using ResourceApi::ResourceApi;
};

DiskOffering parseDiskOffering(std::string_view data);
std::vector<DiskOffering> parseDiskOfferingList(std::string_view data);

}  // namespace vantro::client
