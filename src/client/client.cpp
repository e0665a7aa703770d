#include "client/client.hpp"

#include <utility>

namespace vantro::client {

namespace {

template <class Api>
std::shared_ptr<const Api> bind(const ApiClientPtr& apiClient, std::string configurationType) {
    return std::make_shared<const Api>(
        std::make_shared<const ConfigurationApi>(apiClient, std::move(configurationType)));
}

}  // namespace

VtrClient::VtrClient(std::string apiURL, std::string apiKey)
    : apiClient(std::make_shared<const VtrApiClient>(std::move(apiURL), std::move(apiKey))),
      Tasks(std::make_shared<const TaskApi>(apiClient)),
      Environments(bind<EnvironmentApi>(apiClient, "environments")),
      Users(bind<UserApi>(apiClient, "users")),
      ServiceConnections(bind<ServiceConnectionApi>(apiClient, "services/connections")),
      Organizations(bind<OrganizationApi>(apiClient, "organizations")) {}

ApiClientPtr VtrClient::GetApiClient() const {
    return apiClient;
}

const std::string& VtrClient::GetApiKey() const {
    return apiClient->GetApiKey();
}

const std::string& VtrClient::GetApiURL() const {
    return apiClient->GetApiURL();
}

Expected<std::shared_ptr<const ServiceResources>> VtrClient::GetResources(
    const std::string& serviceCode, const std::string& environmentName) const {
    return std::make_shared<const Resources>(NewResources(apiClient, serviceCode, environmentName));
}

}  // namespace vantro::client
