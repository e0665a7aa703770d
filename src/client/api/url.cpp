// The subset of URL parsing and writing that request URLs need, following Go's net/url so that
// a URL goes out exactly as a Go client would send it.
#include "client/api/url.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

namespace vantro::client {
namespace {

enum class Mode { Path, PathSegment, Host, UserPassword, QueryComponent, Fragment };

constexpr char kUpperHex[] = "0123456789ABCDEF";

bool isAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool oneOf(unsigned char c, std::string_view set) {
    return c != 0 && set.find(static_cast<char>(c)) != std::string_view::npos;
}

// The sub-delimiters of RFC 3986.
constexpr std::string_view kSubDelims = "!$&'()*+,;=";

// Whether a reserved character ("$&+,/:;=?@") is escaped in the mode's part of a URL.
bool escapesReserved(unsigned char c, Mode mode) {
    switch (mode) {
        case Mode::Path:
            return c == '?';
        case Mode::PathSegment:
            return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword:
            return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::QueryComponent:
            return true;
        case Mode::Fragment:
        case Mode::Host:
            return false;
    }
    return true;
}

bool shouldEscape(unsigned char c, Mode mode) {
    if (isAlnum(c)) {
        return false;
    }
    if (mode == Mode::Host && (oneOf(c, kSubDelims) || oneOf(c, ":[]<>\""))) {
        return false;
    }
    if (oneOf(c, "-_.~")) {
        return false;
    }
    if (oneOf(c, "$&+,/:;=?@")) {
        return escapesReserved(c, mode);
    }
    return mode != Mode::Fragment || !oneOf(c, "!()*");
}

std::string escape(std::string_view s, Mode mode) {
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (!shouldEscape(c, mode)) {
            out += ch;
        } else if (c == ' ' && mode == Mode::QueryComponent) {
            out += '+';
        } else {
            out += '%';
            out += kUpperHex[c >> 4];
            out += kUpperHex[c & 15];
        }
    }
    return out;
}

int unhex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The decoded text, or the error text of the first bad escape.
Expected<std::string> unescape(std::string_view s, Mode mode) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size() || unhex(s[i + 1]) < 0 || unhex(s[i + 2]) < 0) {
                return fail("invalid URL escape " + quote(s.substr(i, 3)));
            }
            if (mode == Mode::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
                return fail("invalid URL escape " + quote(s.substr(i, 3)));
            }
            out += static_cast<char>(unhex(s[i + 1]) * 16 + unhex(s[i + 2]));
            i += 2;
            continue;
        }
        if (mode == Mode::Host && c < 0x80 && shouldEscape(c, mode)) {
            return fail("invalid character " + quote(s.substr(i, 1)) + " in host name");
        }
        out += static_cast<char>(c);
    }
    return out;
}

bool validEncoded(std::string_view s, Mode mode) {
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (!oneOf(c, kSubDelims) && !oneOf(c, ":@[]%") && shouldEscape(c, mode)) {
            return false;
        }
    }
    return true;
}

bool validOptionalPort(std::string_view port) {
    if (port.empty()) {
        return true;
    }
    if (port[0] != ':') {
        return false;
    }
    for (char c : port.substr(1)) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

struct Url {
    std::string scheme;
    std::string opaque;
    std::optional<std::string> user;  // userinfo, decoded, with its ":" kept
    std::string host;
    std::string path;
    std::string rawPath;
    bool forceQuery = false;
    std::string rawQuery;
    std::string fragment;
};

// A host as a URL writes it, split into the name (without brackets) and the port with its ":"
// (empty when there is none); nullopt for a "[" without its "]".
struct HostPort {
    std::string_view name;
    std::string_view port;
};

std::optional<HostPort> splitHostPort(std::string_view host) {
    if (!host.empty() && host[0] == '[') {
        const std::size_t end = host.rfind(']');
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        return HostPort{host.substr(1, end - 1), host.substr(end + 1)};
    }
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) {
        return HostPort{host, {}};
    }
    return HostPort{host.substr(0, colon), host.substr(colon)};
}

Expected<std::string> parseHost(std::string_view host) {
    const auto split = splitHostPort(host);
    if (!split) {
        return fail("missing ']' in host");
    }
    if (!validOptionalPort(split->port)) {
        return fail("invalid port " + quote(split->port) + " after host");
    }
    return unescape(host, Mode::Host);
}

// Takes the fragment off the end of `rest` into u.
Status parseFragment(Url& u, std::string_view& rest) {
    const std::size_t hash = rest.find('#');
    if (hash == std::string_view::npos) {
        return {};
    }
    auto frag = unescape(rest.substr(hash + 1), Mode::Fragment);
    if (!frag) {
        return std::unexpected(frag.error());
    }
    u.fragment = *frag;
    rest = rest.substr(0, hash);
    return {};
}

