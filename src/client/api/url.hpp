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

// Parses `raw` as a URL and writes it back canonically: characters that a path may not hold
// are percent-encoded, valid escapes kept, and a "?" followed by nothing stays. A bad
// percent-escape, a bad port or a control character is an error.
Expected<std::string> canonicalUrl(std::string_view raw);

// The URL as error texts show it: a password written into it appears as "***", as Go's HTTP
// client shows it, so that it never reaches an error text.
std::string withoutPassword(std::string_view url);

}  // namespace vantro::client
