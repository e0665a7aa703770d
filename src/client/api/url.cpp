// URL work on Boost.URL. What stays here is what must go out exactly as the API's own clients
// send it (the characters that an ID segment and a query keep), and the error texts, which show
// no password.
#include "client/api/url.hpp"

#include <algorithm>

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/pchars.hpp>
#include <boost/url/rfc/reserved_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace vantro::client {
namespace {

// Kept as they are in an ID segment, as Go's url.PathEscape keeps them.
constexpr auto kSegmentChars = urls::unreserved_chars + urls::grammar::lut_chars("$&+:=@");
// What a URL may hold as it is: everything but these is percent-encoded before parsing.
constexpr auto kUrlChars = urls::unreserved_chars + urls::grammar::lut_chars(":/?#[]@!$&'()*+,;=%");

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Why `raw` is not a URL, in the words of Go's URL parser where it has them. A bad escape in
// the user or password is not quoted: it may be a part of the password.
std::string whyNotUrl(std::string_view raw, const urls::error_code& ec) {
    const std::size_t scheme = raw.find("://");
    const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t end = std::min(raw.find_first_of("/?#", start), raw.size());
    const std::size_t at = raw.substr(start, end - start).rfind('@');
    const std::size_t userEnd = at == std::string_view::npos ? start : start + at;
    for (std::size_t i = raw.find('%'); i != std::string_view::npos; i = raw.find('%', i + 1)) {
        if (i + 2 < raw.size() && isHex(raw[i + 1]) && isHex(raw[i + 2])) {
            continue;
        }
        if (scheme != std::string_view::npos && i >= start && i < userEnd) {
            return "invalid URL escape in userinfo";
        }
        return "invalid URL escape " + quote(raw.substr(i, 3));
    }
    if (scheme == std::string_view::npos &&
        raw.substr(0, raw.find('/')).find(':') != std::string_view::npos) {
        return "first path segment in URL cannot contain colon";
    }
    return "invalid URL (" + ec.message() + ")";
}

Expected<urls::url> parseEncoded(std::string_view raw) {
    if (std::any_of(raw.begin(), raw.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
        return fail("net/url: invalid control character in URL");
    }
    const std::string encoded = urls::encode(raw, kUrlChars);
    auto parsed = urls::parse_uri_reference(encoded);
    if (!parsed) {
        return fail(whyNotUrl(raw, parsed.error()));
    }
    // Boost.URL takes "host:x/..." as an empty port followed by a relative path.
    if (parsed->has_authority() && !parsed->encoded_path().empty() &&
        parsed->encoded_path().front() != '/') {
        return fail("invalid port after host");
    }
    urls::url u(*parsed);
    u.normalize_scheme();
    return u;
}

}  // namespace

std::string encodeQuery(const std::map<std::string, std::string>& query) {
    urls::encoding_opts form;
    form.space_as_plus = true;
    std::string out;
    for (const auto& [key, value] : query) {
        if (!out.empty()) {
            out += '&';
        }
        out += urls::encode(key, urls::unreserved_chars, form);
        out += '=';
        out += urls::encode(value, urls::unreserved_chars, form);
    }
    return out;
}

Expected<std::string> withId(std::string endpoint, std::string_view id) {
    if (id.empty() || id == "." || id == "..") {
        return fail("invalid ID " + quote(id) + ": it names no single entity");
    }
    endpoint += '/';
    endpoint += urls::encode(id, kSegmentChars);
    return endpoint;
}

Expected<std::string> idOrEndpoint(std::string endpoint, std::string_view id,
                                   std::string_view emptyTail) {
    if (id.empty()) {
        return endpoint += emptyTail;
    }
    return withId(std::move(endpoint), id);
}

Expected<urls::url> parseUrl(std::string_view raw) {
    auto u = parseEncoded(raw);
    if (!u) {
        return fail("parse " + quote(withoutPassword(raw)) + ": " + u.error().text());
    }
    return u;
}

Expected<std::string> canonicalUrl(std::string_view raw) {
    auto u = parseUrl(raw);
    if (!u) {
        return std::unexpected(u.error());
    }
    return std::string(u->buffer());
}

Expected<RequestUrl> requestUrl(urls::url_view u) {
    const std::string scheme(u.scheme());
    if (scheme != "http" && scheme != "https") {
        return fail("unsupported protocol scheme " + quote(scheme));
    }
    if (!u.has_authority() || u.encoded_host().empty()) {
        return fail("no Host in request URL");
    }
    RequestUrl r;
    r.scheme = scheme;
    r.authority = u.encoded_host_and_port();
    r.host = u.host_address();
    r.port = u.has_port() && !u.port().empty() ? std::string(u.port())
                                               : (scheme == "https" ? "443" : "80");
    r.target = u.encoded_target();
    if (r.target.empty() || r.target.front() != '/') {
        r.target = "/" + r.target;  // (insert trips a false -Wrestrict of GCC 12 at -O3)
    }
    if (u.has_userinfo()) {
        r.hasUserinfo = true;
        r.userinfo = u.user();
        if (u.has_password()) {
            r.userinfo += ':';
            r.userinfo += u.password();
        }
    }
    return r;
}

Expected<urls::url> resolveReference(urls::url_view base, std::string_view location) {
    auto ref = parseEncoded(location);
    if (!ref) {
        return fail("failed to parse Location header " + quote(location) + ": " +
                    ref.error().text());
    }
    urls::url out;
    if (auto resolved = urls::resolve(base, *ref, out); !resolved) {
        return fail("failed to resolve Location header " + quote(location) + ": " +
                    resolved.error().message());
    }
    // Boost.URL keeps the ".." segments that climb above the root; they name the root.
    std::string path(out.encoded_path());
    while (path.starts_with("/../") || path == "/..") {
        path.erase(1, path.size() > 3 ? 3 : 2);
    }
    if (path != out.encoded_path()) {
        out.set_encoded_path(path);
    }
    return out;
}

std::string withoutPassword(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return std::string(url);
    }
    const std::size_t start = scheme + 3;
    const std::string_view authority = url.substr(start, url.find_first_of("/?#", start) - start);
    const std::size_t at = authority.rfind('@');
    const std::size_t colon = authority.substr(0, at).find(':');
    if (at == std::string_view::npos || colon == std::string_view::npos) {
        return std::string(url);
    }
    return std::string(url.substr(0, start + colon + 1)) + "***" +
           std::string(url.substr(start + at));
}

}  // namespace vantro::client
