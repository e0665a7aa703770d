// The transport: one VtrRequest becomes one HTTPS exchange with the API, authenticated with the
// API key, and its reply envelope is decoded into a VtrResponse.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/api/http.hpp"
#include "client/api/response.hpp"
#include "client/api/url.hpp"
#include "client/options.hpp"
#include "common/error.hpp"

namespace vantro::client {

using Options = std::map<std::string, std::string>;

struct VtrRequest {
    std::string Method;
    std::string Endpoint;
    std::optional<std::string> Body;  // absent: no body; present and empty: a zero-length body
    std::optional<client::Options> Options;
    DataReader* Reader = nullptr;  // where the reply's records go as it is read, if anywhere
};

class ApiClient {
  public:
    virtual ~ApiClient() = default;
    virtual Expected<VtrResponse> Do(const VtrRequest& request) const = 0;
    virtual const std::string& GetApiKey() const = 0;
    virtual const std::string& GetApiURL() const = 0;
};

// Shared by the client, its task and configuration services and every entity client.
using ApiClientPtr = std::shared_ptr<const ApiClient>;

// Do, with a reply outside 2xx turned into its VtrErrorResponse: what every service does with
// an answer before it reads the data.
Expected<VtrResponse> doSuccessful(const ApiClient& client, const VtrRequest& request);

// The one ApiClient: base URL and API key as the caller gives them, and the HTTP client of the
// options, by default one with the options' transport settings (its one kept-alive connection
// is the process's, shared by every VtrApiClient). The first constructor takes the settings
// from the environment.
class VtrApiClient final : public ApiClient {
  public:
    VtrApiClient(std::string apiURL, std::string apiKey);
    explicit VtrApiClient(const ClientOptions& options);

    Expected<VtrResponse> Do(const VtrRequest& request) const override;
    const std::string& GetApiKey() const override { return apiKey; }
    const std::string& GetApiURL() const override { return apiURL; }

    // The URL a request goes to: apiURL, "/", the endpoint without its leading and trailing
    // "/", "?" and the form-encoded options, parsed and written back canonically.
    Expected<std::string> buildUrl(const std::string& endpoint,
                                   const std::optional<client::Options>& options) const;

  private:
    Expected<urls::url> parsedUrl(const std::string& endpoint,
                                  const std::optional<client::Options>& options) const;
    // Sends the request again while the API answers that it did not take it (429, 503), and a
    // GET once more when its connection failed before any reply.
    Expected<HttpReply> sendWithRetries(const HttpRequest& request) const;

    std::string apiURL;
    std::string apiKey;
    std::shared_ptr<const HttpClient> httpClient;
    RetryPolicy retry;
};

}  // namespace vantro::client
