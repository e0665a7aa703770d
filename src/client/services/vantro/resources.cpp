#include "client/services/vantro/resources.hpp"

#include <utility>

#include "client/services/entity.hpp"
#include "client/services/task.hpp"

namespace vantro::client {

namespace {

// A service of the registry, over an entity client of its own (with a task service of its own)
// for the entity type given.
template <class Api>
std::shared_ptr<const Api> bind(const Resources& r, std::string entityType) {
    auto tasks = std::make_shared<const TaskApi>(r.apiClient);
    return std::make_shared<const Api>(std::make_shared<const EntityApi>(
        r.apiClient, std::move(tasks), r.serviceCode, r.environmentName, std::move(entityType)));
}

}  // namespace

std::string Resources::GetServiceType() const {
    return "vantro";
}

Resources NewResources(ApiClientPtr apiClient, std::string serviceCode,
                       std::string environmentName) {
    Resources r;
    r.apiClient = std::move(apiClient);
    r.serviceCode = std::move(serviceCode);
    r.environmentName = std::move(environmentName);
    r.Instances = bind<InstanceApi>(r, "instances");
    r.Volumes = bind<VolumeApi>(r, "volumes");
    r.Templates = bind<TemplateApi>(r, "templates");
    r.ComputeOfferings = bind<ComputeOfferingApi>(r, "computeofferings");
    r.DiskOfferings = bind<DiskOfferingApi>(r, "diskofferings");
    r.Networks = bind<NetworkApi>(r, "networks");
    r.Vpcs = bind<VpcApi>(r, "vpcs");
    r.VpcOfferings = bind<VpcOfferingApi>(r, "vpcofferings");
    r.NetworkOfferings = bind<NetworkOfferingApi>(r, "networkofferings");
    r.PublicIps = bind<PublicIpApi>(r, "publicipaddresses");
    r.NetworkAcls = bind<NetworkAclApi>(r, "networkacls");
    r.NetworkAclRules = bind<NetworkAclRuleApi>(r, "networkaclrules");
    r.Zones = bind<ZoneApi>(r, "zones");
    r.PortForwardingRules = bind<PortForwardingRuleApi>(r, "portforwardingrules");
    r.LoadBalancerRules = bind<LoadBalancerRuleApi>(r, "loadbalancerrules");
    return r;
}

}  // namespace vantro::client
