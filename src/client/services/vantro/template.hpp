// Templates: the machine images an instance is created from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

// Numbers and flags are typed here, not carried as text as in the rule records.
struct Template {
    std::string Id{};
    std::string Name{};
    std::string Description{};
    // Signed 64 bits leave room for large images: 3000000000 would already overflow a signed
    // 32-bit integer.
    std::int64_t Size = 0;
    // The flags start as false and have no unset state, so a record alone cannot show whether
    // false was given or is just the default.
    bool IsPublic = false;
    bool IsReady = false;
    bool SSHKeyEnabled = false;
    bool Extractable = false;
    std::string OSType{};
    std::string OSTypeId{};
    std::string Hypervisor{};
    std::string Format{};
    std::string ProjectId{};
    // Empty by default; the order of the zones counts in equality.
    std::vector<std::string> AvailableInZones{};
    friend bool operator==(const Template&, const Template&) = default;
};

}  // namespace vantro::client

// Pairs each JSON key with its member for the codec. The leading capitals of SSHKeyEnabled and
// OSType become sshKeyEnabled and osType.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Template> = std::tuple{
    field("id", &client::Template::Id),
    field("name", &client::Template::Name),
    field("description", &client::Template::Description),
    field("size", &client::Template::Size),
    field("isPublic", &client::Template::IsPublic),
    field("isReady", &client::Template::IsReady),
    field("sshKeyEnabled", &client::Template::SSHKeyEnabled),
    field("extractable", &client::Template::Extractable),
    field("osType", &client::Template::OSType),
    field("osTypeId", &client::Template::OSTypeId),
    field("hypervisor", &client::Template::Hypervisor),
    field("format", &client::Template::Format),
    field("projectId", &client::Template::ProjectId),
    field("availableInZones", &client::Template::AvailableInZones),
};

namespace vantro::client {

// Read-only: it adds no operation to those of ReadService.
class TemplateService : public ReadService<Template> {};

// Get and List come ready from ResourceApi, so the inherited constructor is all that this class
// needs.
class TemplateApi final : public ResourceApi<Template, TemplateService> {
  public:
    using ResourceApi::ResourceApi;
};

Template parseTemplate(std::string_view data);
std::vector<Template> parseTemplateList(std::string_view data);

}  // namespace vantro::client
