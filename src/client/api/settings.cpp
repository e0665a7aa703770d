// The transport's settings as the environment gives them.
#include "client/api/settings.hpp"

#include <cstdlib>
#include <thread>

namespace vantro::client {
namespace {

// An unset variable and one set to nothing both come back as "", so callers cannot tell them
// apart.
std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? v : "";
}

// An empty upper-case variable does not switch the setting off: the lower-case one is still
// consulted.
std::string envFirst(const char* upper, const char* lower) {
    std::string v = envValue(upper);
    return v.empty() ? envValue(lower) : v;
}

}  // namespace

ProxySettings ProxySettings::fromEnvironment() {
    const bool cgi = !envValue("REQUEST_METHOD").empty();
    // Under CGI the lower-case http_proxy is skipped as well; the other two variables are still
    // read.
    return ProxySettings{cgi ? std::string() : envFirst("HTTP_PROXY", "http_proxy"),
                         envFirst("HTTPS_PROXY", "https_proxy"), envFirst("NO_PROXY", "no_proxy")};
}

TrustSettings TrustSettings::fromEnvironment() {
    return TrustSettings{envValue("SSL_CERT_FILE"), envValue("SSL_CERT_DIR")};
}

TransportSettings TransportSettings::fromEnvironment() {
    return TransportSettings{ProxySettings::fromEnvironment(), TrustSettings::fromEnvironment(),
                             Deadlines{}, RetryPolicy{}};
}

void RetryPolicy::wait(Milliseconds delay) const {
    // Calling an empty std::function would throw std::bad_function_call, hence the test.
    if (sleep) {
        sleep(delay);
    } else {
        std::this_thread::sleep_for(delay);
    }
}

std::string durationText(Milliseconds d) {
    const auto ms = d.count();
    // 1500 gives "1500ms", 2000 gives "2s" and zero gives "0s".
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

}  // namespace vantro::client
