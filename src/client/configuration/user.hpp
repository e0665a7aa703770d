// The users of the account, read-only here.
#pragma once

#include <string_view>
#include <vector>

#include "client/configuration/configuration.hpp"
#include "client/configuration/records.hpp"
#include "client/services/steps.hpp"

namespace vantro::client {

// Declares no changing operation, so callers holding this interface can only read users.
class UserService : public ReadService<User> {};

// Reading comes from the base class, built through the inherited constructor on a configuration
// client.
class UserApi final : public ConfigurationReadApi<User, UserService> {
  public:
    using ConfigurationReadApi::ConfigurationReadApi;
};

User parseUser(std::string_view data);
std::vector<User> parseUserList(std::string_view data);

}  // namespace vantro::client
