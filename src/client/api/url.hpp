// URLs as the transport needs them, on Boost.URL: the form-encoded query, an ID as one path
// segment, a URL parsed once and carried down to the request, a Location resolved against it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>
#include <boost/url/url_view.hpp>

#include "common/error.hpp"
#include "common/quote.hpp"

namespace vantro::client {

namespace urls = boost::urls;

// application/x-www-form-urlencoded: key=value pairs in ascending key order joined by "&";
// letters, digits and "-_.~" kept, a space as "+", every other byte as %XX.
std::string encodeQuery(const std::map<std::string, std::string>& query);

// endpoint, "/" and the ID as one path segment: every byte but letters, digits, "-_.~" and
// "$&+:=@" as %XX, so that "/", "?", "#" and "%" stay inside the segment. An empty ID, "." and
// ".." would name another path once the URL is resolved, and are refused.
Expected<std::string> withId(std::string endpoint, std::string_view id);

// withId, except that an empty ID names the endpoint itself with `emptyTail` after it (the
// transport drops a trailing "/").
Expected<std::string> idOrEndpoint(std::string endpoint, std::string_view id,
                                   std::string_view emptyTail);

// `raw` parsed as a URL (or a reference), with the characters that a URL may not hold
// percent-encoded first; valid escapes are kept as written, a "?" followed by nothing stays,
// and the scheme is lower case. A bad percent-escape, a bad port or a control character is an
// error whose text shows the URL without its password.
Expected<urls::url> parseUrl(std::string_view raw);
Expected<std::string> canonicalUrl(std::string_view raw);

// What a request needs of an absolute URL.
struct RequestUrl {
    std::string scheme;     // lower case
    std::string authority;  // host and optional port as written: the Host header
    std::string host;       // without brackets or port: what is dialled and verified
    std::string port;       // the given port, or the scheme's default
    std::string target;     // escaped path (or "/") and the query with its "?"
    std::string userinfo;   // decoded, "user" or "user:password"; empty when absent
    bool hasUserinfo = false;
};

// The parts of an absolute http or https URL with a host; anything else is an error.
Expected<RequestUrl> requestUrl(urls::url_view url);

// `location` (a Location value) resolved against `base`.
Expected<urls::url> resolveReference(urls::url_view base, std::string_view location);

// The URL as error texts show it: a password written into it appears as "***", so that it
// never reaches an error text.
std::string withoutPassword(std::string_view url);

}  // namespace vantro::client
