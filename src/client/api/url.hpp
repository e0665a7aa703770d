// URL text as the transport needs it: the form-encoded query, and a URL parsed and written back
// in canonical form (the rules of Go's net/url, which the API's own clients follow).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/quote.hpp"

namespace vantro::client {

// application/x-www-form-urlencoded: key=value pairs in ascending key order joined by "&";
// letters, digits and "-_.~" kept, a space as "+", every other byte as %XX.
std::string encodeQuery(const std::map<std::string, std::string>& query);

// endpoint, "/" and the ID as one path segment, written as Go's url.PathEscape writes it: every
// byte but letters, digits, "-_.~" and "$&+:=@" as %XX, so that "/", "?", "#" and "%" stay
// inside the segment. An empty ID, "." and ".." would name another path once the URL is
// resolved, and are refused.
Expected<std::string> withId(std::string endpoint, std::string_view id);

// withId, except that an empty ID names the endpoint itself with `emptyTail` after it (the
// transport drops a trailing "/").
Expected<std::string> idOrEndpoint(std::string endpoint, std::string_view id,
                                   std::string_view emptyTail);

// Parses `raw` as a URL and writes it back canonically: characters that a path may not hold
// are percent-encoded, valid escapes kept, and a "?" followed by nothing stays. A bad
// percent-escape, a bad port or a control character is an error.
Expected<std::string> canonicalUrl(std::string_view raw);

// What a request needs of an absolute URL, in Go's net/http terms.
struct RequestUrl {
    std::string scheme;     // lower case
    std::string authority;  // host and optional port as written: the Host header
    std::string host;       // without brackets or port: what is dialled and verified
    std::string port;       // the given port, or the scheme's default
    std::string target;     // escaped path (or "/") and the query with its "?"
    std::string userinfo;   // decoded, "user" or "user:password"; empty when absent
    bool hasUserinfo = false;
};

// The parts of an absolute http or https URL; anything else is an error.
Expected<RequestUrl> requestUrl(std::string_view url);

// `ref` (a Location value) resolved against `base` as Go's URL.ResolveReference does it,
// written back canonically.
Expected<std::string> resolveReference(std::string_view base, std::string_view ref);

// The URL as error texts show it: a password written into it appears as "***", as Go's HTTP
// client shows it, so that it never reaches an error text.
std::string withoutPassword(std::string_view url);

}  // namespace vantro::client
