// Compute offerings: the CPU and memory sizes an instance can be created with, fixed or custom.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

struct ComputeOffering {
    std::string Id{};
    std::string Name{};
    std::int64_t MemoryInMB = 0;
    std::int64_t CpuCount = 0;
    bool Custom = false;  // CPU count and memory are chosen at creation
    friend bool operator==(const ComputeOffering&, const ComputeOffering&) = default;
};

}  // namespace vantro::client

template <>
inline constexpr auto vantro::json::json_fields<vantro::client::ComputeOffering> = std::tuple{
    field("id", &client::ComputeOffering::Id),
    field("name", &client::ComputeOffering::Name),
    field("memoryInMB", &client::ComputeOffering::MemoryInMB),
    field("cpuCount", &client::ComputeOffering::CpuCount),
    field("custom", &client::ComputeOffering::Custom),
};

namespace vantro::client {

class ComputeOfferingService : public ReadService<ComputeOffering> {};

class ComputeOfferingApi final : public ResourceApi<ComputeOffering, ComputeOfferingService> {
  public:
    using ResourceApi::ResourceApi;
};

ComputeOffering parseComputeOffering(std::string_view data);
std::vector<ComputeOffering> parseComputeOfferingList(std::string_view data);

}  // namespace vantro::client
