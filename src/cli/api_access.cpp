#include "cli/api_access.hpp"

#include <utility>

namespace vantro::cli {

ApiAccess::ApiAccess(const Account& account)
    : account(account),
      vtrClient(account.ApiUrl, account.ApiKey),
      registry(client::NewResources(vtrClient.GetApiClient(), account.ServiceCode,
                                    account.EnvironmentName)) {}

client::EntityApi ApiAccess::entities(std::string entityType) const {
    return client::EntityApi(vtrClient.GetApiClient(), vtrClient.Tasks, account.ServiceCode,
                             account.EnvironmentName, std::move(entityType));
}

}  // namespace vantro::cli
