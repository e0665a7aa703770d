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

    const auto base = api::parseUrl("https://api.vantro.test:8443/v1/services/c/e/instances/i1?");
    if (!base) {
        std::abort();
    }
    auto resolved = api::resolveReference(*base, location);
    const api::urls::url url = resolved ? *resolved : *base;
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
    const api::ProxySettings settings{proxy, proxy, noProxy};
    if (const auto chosen = api::proxyFor(settings, *parts); chosen && !chosen->empty()) {
        const auto p = api::parseUrl(*chosen);
        if (!p || p->scheme() != "http") {
            std::abort();  // a chosen proxy is an http URL
        }
        if (const auto pp = api::requestUrl(*p)) {
            (void)api::basicAuthorization(*pp);
        }
    }
    return 0;
}
