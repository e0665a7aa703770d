/*
 * Turns each operation on a configuration collection into one HTTP request and gives back the data
 * of its reply. The operations differ in verb, endpoint and body, and meet in send, the one place
 * here that hands a request to the transport. Where an ID is needed it is joined to the endpoint
 * first, and an error there ends the operation before anything is sent.
 */
#include "client/configuration/configuration.hpp"

#include "client/api/response.hpp"
#include "client/api/url.hpp"
#include "common/flow.hpp"

namespace vantro::client {

ConfigurationApi::ConfigurationApi(ApiClientPtr apiClient, std::string configurationType)
    : apiClient(std::move(apiClient)), configurationType(std::move(configurationType)) {}

// The type carries no leading slash of its own: "services/connections" becomes
// "/services/connections".
std::string ConfigurationApi::buildEndpoint() const {
    return "/" + configurationType;
}

// Any 2xx reply gives its data, whatever task status it reports; the rest is the API's error.
Expected<std::string> ConfigurationApi::send(std::string method, std::string endpoint,
                                             std::optional<std::string> body,
                                             const Options& options, DataReader* reader) const {
    // The reader stays the caller's and must outlive this call; it is null for everything but a
    // List that was given one.
    return doSuccessful(*apiClient, VtrRequest{.Method = std::move(method),
                                               .Endpoint = std::move(endpoint),
                                               .Body = std::move(body),
                                               .Options = options,
                                               .Reader = reader}) |
           transform([](VtrResponse&& response) { return std::move(response.Data); });
}

Expected<std::string> ConfigurationApi::Create(const std::string& body,
                                               const Options& options) const {
    return send("POST", buildEndpoint(), body, options);
}

Expected<std::string> ConfigurationApi::Delete(const std::string& id, const std::string& body,
                                               const Options& options) const {
    // An empty ID is refused, so a DELETE cannot reach the path of the whole collection.
    return withId(buildEndpoint(), id) | andThen([&](std::string endpoint) {
               return send("DELETE", std::move(endpoint), body, options);
           });
}

Expected<std::string> ConfigurationApi::Get(const std::string& id, const Options& options) const {
    // An empty ID asks for the collection itself.
    return idOrEndpoint(buildEndpoint(), id, "/") | andThen([&](std::string endpoint) {
               return send("GET", std::move(endpoint), std::nullopt, options);
           });
}

Expected<std::string> ConfigurationApi::List(const Options& options, DataReader* reader) const {
    return send("GET", buildEndpoint(), std::nullopt, options, reader);
}

Expected<std::string> ConfigurationApi::Update(const std::string& id, const std::string& body,
                                               const Options& options) const {
    // The ID argument alone picks the record; one inside the body is passed on unread.
    return withId(buildEndpoint(), id) | andThen([&](std::string endpoint) {
               return send("PUT", std::move(endpoint), body, options);
           });
}

}  // namespace vantro::client
