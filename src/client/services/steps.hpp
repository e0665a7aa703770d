// The steps that every typed service is made of. A service operation is one of these, applied to
// its record type and to its collection client (an EntityService or a ConfigurationService, which
// share the shape Get/List/Create/Update/Delete). Decoding is lenient and never fails; errors of
// the collection client pass through unchanged.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "client/api/api.hpp"
#include "common/error.hpp"
#include "json/codec.hpp"

namespace vantro::client {

// The reading operations that every typed service offers, of resources and of configuration
// collections alike.
template <class T>
class ReadService {
  public:
    virtual ~ReadService() = default;
    virtual Expected<T> Get(const std::string& id) const = 0;
    virtual Expected<std::vector<T>> List() const = 0;
    virtual Expected<std::vector<T>> ListWithOptions(const Options& options) const = 0;
};

}  // namespace vantro::client

namespace vantro::client::steps {

// Read: one record by ID.
template <json::Record T, class Collection>
Expected<T> read(const Collection& collection, const std::string& id) {
    auto data = collection.Get(id, Options{});
    if (!data) {
        return fail(std::move(data).error());
    }
    return json::decode<T>(*data);
}

// List: the records the options select; the options become query parameters.
template <json::Record T, class Collection>
Expected<std::vector<T>> list(const Collection& collection, const Options& options) {
    auto data = collection.List(options);
    if (!data) {
        return fail(std::move(data).error());
    }
    return json::decodeList<T>(*data);
}

// Create: the whole record goes as the body, the record the API answers comes back.
template <json::Record T, class Collection>
Expected<T> create(const Collection& collection, const T& record,
                   const Options& options = Options{}) {
    auto data = collection.Create(json::encode(record), options);
    if (!data) {
        return fail(std::move(data).error());
    }
    return json::decode<T>(*data);
}

// Update: as create, addressed to the ID given (each caller says whose ID that is).
template <json::Record T, class Collection>
Expected<T> update(const Collection& collection, const std::string& id, const T& record) {
    auto data = collection.Update(id, json::encode(record), Options{});
    if (!data) {
        return fail(std::move(data).error());
    }
    return json::decode<T>(*data);
}

// Removal, error-only form: the answer's data is of no use, only whether it worked. The body is
// the zero-length body unless the caller names one.
template <class Collection>
Status removeStatus(const Collection& collection, const std::string& id,
                    const std::string& body = std::string{}) {
    auto data = collection.Delete(id, body, Options{});
    if (!data) {
        return fail(std::move(data).error());
    }
    return {};
}

// An action: a named operation on one entity, followed to the end of its task. Gives the data of
// the task's result for the one caller that reads it.
template <class Collection>
Expected<std::string> perform(const Collection& collection, const std::string& id,
                              const std::string& operation,
                              const std::string& body = std::string{}) {
    return collection.Execute(id, operation, body, Options{});
}

// Action, error-only form.
template <class Collection>
Status actionStatus(const Collection& collection, const std::string& id,
                    const std::string& operation, const std::string& body = std::string{}) {
    auto data = perform(collection, id, operation, body);
    if (!data) {
        return fail(std::move(data).error());
    }
    return {};
}

// The boolean forms of removal and action: true exactly when no error came back.
inline Expected<bool> succeeded(Status status) {
    if (!status) {
        return fail(std::move(status).error());
    }
    return true;
}

template <class Collection>
Expected<bool> remove(const Collection& collection, const std::string& id,
                      const std::string& body = std::string{}) {
    return succeeded(removeStatus(collection, id, body));
}

template <class Collection>
Expected<bool> action(const Collection& collection, const std::string& id,
                      const std::string& operation, const std::string& body = std::string{}) {
    return succeeded(actionStatus(collection, id, operation, body));
}

}  // namespace vantro::client::steps
