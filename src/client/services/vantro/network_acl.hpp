// Network ACLs: the named rule sets of a VPC that its networks are guarded by.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "client/services/vantro/resource.hpp"
#include "json/fields.hpp"

namespace vantro::client {

// Equality compares member by member, so two records with the same Id but different descriptions
// are unequal.
struct NetworkAcl {
    std::string Id{};
    std::string Name{};
    std::string Description{};
    std::string VpcId{};
    friend bool operator==(const NetworkAcl&, const NetworkAcl&) = default;
};

}  // namespace vantro::client

// Pairs each JSON key with its member for the codec. The qualified name puts the initializer in
// the scope of vantro::json, which is how field and client:: resolve without a prefix.
template <>
inline constexpr auto vantro::json::json_fields<vantro::client::NetworkAcl> = std::tuple{
    field("id", &client::NetworkAcl::Id),
    field("name", &client::NetworkAcl::Name),
    field("description", &client::NetworkAcl::Description),
    field("vpcId", &client::NetworkAcl::VpcId),
};

namespace vantro::client {

class NetworkAclService : public ReadService<NetworkAcl> {
  public:
    // Gives back a record of its own; the argument is const and stays as the caller filled it.
    virtual Expected<NetworkAcl> Create(const NetworkAcl& networkAcl) const = 0;
    virtual Expected<bool> Delete(const std::string& id) const = 0;
    virtual Expected<std::vector<NetworkAcl>> ListByVpcId(const std::string& vpcId) const = 0;
};

// Get and List come from ResourceApi, so just the operations beyond reading are implemented here.
class NetworkAclApi final : public ResourceApi<NetworkAcl, NetworkAclService> {
  public:
    using ResourceApi::ResourceApi;
    Expected<NetworkAcl> Create(const NetworkAcl& networkAcl) const override;
    Expected<bool> Delete(const std::string& id) const override;
    Expected<std::vector<NetworkAcl>> ListByVpcId(const std::string& vpcId) const override;
};

NetworkAcl parseNetworkAcl(std::string_view data);
std::vector<NetworkAcl> parseNetworkAclList(std::string_view data);

}  // namespace vantro::client
