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
#include "common/flow.hpp"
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

// The record a reply's data holds; decoding never fails.
template <json::Record T>
T record(const std::string& data) {
    return json::decode<T>(data);
}

template <json::Record T>
std::vector<T> records(const std::string& data) {
    return json::decodeList<T>(data);
}

// The boolean form in which a removal or an action answers: true exactly when no error came
// back; the data is of no use. The error-only form is `| transform(discard)`.
inline bool worked(const std::string&) {
    return true;
}

// Read: one record by ID.
template <json::Record T, class Collection>
Expected<T> read(const Collection& collection, const std::string& id) {
    return collection.Get(id, Options{}) | transform(record<T>);
}

// List: the records the options select; the options become query parameters. The records are
// read in the pass over the reply that reads its envelope, unless that pass could not give them
// as their own decoding would.
template <json::Record T, class Collection>
Expected<std::vector<T>> list(const Collection& collection, const Options& options) {
    json::ListReader<T> reader;
    DataReader data{&reader.events()};
    return collection.List(options, &data) | transform([&](std::string&& text) {
               return data.read ? reader.take() : records<T>(text);
           });
}

// Create: the whole record goes as the body, the record the API answers comes back.
template <json::Record T, class Collection>
Expected<T> create(const Collection& collection, const T& record,
                   const Options& options = Options{}) {
    return collection.Create(json::encode(record), options) | transform(steps::record<T>);
}

// Update: as create, addressed to the ID given (each caller says whose ID that is).
template <json::Record T, class Collection>
Expected<T> update(const Collection& collection, const std::string& id, const T& record) {
    return collection.Update(id, json::encode(record), Options{}) | transform(steps::record<T>);
}

// Removal: the body is the zero-length body unless the caller names one.
template <class Collection>
Expected<std::string> remove(const Collection& collection, const std::string& id,
                             const std::string& body = std::string{}) {
    return collection.Delete(id, body, Options{});
}

// An action: a named operation on one entity, followed to the end of its task.
template <class Collection>
Expected<std::string> perform(const Collection& collection, const std::string& id,
                              const std::string& operation,
                              const std::string& body = std::string{}) {
    return collection.Execute(id, operation, body, Options{});
}

}  // namespace vantro::client::steps
