// The generic entity client: six operations on one service code, environment and entity type.
// Changing operations follow the API's task to its end before they return.
#pragma once

#include <memory>
#include <string>

#include "client/api/api.hpp"
#include "client/options.hpp"
#include "common/error.hpp"

namespace vantro::client {

class EntityService {
  public:
    virtual ~EntityService() = default;
    // Every operation gives the raw JSON text of the reply's data (or of the task's result).
    virtual Expected<std::string> Create(const std::string& body, const Options& options) const = 0;
    virtual Expected<std::string> Delete(const std::string& id, const std::string& body,
                                         const Options& options) const = 0;
    virtual Expected<std::string> Execute(const std::string& id, const std::string& operation,
                                          const std::string& body,
                                          const Options& options) const = 0;
    virtual Expected<std::string> Get(const std::string& id, const Options& options) const = 0;
    // With a reader, the reply's records are also told to it as the reply is read.
    virtual Expected<std::string> List(const Options& options,
                                       DataReader* reader = nullptr) const = 0;
    virtual Expected<std::string> Update(const std::string& id, const std::string& body,
                                         const Options& options) const = 0;
};

class TaskService;

// Bound to one service code, environment and entity type; the endpoint is
// "/services/<serviceCode>/<environmentName>/<entityType>". A task is followed as its task
// service's policy says.
class EntityApi final : public EntityService {
  public:
    EntityApi(ApiClientPtr apiClient, std::shared_ptr<const TaskService> taskService,
              std::string serviceCode, std::string environmentName, std::string entityType);

    Expected<std::string> Create(const std::string& body, const Options& options) const override;
    Expected<std::string> Delete(const std::string& id, const std::string& body,
                                 const Options& options) const override;
    // Posts to "<endpoint>/<id>" with the option "operation"; an empty ID is refused.
    Expected<std::string> Execute(const std::string& id, const std::string& operation,
                                  const std::string& body, const Options& options) const override;
    Expected<std::string> Get(const std::string& id, const Options& options) const override;
    Expected<std::string> List(const Options& options, DataReader* reader = nullptr) const override;
    Expected<std::string> Update(const std::string& id, const std::string& body,
                                 const Options& options) const override;

    std::string buildEndpoint() const;

  private:
    // Get and List answer the reply's data; the changing operations follow its task.
    Expected<std::string> call(VtrRequest request, bool followTask) const;

    ApiClientPtr apiClient;
    std::shared_ptr<const TaskService> taskService;
    std::string serviceCode;
    std::string environmentName;
    std::string entityType;
};

// Whether an entity request was answered 404: the entity is not there. Only the API's answer to
// the request itself counts, by kind and status code, never by text: a 404 to the fetch of the
// task that a request started (a TaskReplyError) says nothing about the entity, and a 404 without
// an error list is a plain error.
bool isNotFound(const Error& error);

}  // namespace vantro::client
