// Networks (tiers of a VPC), with the services each one offers.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"
#include "json/value.hpp"

namespace vantro::client {

// One service a network offers, held in the Services list of Network.
struct Service {
    std::string Name{};
    json::Object Capabilities{};  // any JSON value, as the API sends it
    friend bool operator==(const Service&, const Service&) = default;
};

// Serves as the decoded answer and as the body of create, update and ACL requests. ChangeAcl names
// the one member it sets, so the struct must remain an aggregate.
struct Network {
    std::string Id{};
    std::string Name{};
    std::string Description{};
    std::string VpcId{};
    std::string NetworkOfferingId{};
    // The one member ChangeAcl fills in; the network it applies to is named by the request's
    // address, not by Id in the body.
    std::string NetworkAclId{};
    std::string ZoneId{};
    std::string ZoneName{};
    std::string Cidr{};
    std::string Type{};
    std::string State{};
    std::string Gateway{};
    bool IsSystem = false;
    std::string Domain{};
    std::string DomainId{};
    std::string Project{};
    std::string ProjectId{};
    // Read from the key "service", in the singular, although it holds a list.
    std::vector<Service> Services{};
    // Covers the services too, in order and with their capabilities, so json::Object must itself
    // be comparable.
    friend bool operator==(const Network&, const Network&) = default;
};

}  // namespace vantro::client

// Must come before the table for Network, whose list of services is encoded and decoded through
// this one.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Service> = std::tuple{
    field("name", &client::Service::Name),
    field("capabilities", &client::Service::Capabilities),
};

// Several keys are all lower case, as the API writes them.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::Network> = std::tuple{
    field("id", &client::Network::Id),
    field("name", &client::Network::Name),
    field("description", &client::Network::Description),
    field("vpcId", &client::Network::VpcId),
    field("networkOfferingId", &client::Network::NetworkOfferingId),
    field("networkAclId", &client::Network::NetworkAclId),
    field("zoneid", &client::Network::ZoneId),
    field("zonename", &client::Network::ZoneName),
    field("cidr", &client::Network::Cidr),
    field("type", &client::Network::Type),
    field("state", &client::Network::State),
    field("gateway", &client::Network::Gateway),
    field("issystem", &client::Network::IsSystem),
    field("domain", &client::Network::Domain),
    field("domainid", &client::Network::DomainId),
    field("project", &client::Network::Project),
    field("projectid", &client::Network::ProjectId),
    field("service", &client::Network::Services),
};

namespace vantro::client {

// Adds the write operations to the reads of ReadService. The ID is a separate argument wherever an
// existing network is changed, so a record's own Id need not be set for that.
class NetworkService : public ReadService<Network> {
  public:
    // The network ID comes first and the ACL ID second; both are plain strings, so the compiler
    // does not notice a swap.
    virtual Expected<bool> ChangeAcl(const std::string& id, const std::string& aclId) const = 0;
    // The options become query options of the create request.
    virtual Expected<Network> Create(const Network& network, const Options& options) const = 0;
    virtual Expected<bool> Delete(const std::string& id) const = 0;
    // A list narrowed by one query option; use ListWithOptions directly to combine several.
    virtual Expected<std::vector<Network>> ListOfVpc(const std::string& vpcId) const = 0;
    // Addressed to the ID given; the record's own Id only travels in the body.
    virtual Expected<Network> Update(const std::string& id, const Network& network) const = 0;
};

// Holds no state beyond what ResourceApi keeps; ListOfVpc builds on the inherited ListWithOptions,
// the other operations on entityService.
class NetworkApi final : public ResourceApi<Network, NetworkService> {
  public:
    using ResourceApi::ResourceApi;
    Expected<bool> ChangeAcl(const std::string& id, const std::string& aclId) const override;
    Expected<Network> Create(const Network& network, const Options& options) const override;
    Expected<bool> Delete(const std::string& id) const override;
    Expected<std::vector<Network>> ListOfVpc(const std::string& vpcId) const override;
    Expected<Network> Update(const std::string& id, const Network& network) const override;
};

// Gives a network with default values when there is no data or it is not an object, so an empty
// result is not reported as an error.
Network parseNetwork(std::string_view data);
std::vector<Network> parseNetworkList(std::string_view data);

}  // namespace vantro::client
