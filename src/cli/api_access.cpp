/*
 * Builds the library client from the account's URL and key, then hands its API client to the typed
 * registry and to the entity clients made on request.
 */
#include "cli/api_access.hpp"

#include <utility>

namespace vantro::cli {

// Members are initialized in declaration order, and the registry needs vtrClient already built, so
// keep it declared after vtrClient.
ApiAccess::ApiAccess(const Account& account)
    : account(account),
      vtrClient(account.apiUrl, account.apiKey),
      registry(client::NewResources(vtrClient.GetApiClient(), account.serviceCode,
                                    account.environmentName)) {}

client::EntityApi ApiAccess::entities(std::string entityType) const {
    return client::EntityApi(vtrClient.GetApiClient(), vtrClient.Tasks, account.serviceCode,
                             account.environmentName, std::move(entityType));
}

}  // namespace vantro::cli
