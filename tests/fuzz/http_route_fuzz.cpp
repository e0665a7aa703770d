// Where a request goes, from arbitrary text: a Location resolved against a request URL, the
// parts of the result, and NO_PROXY lists and proxy settings matched against it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/api/http_wire.hpp"
#include "client/api/url.hpp"

namespace api = vantro::client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // Fields separated by newlines: a Location, a NO_PROXY list, a proxy setting.
    const std::size_t first = input.find('\n');
    const std::string_view location = input.substr(0, first);
    const std::string_view rest =
        first == std::string_view::npos ? std::string_view() : input.substr(first + 1);
    const std::size_t second = rest.find('\n');
    const std::string noProxy(rest.substr(0, second));
    const std::string proxy(second == std::string_view::npos ? "" : rest.substr(second + 1));

    const auto resolved = api::resolveReference(
        "https://api.vantro.test:8443/v1/services/c/e/instances/i1?", location);
    const std::string url = resolved ? *resolved : "https://api.vantro.test/v1/x?";
    const auto parts = api::requestUrl(url);
    if (!parts) {
        return 0;
    }
    if (parts->target.find_first_of("\r\n ") != std::string::npos ||
        parts->authority.find_first_of("\r\n") != std::string::npos || parts->host.empty() ||
        parts->port.empty()) {
        std::abort();  // would break the request line or the Host header
    }
    (void)api::bypassesProxy(noProxy, parts->host, parts->port);
    const api::ProxyEnv env{proxy, proxy, noProxy};
    if (const auto chosen = api::proxyFor(env, *parts); chosen && !chosen->empty()) {
        if (const auto p = api::requestUrl(*chosen)) {
            (void)api::basicAuthorization(*p);
        }
    }
    return 0;
}
