// The generic client of the account-level configuration collections (environments, users,
// service connections, organizations). Unlike entity calls, these never follow a task: each call
// returns as soon as its one reply is in.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/api/api.hpp"
#include "client/services/steps.hpp"
#include "common/error.hpp"

namespace vantro::client {

class ConfigurationService {
  public:
    virtual ~ConfigurationService() = default;
    // Every operation gives the raw JSON text of the reply's data.
    virtual Expected<std::string> Create(const std::string& body, const Options& options) const = 0;
    virtual Expected<std::string> Delete(const std::string& id, const std::string& body,
                                         const Options& options) const = 0;
    virtual Expected<std::string> Get(const std::string& id, const Options& options) const = 0;
    // With a reader, the reply's records are also told to it as the reply is read.
    virtual Expected<std::string> List(const Options& options,
                                       DataReader* reader = nullptr) const = 0;
    virtual Expected<std::string> Update(const std::string& id, const std::string& body,
                                         const Options& options) const = 0;
};

class ConfigurationApi final : public ConfigurationService {
  public:
    // configurationType is the collection's path below the base URL, e.g. "services/connections".
    ConfigurationApi(ApiClientPtr apiClient, std::string configurationType);

    Expected<std::string> Create(const std::string& body, const Options& options) const override;
    Expected<std::string> Delete(const std::string& id, const std::string& body,
                                 const Options& options) const override;
    Expected<std::string> Get(const std::string& id, const Options& options) const override;
    Expected<std::string> List(const Options& options, DataReader* reader = nullptr) const override;
    Expected<std::string> Update(const std::string& id, const std::string& body,
                                 const Options& options) const override;

  private:
    std::string buildEndpoint() const;
    Expected<std::string> send(std::string method, std::string endpoint,
                               std::optional<std::string> body, const Options& options,
                               DataReader* reader = nullptr) const;

    ApiClientPtr apiClient;
    std::string configurationType;
};

// The typed side: holds the configuration client of its collection and answers the reading
// operations of the interface.
template <class T, class Interface>
class ConfigurationReadApi : public Interface {
  public:
    explicit ConfigurationReadApi(std::shared_ptr<const ConfigurationService> configurationService)
        : configurationService(std::move(configurationService)) {}

    Expected<T> Get(const std::string& id) const override {
        return steps::read<T>(*configurationService, id);
    }
    Expected<std::vector<T>> List() const override { return ListWithOptions(Options{}); }
    Expected<std::vector<T>> ListWithOptions(const Options& options) const override {
        return steps::list<T>(*configurationService, options);
    }

  protected:
    const std::shared_ptr<const ConfigurationService> configurationService;
};

}  // namespace vantro::client
