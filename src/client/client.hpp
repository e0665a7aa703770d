// The client facade: one transport built from the options (an API URL and key at the least), the
// task service and the four configuration services on it, and the resource registry of any
// service code and environment.
#pragma once

#include <memory>
#include <string>

#include "client/api/api.hpp"
#include "client/configuration/environment.hpp"
#include "client/configuration/organization.hpp"
#include "client/configuration/service_connection.hpp"
#include "client/configuration/user.hpp"
#include "client/options.hpp"
#include "client/services/task.hpp"
#include "client/services/vantro/resources.hpp"
#include "common/error.hpp"

namespace vantro::client {

class VtrClient {
  public:
    // Makes no request: a bad URL or key shows at the first call.
    VtrClient(std::string apiURL, std::string apiKey);
    explicit VtrClient(const ClientOptions& options);

    ApiClientPtr GetApiClient() const;
    const std::string& GetApiKey() const;
    const std::string& GetApiURL() const;
    // Always a Resources, and never an error; narrow it with std::dynamic_pointer_cast.
    Expected<std::shared_ptr<const ServiceResources>> GetResources(
        const std::string& serviceCode, const std::string& environmentName) const;

  private:
    ApiClientPtr apiClient;
    PollPolicy poll;

  public:
    std::shared_ptr<const TaskService> Tasks;
    std::shared_ptr<const EnvironmentService> Environments;
    std::shared_ptr<const UserService> Users;
    std::shared_ptr<const ServiceConnectionService> ServiceConnections;
    std::shared_ptr<const OrganizationService> Organizations;
};

}  // namespace vantro::client
