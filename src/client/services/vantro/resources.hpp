// The registry of one service code and environment: a ready typed service for every resource
// type of the API, each over its own entity client, all over one shared transport and one shared
// task service.
#pragma once

#include <memory>
#include <string>

#include "client/api/api.hpp"
#include "client/options.hpp"
#include "client/services/vantro/compute_offering.hpp"
#include "client/services/vantro/disk_offering.hpp"
#include "client/services/vantro/instance.hpp"
#include "client/services/vantro/load_balancer_rule.hpp"
#include "client/services/vantro/network.hpp"
#include "client/services/vantro/network_acl.hpp"
#include "client/services/vantro/network_acl_rule.hpp"
#include "client/services/vantro/network_offering.hpp"
#include "client/services/vantro/port_forwarding_rule.hpp"
#include "client/services/vantro/public_ip.hpp"
#include "client/services/vantro/ssh_key.hpp"
#include "client/services/vantro/template.hpp"
#include "client/services/vantro/volume.hpp"
#include "client/services/vantro/vpc.hpp"
#include "client/services/vantro/vpc_offering.hpp"
#include "client/services/vantro/zone.hpp"

namespace vantro::client {

// The common face of a per-service-type bundle of resource services.
class ServiceResources {
  public:
    virtual ~ServiceResources() = default;
    virtual std::string GetServiceType() const = 0;
};

struct Resources final : ServiceResources {
    ApiClientPtr apiClient;
    std::string serviceCode;
    std::string environmentName;

    std::shared_ptr<const InstanceService> Instances;
    std::shared_ptr<const VolumeService> Volumes;
    std::shared_ptr<const TemplateService> Templates;
    std::shared_ptr<const ComputeOfferingService> ComputeOfferings;
    std::shared_ptr<const DiskOfferingService> DiskOfferings;
    std::shared_ptr<const SSHKeyService> SSHKeys;  // no implementation: always empty
    std::shared_ptr<const NetworkService> Networks;
    std::shared_ptr<const VpcService> Vpcs;
    std::shared_ptr<const VpcOfferingService> VpcOfferings;
    std::shared_ptr<const NetworkOfferingService> NetworkOfferings;
    std::shared_ptr<const PublicIpService> PublicIps;
    std::shared_ptr<const NetworkAclService> NetworkAcls;
    std::shared_ptr<const NetworkAclRuleService> NetworkAclRules;
    std::shared_ptr<const ZoneService> Zones;
    std::shared_ptr<const PortForwardingRuleService> PortForwardingRules;
    std::shared_ptr<const LoadBalancerRuleService> LoadBalancerRules;

    // "vantro", the only service type there is.
    std::string GetServiceType() const override;
};

// Builds every service without a request; neither the service code nor the environment name is
// checked here, the API's answer to the first request decides.
Resources NewResources(ApiClientPtr apiClient, std::string serviceCode, std::string environmentName,
                       const PollPolicy& poll = {});
// The same over a transport made from the options: a VtrApiClient of their URL and key.
Resources NewResources(const ClientOptions& options, std::string serviceCode,
                       std::string environmentName);

}  // namespace vantro::client
