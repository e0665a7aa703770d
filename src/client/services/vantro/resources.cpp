/*
 * Builds the registry of typed services for one service code and environment. The registry's own
 * transport, service code and environment name are filled in first; a Binding then combines them
 * with one shared task service and gives each resource type an entity client of its own. Only the
 * entity type string differs between those clients, and it decides which resources a service works
 * on.
 */
#include "client/services/vantro/resources.hpp"

#include <utility>

#include "client/services/entity.hpp"
#include "client/services/task.hpp"

namespace vantro::client {

namespace {

// What every service of one registry is bound with besides its entity type.
struct Binding {
    // A reference, so the registry must outlive the Binding and be filled in before bind is
    // called.
    const Resources& registry;
    std::shared_ptr<const TaskService> tasks;

    // Api is named explicitly at each call, since it cannot be deduced from the string. Nothing
    // ties the type to the entity type passed, so the two must be paired with care.
    template <class Api>
    std::shared_ptr<const Api> bind(std::string entityType) const {
        return std::make_shared<const Api>(
            std::make_shared<const EntityApi>(registry.apiClient, tasks, registry.serviceCode,
                                              registry.environmentName, std::move(entityType)));
    }
};

}  // namespace

std::string Resources::GetServiceType() const {
    return "vantro";
}

Resources NewResources(ApiClientPtr apiClient, std::string serviceCode, std::string environmentName,
                       const PollPolicy& poll) {
    Resources r;
    r.apiClient = std::move(apiClient);
    r.serviceCode = std::move(serviceCode);
    r.environmentName = std::move(environmentName);
    // Reads r.apiClient because the parameter of the same name has been moved from by now. Every
    // bind call below shares this one task service, and so the one poll policy.
    const Binding b{r, std::make_shared<const TaskApi>(r.apiClient, poll)};
    r.Instances = b.bind<InstanceApi>("instances");
    r.Volumes = b.bind<VolumeApi>("volumes");
    r.Templates = b.bind<TemplateApi>("templates");
    r.ComputeOfferings = b.bind<ComputeOfferingApi>("computeofferings");
    r.DiskOfferings = b.bind<DiskOfferingApi>("diskofferings");
    r.Networks = b.bind<NetworkApi>("networks");
    r.Vpcs = b.bind<VpcApi>("vpcs");
    r.VpcOfferings = b.bind<VpcOfferingApi>("vpcofferings");
    r.NetworkOfferings = b.bind<NetworkOfferingApi>("networkofferings");
    r.PublicIps = b.bind<PublicIpApi>("publicipaddresses");
    r.NetworkAcls = b.bind<NetworkAclApi>("networkacls");
    r.NetworkAclRules = b.bind<NetworkAclRuleApi>("networkaclrules");
    r.Zones = b.bind<ZoneApi>("zones");
    r.PortForwardingRules = b.bind<PortForwardingRuleApi>("portforwardingrules");
    r.LoadBalancerRules = b.bind<LoadBalancerRuleApi>("loadbalancerrules");
    return r;
}

Resources NewResources(const ClientOptions& options, std::string serviceCode,
                       std::string environmentName) {
    // The poll policy is taken from the same options as the transport.
    return NewResources(std::make_shared<const VtrApiClient>(options), std::move(serviceCode),
                        std::move(environmentName), options.poll);
}

}  // namespace vantro::client