// Takes the scheme (a letter, then letters, digits, "+", "-" or ".", up to ":") off the front
// of `rest` into u, in lower case; text that does not start with one is left as it is.
Status parseScheme(Url& u, std::string_view& rest) {
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            continue;
        }
        if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
            if (i == 0) {
                return {};
            }
            continue;
        }
        if (c == ':') {
            if (i == 0) {
                return fail("missing protocol scheme");
            }
            for (char s : rest.substr(0, i)) {
                u.scheme += static_cast<char>((s >= 'A' && s <= 'Z') ? s - 'A' + 'a' : s);
            }
            rest = rest.substr(i + 1);
        }
        return {};
    }
    return {};
}

// Takes the query off the end of `rest` into u; a lone "?" at the end is kept as such.
void parseQuery(Url& u, std::string_view& rest) {
    if (!rest.empty() && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
        u.forceQuery = true;
        rest.remove_suffix(1);
    } else if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
        u.rawQuery = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
}

// Takes "//userinfo@host" off the front of `rest` into u.
Status parseAuthority(Url& u, std::string_view& rest) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (const std::size_t slash = authority.find('/'); slash != std::string_view::npos) {
        rest = authority.substr(slash);
        authority = authority.substr(0, slash);
    }
    std::string_view hostPart = authority;
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        auto user = unescape(authority.substr(0, at), Mode::UserPassword);
        if (!user) {
            // Not the escape itself: it may be a part of a password.
            return fail("invalid URL escape in userinfo");
        }
        u.user = *user;
        hostPart = authority.substr(at + 1);
    }
    auto host = parseHost(hostPart);
    if (!host) {
        return std::unexpected(host.error());
    }
    u.host = *host;
    return {};
}

Status parsePath(Url& u, std::string_view rest) {
    auto path = unescape(rest, Mode::Path);
    if (!path) {
        return std::unexpected(path.error());
    }
    u.path = *path;
    if (escape(u.path, Mode::Path) != rest) {
        u.rawPath = std::string(rest);
    }
    return {};
}

