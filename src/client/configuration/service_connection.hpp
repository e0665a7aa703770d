// The service connections of the account: the service codes that entity paths name.
#pragma once

#include <string_view>
#include <vector>

#include "client/configuration/configuration.hpp"
#include "client/configuration/records.hpp"
#include "client/services/steps.hpp"

namespace vantro::client {

class ServiceConnectionService : public ReadService<ServiceConnection> {};

class ServiceConnectionApi final
    : public ConfigurationReadApi<ServiceConnection, ServiceConnectionService> {
  public:
    using ConfigurationReadApi::ConfigurationReadApi;
};

ServiceConnection parseServiceConnection(std::string_view data);
std::vector<ServiceConnection> parseServiceConnectionList(std::string_view data);

}  // namespace vantro::client
