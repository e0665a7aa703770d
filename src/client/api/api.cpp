// VtrApiClient: building the URL, sending one request (again while the API is throttling) and
// decoding its envelope.
#include "client/api/api.hpp"

#include <time.h>

#include <algorithm>
#include <random>

#include "common/flow.hpp"
#include "common/log.hpp"

namespace vantro::client {

VtrApiClient::VtrApiClient(std::string apiURL, std::string apiKey)
    : VtrApiClient(ClientOptions{.apiURL = std::move(apiURL),
                                 .apiKey = std::move(apiKey),
                                 .poll = PollPolicy{},
                                 .http = nullptr,
                                 .transport = TransportSettings::fromEnvironment()}) {}

VtrApiClient::VtrApiClient(const ClientOptions& options)
    : apiURL(options.apiURL),
      apiKey(options.apiKey),
      httpClient(options.http ? options.http : NewHttpClient(options.transport)),
      retry(options.transport.retry) {}

Expected<urls::url> VtrApiClient::parsedUrl(const std::string& endpoint,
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
    return parseUrl(joined);
}

Expected<std::string> VtrApiClient::buildUrl(const std::string& endpoint,
                                             const std::optional<client::Options>& options) const {
    return parsedUrl(endpoint, options) |
           transform([](const urls::url& u) { return std::string(u.buffer()); });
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
HttpRequest httpRequest(const VtrRequest& request, urls::url url, const std::string& apiKey) {
    HttpRequest http;
    http.method = request.Method;
    http.url = std::move(url);
    http.body = request.Body;
    http.headers.push_back(HttpHeader{"VT-Api-Key", apiKey, true});
    http.headers.push_back(HttpHeader{"Content-Type", "application/json", false});
    return http;
}

// Both mean that the API did not take the request, whatever its method.
bool throttled(int statusCode) {
    return statusCode == 429 || statusCode == 503;
}

// Retry-After as seconds or as an HTTP date; nullopt when it is neither.
std::optional<Milliseconds> retryAfter(const std::optional<std::string>& value) {
    if (!value || value->empty()) {
        return std::nullopt;
    }
    if (std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // Anything longer than a day is as good as the cap.
        return Milliseconds(value->size() > 5 ? 86'400'000 : std::stoll(*value) * 1000);
    }
    tm when{};
    const char* end = strptime(value->c_str(), "%a, %d %b %Y %H:%M:%S GMT", &when);
    if (end == nullptr || *end != '\0') {
        return std::nullopt;
    }
    const auto seconds = static_cast<long long>(timegm(&when)) - time(nullptr);
    return Milliseconds(std::max(seconds, 0LL) * 1000);
}

// The wait before attempt `attempt` + 1: the reply's own word, or first, 2 x first, 4 x first,
// ... with up to a quarter more at random, so that clients throttled together spread out.
Milliseconds delayAfter(const RetryPolicy& policy, const HttpReply& reply, int attempt) {
    if (const auto asked = retryAfter(reply.retryAfter)) {
        return std::min(*asked, policy.longest);
    }
    thread_local std::minstd_rand random{std::random_device{}()};
    const auto base = policy.first * (std::int64_t{1} << std::min(attempt - 1, 20));
    const auto jitter = std::uniform_int_distribution<std::int64_t>(0, base.count() / 4)(random);
    return std::min(base + Milliseconds(jitter), policy.longest);
}

std::string shownUrl(const HttpRequest& request) {
    return withoutPassword(request.url.buffer());
}

}  // namespace

Expected<HttpReply> VtrApiClient::sendWithRetries(const HttpRequest& request) const {
    const std::string method = request.method.empty() ? "GET" : request.method;
    bool reconnected = false;
    for (int attempt = 1;; ++attempt) {
        auto reply = httpClient->Send(request);
        if (!reply) {
            if (method != "GET" || reconnected || reply.error().as<NoReply>() == nullptr) {
                // The kind only told whether to send again: callers see the plain failure.
                return fail(reply.error().text());
            }
            reconnected = true;
            log::Debug("Retrying " + method + " " + shownUrl(request) +
                       " once: " + reply.error().text());
            continue;
        }
        if (!throttled(reply->statusCode) || attempt >= retry.attempts) {
            return reply;
        }
        const Milliseconds delay = delayAfter(retry, *reply, attempt);
        log::Debug("Retrying " + method + " " + shownUrl(request) + " in " + durationText(delay) +
                   ": the API answered " + reply->status + " (attempt " +
                   std::to_string(attempt + 1) + " of " + std::to_string(retry.attempts) + ")");
        retry.wait(delay);
    }
}

Expected<VtrResponse> VtrApiClient::Do(const VtrRequest& request) const {
    return parsedUrl(request.Endpoint, request.Options) | andThen([&](urls::url url) {
               return sendWithRetries(httpRequest(request, std::move(url), apiKey));
           }) |
           andThen(
               [&](HttpReply&& reply) { return NewVtrResponse(std::move(reply), request.Reader); });
}

}  // namespace vantro::client
