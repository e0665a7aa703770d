// What the transport is configured with: proxies, trusted certificates, how long each wait may
// last and how throttled requests are tried again. Read from the environment once, when the
// process builds its client; tests hand in their own.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vantro::client {

using Milliseconds = std::chrono::milliseconds;

// The proxy variables as Go reads them, each upper case first, then lower case. In a CGI
// environment (REQUEST_METHOD set) HTTP_PROXY may come from a request's "Proxy:" header, so it
// is not read there.
struct ProxySettings {
    std::string http;
    std::string https;
    std::string noProxy;

    static ProxySettings fromEnvironment();
};

// Where trusted certificates are looked for besides the system store: SSL_CERT_FILE, and
// SSL_CERT_DIR's colon-separated list.
struct TrustSettings {
    std::string certFile;
    std::string certDirs;

    static TrustSettings fromEnvironment();
};

// Each wait of a request, bounded. `connect` holds for resolving the host and for each of its
// addresses; `idle` is the longest time without a byte moving while a request is written or
// its reply read.
struct Deadlines {
    Milliseconds connect{30'000};
    Milliseconds handshake{10'000};
    Milliseconds idle{60'000};
};

// A reply of 429 or 503 (the API did not take the request) is tried again after its
// Retry-After, at most `longest`, or else after `first`, twice that, and so on, each with a
// little jitter, `attempts` times in all.
struct RetryPolicy {
    int attempts = 5;
    Milliseconds first{1'000};
    Milliseconds longest{60'000};
    // The wait between attempts; empty: the calling thread sleeps.
    std::function<void(Milliseconds)> sleep;

    void wait(Milliseconds delay) const;
};

struct TransportSettings {
    ProxySettings proxy;
    TrustSettings trust;
    Deadlines deadlines;
    RetryPolicy retry;

    static TransportSettings fromEnvironment();
};

// A duration as error texts give it: "30s", or "250ms" when it is not whole seconds.
std::string durationText(Milliseconds d);

}  // namespace vantro::client
