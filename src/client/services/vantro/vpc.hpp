// VPCs: the private clouds that networks, ACLs and public addresses belong to.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

// A plain value record: every member is a string that starts empty, so a new Vpc has no id until
// one is set or decoded.
struct Vpc {
    std::string Id{};
    std::string Name{};
    std::string Description{};
    std::string VpcOfferingId{};
    std::string State{};
    std::string Cidr{};
    std::string ZoneId{};
    std::string ZoneName{};
    std::string NetworkDomain{};
    std::string SourceNatIp{};
    std::string VpnStatus{};
    std::string Type{};
    // A member added above joins this comparison by itself, but the JSON table below has to be
    // extended by hand.
    friend bool operator==(const Vpc&, const Vpc&) = default;
};

}  // namespace vantro::client

// Pairs each JSON key with the member it belongs to. A specialization of a vantro::json template
// cannot be declared inside vantro::client, so that namespace is closed before it and reopened
// after.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Vpc> = std::tuple{
    field("id", &client::Vpc::Id),
    field("name", &client::Vpc::Name),
    field("description", &client::Vpc::Description),
    field("vpcOfferingId", &client::Vpc::VpcOfferingId),
    field("state", &client::Vpc::State),
    field("cidr", &client::Vpc::Cidr),
    field("zoneId", &client::Vpc::ZoneId),
    field("zoneName", &client::Vpc::ZoneName),
    field("networkDomain", &client::Vpc::NetworkDomain),
    field("sourceNatIp", &client::Vpc::SourceNatIp),
    field("vpnStatus", &client::Vpc::VpnStatus),
    field("type", &client::Vpc::Type),
};

namespace vantro::client {

// Adds the write operations to the reading side as pure virtuals, so code that holds a VpcService
// does not depend on VpcApi.
class VpcService : public ReadService<Vpc> {
  public:
    virtual Expected<Vpc> Create(const Vpc& vpc) const = 0;
    virtual Expected<bool> Destroy(const std::string& id) const = 0;
    virtual Expected<bool> RestartRouter(const std::string& id) const = 0;
    // Addressed to the record's own Id.
    virtual Expected<Vpc> Update(const Vpc& vpc) const = 0;
};

// ResourceApi derives from the interface given as its second argument, which is what lets the
// methods here override those of VpcService.
class VpcApi final : public ResourceApi<Vpc, VpcService> {
  public:
    using ResourceApi::ResourceApi;
    Expected<Vpc> Create(const Vpc& vpc) const override;
    Expected<bool> Destroy(const std::string& id) const override;
    Expected<bool> RestartRouter(const std::string& id) const override;
    Expected<Vpc> Update(const Vpc& vpc) const override;
};

Vpc parseVpc(std::string_view data);
std::vector<Vpc> parseVpcList(std::string_view data);

}  // namespace vantro::client
