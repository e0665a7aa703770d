// The environments of the account: the second segment of every entity path, and the one
// configuration collection that can be changed from here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "client/configuration/configuration.hpp"
#include "client/configuration/records.hpp"
#include "client/services/steps.hpp"

namespace vantro::client {

class EnvironmentService : public ReadService<Environment> {
  public:
    virtual Expected<Environment> Create(const Environment& environment) const = 0;
    virtual Expected<bool> Delete(const std::string& id) const = 0;
    // Addressed to the ID given; the record's own Id only travels in the body.
    virtual Expected<Environment> Update(const std::string& id,
                                         const Environment& environment) const = 0;
};

class EnvironmentApi final : public ConfigurationReadApi<Environment, EnvironmentService> {
  public:
    using ConfigurationReadApi::ConfigurationReadApi;
    Expected<Environment> Create(const Environment& environment) const override;
    Expected<bool> Delete(const std::string& id) const override;
    Expected<Environment> Update(const std::string& id,
                                 const Environment& environment) const override;
};

Environment parseEnvironment(std::string_view data);
std::vector<Environment> parseEnvironmentList(std::string_view data);

}  // namespace vantro::client
