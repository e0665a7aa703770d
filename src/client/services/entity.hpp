// The generic entity client: six operations on one service code, environment and entity type.
// Changing operations follow the API's task to its end before they return.
#pragma once

#include <string>

#include "client/api/api.hpp"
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
    virtual Expected<std::string> List(const Options& options) const = 0;
    virtual Expected<std::string> Update(const std::string& id, const std::string& body,
                                         const Options& options) const = 0;
};

}  // namespace vantro::client
