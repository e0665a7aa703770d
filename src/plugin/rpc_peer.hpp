// Who owns the other end of a loopback TCP connection, as the kernel's socket diagnostics tell
// it: the endpoint serves only the user it runs as, and root.
#pragma once

#include <sys/types.h>

#include <string>

namespace vantro::plugin {

struct PeerOwner {
    enum class Kind {
        Known,    // uid is the owner of the peer's socket
        Gone,     // the kernel answers, but the peer's socket is no longer connected to us
        Unknown,  // the kernel cannot tell (no socket diagnostics here); why says what failed
    };
    Kind kind = Kind::Unknown;
    uid_t uid = 0;
    std::string why;
};

// One netlink socket, opened at the first lookup and kept; not for concurrent use.
class PeerLookup {
  public:
    PeerLookup() = default;
    PeerLookup(const PeerLookup&) = delete;
    PeerLookup& operator=(const PeerLookup&) = delete;
    ~PeerLookup();

    // The owner of the socket at the other end of the connected IPv4 TCP socket fd.
    PeerOwner owner(int fd);

  private:
    bool openNetlink();

    int netlink = -1;
    unsigned seq = 0;
};

// Whether a peer owned by uid may call a driver running as self.
inline bool mayCall(uid_t uid, uid_t self) {
    return uid == self || uid == 0;
}

}  // namespace vantro::plugin
