// The transport: one VtrRequest becomes one HTTPS exchange with the API, authenticated with the
// API key, and its reply envelope is decoded into a VtrResponse.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/api/response.hpp"
#include "common/error.hpp"

namespace vantro::client {

using Options = std::map<std::string, std::string>;

struct VtrRequest {
    std::string Method;
    std::string Endpoint;
    std::optional<std::string> Body;  // absent: no body; present and empty: a zero-length body
    std::optional<client::Options> Options;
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

}  // namespace vantro::client
