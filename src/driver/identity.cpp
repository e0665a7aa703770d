// The identity getters and the store-path join.
#include "driver/identity.hpp"

#include <vector>

namespace vantro::driver {
namespace {

// Both branches name a member of the record, so the reference lives as long as the record does and
// no temporary is involved.
const std::string& address(const Driver& d) {
    return d.UsePrivateIp ? d.PrivateIp : d.PublicIp;
}

// Lexical cleaning of a '/'-separated path, as a Go program's filepath.Clean does it.
std::string cleanPath(std::string_view path) {
    if (path.empty()) {
        return ".";
    }
    // Remembered apart from the parts, because the leading slash yields an empty part that the
    // loop skips.
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) {
            j = path.size();
        }
        std::string_view part = path.substr(i, j - i);
        i = j + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        // A ".." removes the part before it, unless that is itself a kept "..". With nothing to
        // remove it is dropped at the root and kept in a relative path: "/a/../../b" gives "/b",
        // while "a/../../b" gives "../b".
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) {
            out.push_back('/');
        }
        out.append(parts[k]);
    }
    return out.empty() ? "." : out;
}

}  // namespace

// Empty elements add no separator, and if all are empty the result is "" rather than the "." that
// cleaning would give.
std::string joinPath(std::initializer_list<std::string_view> elements) {
    std::string joined;
    for (std::string_view e : elements) {
        if (e.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined.push_back('/');
        }
        joined.append(e);
    }
    return joined.empty() ? joined : cleanPath(joined);
}

std::string DriverName(const Driver&) {
    return std::string(kDriverName);
}

// An address not yet set comes back as an empty string, not as an error.
Expected<std::string> GetSSHHostname(const Driver& d) {
    return address(d);
}

Expected<std::string> GetIP(const Driver& d) {
    return address(d);
}

Expected<std::string> GetIPv6(const Driver&) {
    return fail("the vantro cloud gives machines no IPv6 address");
}

// Writes the default into the record, which is why the record is not const; the port and key path
// getters do the same.
std::string GetSSHUsername(Driver& d) {
    if (d.SSHUser.empty()) {
        d.SSHUser = kDefaultSshUser;
    }
    return d.SSHUser;
}

Expected<std::int64_t> GetSSHPort(Driver& d) {
    if (d.SSHPort == 0) {
        d.SSHPort = kDefaultSshPort;
    }
    return d.SSHPort;
}

// Once filled in, the path is kept, so a later change of store path or machine name does not move
// it.
std::string GetSSHKeyPath(Driver& d) {
    if (d.SSHKeyPath.empty()) {
        d.SSHKeyPath = ResolveStorePath(d, "id_rsa");
    }
    return d.SSHKeyPath;
}

std::string GetMachineName(const Driver& d) {
    return d.MachineName;
}

// With store path "/s/", machine "m1" and file "id_rsa" this gives "/s/machines/m1/id_rsa".
std::string ResolveStorePath(const Driver& d, std::string_view file) {
    return joinPath({d.StorePath, "machines", d.MachineName, file});
}

}  // namespace vantro::driver
