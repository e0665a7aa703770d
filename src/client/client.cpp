/*
 * Wires one transport to the services that share it. The two-argument constructor fills in a
 * ClientOptions and delegates; the other builds the transport first, then hands the same pointer
 * to the task service and the four configuration services. GetResources puts the services of a
 * service code and environment on that transport too, with the client's own poll policy.
 */
#include "client/client.hpp"

#include <utility>

namespace vantro::client {

namespace {

// Wraps the collection's path in a ConfigurationApi of its own and that in the typed Api, so only
// the transport is shared.
template <class Api>
std::shared_ptr<const Api> configurationService(const ApiClientPtr& apiClient,
                                                std::string configurationType) {
    return std::make_shared<const Api>(
        std::make_shared<const ConfigurationApi>(apiClient, std::move(configurationType)));
}

}  // namespace

VtrClient::VtrClient(std::string apiURL, std::string apiKey)
    : VtrClient(ClientOptions{.apiURL = std::move(apiURL),
                              .apiKey = std::move(apiKey),
                              .poll = PollPolicy{},
                              .http = nullptr,
                              .transport = TransportSettings::fromEnvironment()}) {}

// Members are built in the order the class declares them, so apiClient and poll must stay declared
// ahead of the services that read them here.
VtrClient::VtrClient(const ClientOptions& options)
    : apiClient(std::make_shared<const VtrApiClient>(options)),
      poll(options.poll),
      Tasks(std::make_shared<const TaskApi>(apiClient, poll)),
      Environments(configurationService<EnvironmentApi>(apiClient, "environments")),
      Users(configurationService<UserApi>(apiClient, "users")),
      ServiceConnections(
          configurationService<ServiceConnectionApi>(apiClient, "services/connections")),
      Organizations(configurationService<OrganizationApi>(apiClient, "organizations")) {}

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
    return std::make_shared<const Resources>(
        NewResources(apiClient, serviceCode, environmentName, poll));
}

}  // namespace vantro::client