bool hasControl(std::string_view s) {
    return std::any_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Go's url.Parse, for the URLs a request meets.
Expected<Url> parse(std::string_view raw) {
    Url u;
    std::string_view rest = raw;
    if (auto s = parseFragment(u, rest); !s) {
        return std::unexpected(s.error());
    }
    if (hasControl(rest)) {
        return fail("net/url: invalid control character in URL");
    }
    if (auto s = parseScheme(u, rest); !s) {
        return std::unexpected(s.error());
    }
    parseQuery(u, rest);
    if (rest.empty() || rest[0] != '/') {
        if (!u.scheme.empty()) {
            u.opaque = std::string(rest);
            return u;
        }
        const std::size_t slash = rest.find('/');
        if (rest.substr(0, slash).find(':') != std::string_view::npos) {
            return fail("first path segment in URL cannot contain colon");
        }
    }
    if ((!u.scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
        if (auto s = parseAuthority(u, rest); !s) {
            return std::unexpected(s.error());
        }
    }
    if (auto s = parsePath(u, rest); !s) {
        return std::unexpected(s.error());
    }
    return u;
}

std::string escapedPath(const Url& u) {
    if (!u.rawPath.empty() && validEncoded(u.rawPath, Mode::Path)) {
        auto decoded = unescape(u.rawPath, Mode::Path);
        if (decoded && *decoded == u.path) {
            return u.rawPath;
        }
    }
    if (u.path == "*") {
        return "*";
    }
    return escape(u.path, Mode::Path);
}

std::string userinfoText(const std::string& user) {
    const std::size_t colon = user.find(':');
    if (colon == std::string::npos) {
        return escape(user, Mode::UserPassword);
    }
    return escape(user.substr(0, colon), Mode::UserPassword) + ":" +
           escape(user.substr(colon + 1), Mode::UserPassword);
}

std::string toString(const Url& u) {
    std::string out;
    if (!u.opaque.empty()) {
        out = u.scheme + ":" + u.opaque;
    } else {
        if (!u.scheme.empty()) {
            out += u.scheme + ":";
        }
        if (!u.scheme.empty() || !u.host.empty() || u.user) {
            if (!u.host.empty() || !u.path.empty() || u.user) {
                out += "//";
            }
            if (u.user) {
                out += userinfoText(*u.user) + "@";
            }
            out += escape(u.host, Mode::Host);
        }
        const std::string path = escapedPath(u);
        if (!path.empty() && path[0] != '/' && !u.host.empty()) {
            out += '/';
        }
        if (out.empty() && path.substr(0, path.find('/')).find(':') != std::string::npos) {
            out += "./";
        }
        out += path;
    }
    if (u.forceQuery || !u.rawQuery.empty()) {
        out += "?" + u.rawQuery;
    }
    if (!u.fragment.empty()) {
        out += '#';
        out += escape(u.fragment, Mode::Fragment);
    }
    return out;
}

// The dot segments of an absolute path resolved, as Go's resolvePath does it.
std::string removeDotSegments(std::string_view full) {
    std::string dst = "/";
    bool first = true;
    std::string_view remaining = full;
    std::string_view elem;
    for (bool found = true; found;) {
        const std::size_t slash = remaining.find('/');
        found = slash != std::string_view::npos;
        elem = remaining.substr(0, slash);
        remaining = found ? remaining.substr(slash + 1) : std::string_view();
        if (elem == ".") {
            first = false;
            continue;
        }
        if (elem == "..") {
            const std::size_t index = std::string_view(dst).substr(1).rfind('/');
            if (index == std::string_view::npos) {
                dst = "/";
                first = true;
            } else {
                dst.resize(index + 1);
            }
            continue;
        }
        if (!first) {
            dst += '/';
        }
        dst += elem;
        first = false;
    }
    if (elem == "." || elem == "..") {
        dst += '/';
    }
    if (dst.size() > 1 && dst[1] == '/') {
        dst.erase(0, 1);
    }
    return dst;
}

// Go's resolvePath: merges a reference path with its base and removes dot segments.
std::string resolvePath(std::string_view base, std::string_view ref) {
    std::string full;
    if (ref.empty()) {
        full = base;
    } else if (ref[0] != '/') {
        const std::size_t slash = base.rfind('/');
        full = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
        full += ref;
    } else {
        full = ref;
    }
    return full.empty() ? std::string() : removeDotSegments(full);
}

void setPath(Url& u, const std::string& escaped) {
    auto path = unescape(escaped, Mode::Path);
    u.path = path ? *path : escaped;
    u.rawPath = escape(u.path, Mode::Path) == escaped ? std::string() : escaped;
}

}  // namespace

std::string encodeQuery(const std::map<std::string, std::string>& query) {
    std::string out;
    for (const auto& [key, value] : query) {
        if (!out.empty()) {
            out += '&';
        }
        out += escape(key, Mode::QueryComponent);
        out += '=';
        out += escape(value, Mode::QueryComponent);
    }
    return out;
}

Expected<std::string> withId(std::string endpoint, std::string_view id) {
    if (id.empty() || id == "." || id == "..") {
        return fail("invalid ID " + quote(id) + ": it names no single entity");
    }
    endpoint += '/';
    endpoint += escape(id, Mode::PathSegment);
    return endpoint;
}

Expected<std::string> idOrEndpoint(std::string endpoint, std::string_view id,
                                   std::string_view emptyTail) {
    if (id.empty()) {
        return endpoint += emptyTail;
    }
    return withId(std::move(endpoint), id);
}

Expected<std::string> canonicalUrl(std::string_view raw) {
    auto u = parse(raw);
    if (!u) {
        return fail("parse " + quote(withoutPassword(raw)) + ": " + u.error().text());
    }
    return toString(*u);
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

namespace {

// The path (or "/") and the query with its "?". A query is kept as written, but a space or a
// byte outside ASCII (possible in a Location from the server) would break the request line:
// those are escaped.
std::string targetOf(const Url& u) {
    std::string target = u.opaque.empty() ? escapedPath(u) : u.opaque;
    if (target.empty()) {
        target = "/";
    }
    if (!u.forceQuery && u.rawQuery.empty()) {
        return target;
    }
    target += '?';
    for (char ch : u.rawQuery) {
        const auto c = static_cast<unsigned char>(ch);
        if (c <= 0x20 || c >= 0x7f) {
            target += '%';
            target += kUpperHex[c >> 4];
            target += kUpperHex[c & 15];
        } else {
            target += ch;
        }
    }
    return target;
}

}  // namespace

Expected<RequestUrl> requestUrl(std::string_view url) {
    auto u = parse(url);
    if (!u) {
        return std::unexpected(u.error());
    }
    if (u->scheme != "http" && u->scheme != "https") {
        return fail("unsupported protocol scheme " + quote(u->scheme));
    }
    const auto split = splitHostPort(u->host);
    if (u->host.empty() || !split || split->name.empty()) {
        return fail("no Host in request URL");
    }
    RequestUrl r;
    r.scheme = u->scheme;
    r.authority = u->host;
    r.host = std::string(split->name);
    const std::string_view port = split->port.substr(split->port.empty() ? 0 : 1);  // the ":"
    r.port = !port.empty() ? std::string(port) : (r.scheme == "https" ? "443" : "80");
    r.target = targetOf(*u);
    if (u->user) {
        r.userinfo = *u->user;
        r.hasUserinfo = true;
    }
    return r;
}

Expected<std::string> resolveReference(std::string_view base, std::string_view ref) {
    auto b = parse(base);
    if (!b) {
        return std::unexpected(b.error());
    }
    auto r = parse(ref);
    if (!r) {
        return fail("failed to parse Location header " + quote(ref) + ": " + r.error().text());
    }
    Url url = *r;
    if (url.scheme.empty()) {
        url.scheme = b->scheme;
    }
    if (!r->scheme.empty() || !r->host.empty() || r->user) {
        setPath(url, resolvePath(escapedPath(*r), ""));
        return toString(url);
    }
    if (!r->opaque.empty()) {
        url.user.reset();
        url.host.clear();
        url.path.clear();
        return toString(url);
    }
    if (r->path.empty() && !r->forceQuery && r->rawQuery.empty()) {
        url.rawQuery = b->rawQuery;
        if (r->fragment.empty()) {
            url.fragment = b->fragment;
        }
    }
    url.host = b->host;
    url.user = b->user;
    setPath(url, resolvePath(escapedPath(*b), escapedPath(*r)));
    return toString(url);
}

}  // namespace vantro::client
