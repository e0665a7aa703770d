// The organizations of the account, read-only here.
#pragma once

#include <string_view>
#include <vector>

#include "client/configuration/configuration.hpp"
#include "client/configuration/records.hpp"
#include "client/services/steps.hpp"

namespace vantro::client {

// Adds nothing to the reading operations, but gives organizations an interface type of their own.
class OrganizationService : public ReadService<Organization> {};

// The base class does all the work; the inherited constructor takes the configuration client of
// the collection.
class OrganizationApi final : public ConfigurationReadApi<Organization, OrganizationService> {
  public:
    using ConfigurationReadApi::ConfigurationReadApi;
};

Organization parseOrganization(std::string_view data);
std::vector<Organization> parseOrganizationList(std::string_view data);

}  // namespace vantro::client
