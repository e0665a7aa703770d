// VtrApiClient: building the URL, sending one request and decoding its envelope.
#include "client/api/api.hpp"

#include "client/api/http.hpp"
#include "client/api/url.hpp"

namespace vantro::client {

VtrApiClient::VtrApiClient(std::string apiURL, std::string apiKey)
    : apiURL(std::move(apiURL)), apiKey(std::move(apiKey)), httpClient(DefaultHttpClient()) {}

Expected<std::string> VtrApiClient::buildUrl(const std::string& endpoint,
                                             const std::optional<client::Options>& options) const {
    std::string_view trimmed = endpoint;
    while (!trimmed.empty() && trimmed.front() == '/') {
        trimmed.remove_prefix(1);
    }
    while (!trimmed.empty() && trimmed.back() == '/') {
        trimmed.remove_suffix(1);
    }
    std::string joined = apiURL;
    joined += '/';
    joined += trimmed;
    joined += '?';
    if (options) {
        joined += encodeQuery(*options);
    }
    return canonicalUrl(joined);
}

Expected<VtrResponse> doSuccessful(const ApiClient& client, const VtrRequest& request) {
    auto reply = client.Do(request);
    if (reply && reply->IsError()) {
        return fail(Error::of(VtrErrorResponse(*reply)));
    }
    return reply;
}

Expected<VtrResponse> VtrApiClient::Do(const VtrRequest& request) const {
    auto url = buildUrl(request.Endpoint, request.Options);
    if (!url) {
        return std::unexpected(url.error());
    }
    HttpRequest http;
    http.method = request.Method;
    http.url = std::move(*url);
    http.body = request.Body;
    http.headers.push_back(HttpHeader{"VT-Api-Key", apiKey, true});
    http.headers.push_back(HttpHeader{"Content-Type", "application/json", false});
    auto reply = httpClient->Send(http);
    if (!reply) {
        return std::unexpected(reply.error());
    }
    return NewVtrResponse(std::move(*reply));
}

}  // namespace vantro::client
