// VtrApiClient: building the URL, sending one request and decoding its envelope.
#include "client/api/api.hpp"

#include "client/api/http.hpp"
#include "client/api/url.hpp"
#include "common/flow.hpp"

namespace vantro::client {

VtrApiClient::VtrApiClient(std::string apiURL, std::string apiKey)
    : apiURL(std::move(apiURL)), apiKey(std::move(apiKey)), httpClient(DefaultHttpClient()) {}

VtrApiClient::VtrApiClient(const ClientOptions& options)
    : apiURL(options.apiURL),
      apiKey(options.apiKey),
      httpClient(options.http ? options.http : DefaultHttpClient()) {}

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
    return client.Do(request) | andThen([](VtrResponse&& reply) -> Expected<VtrResponse> {
               if (reply.IsError()) {
                   return fail(Error::of(VtrErrorResponse(reply)));
               }
               return std::move(reply);
           });
}

namespace {

// The request as the HTTP client sends it: the key and the content type on every one, whatever
// the method.
HttpRequest httpRequest(const VtrRequest& request, std::string url, const std::string& apiKey) {
    HttpRequest http;
    http.method = request.Method;
    http.url = std::move(url);
    http.body = request.Body;
    http.headers.push_back(HttpHeader{"VT-Api-Key", apiKey, true});
    http.headers.push_back(HttpHeader{"Content-Type", "application/json", false});
    return http;
}

}  // namespace

Expected<VtrResponse> VtrApiClient::Do(const VtrRequest& request) const {
    return buildUrl(request.Endpoint, request.Options) | andThen([&](std::string url) {
               return httpClient->Send(httpRequest(request, std::move(url), apiKey));
           }) |
           andThen(
               [&](HttpReply&& reply) { return NewVtrResponse(std::move(reply), request.Reader); });
}

}  // namespace vantro::client
