// The peer's owner through NETLINK_SOCK_DIAG: an exact lookup of the peer's socket by its
// 4-tuple (its local address is our peer address, and the other way round).
#include "plugin/rpc_peer.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace vantro::plugin {
namespace {

struct Answer {
    int err = 0;  // an errno from the kernel or from the netlink socket; 0 when found
    uid_t uid = 0;
    unsigned state = 0;
    unsigned family = AF_INET;  // of the socket found: an IPv6 one may hold an IPv4 connection
    inet_diag_sockid id{};
};

// Asks for the socket whose own end is `local` and whose peer is `remote`; 0 or an errno.
int sendQuestion(int nl, unsigned seq, const sockaddr_in& local, const sockaddr_in& remote) {
    struct {
        nlmsghdr nlh;
        inet_diag_req_v2 req;
    } msg{};
    msg.nlh.nlmsg_len = sizeof msg;
    msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    msg.nlh.nlmsg_flags = NLM_F_REQUEST;
    msg.nlh.nlmsg_seq = seq;
    msg.req.sdiag_family = AF_INET;
    msg.req.sdiag_protocol = IPPROTO_TCP;
    msg.req.idiag_states = ~0u;
    msg.req.id.idiag_sport = local.sin_port;
    msg.req.id.idiag_dport = remote.sin_port;
    msg.req.id.idiag_src[0] = local.sin_addr.s_addr;
    msg.req.id.idiag_dst[0] = remote.sin_addr.s_addr;
    msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const auto* to = reinterpret_cast<const sockaddr*>(&kernel);
    return ::sendto(nl, &msg, sizeof msg, 0, to, sizeof kernel) < 0 ? errno : 0;
}

// The answer to question seq in one message, or nothing when the message is about another.
std::optional<Answer> answerIn(const nlmsghdr* h, unsigned seq) {
    if (h->nlmsg_seq != seq) {
        return std::nullopt;  // a late answer to an earlier question
    }
    if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) {
            return Answer{EPROTO};
        }
        int e = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        return Answer{e == 0 ? ENOENT : e};
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        return Answer{EPROTO};
    }
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    return Answer{0, m->idiag_uid, m->idiag_state, m->idiag_family, m->id};
}

// Whether the socket found is connected to `to`. An IPv6 socket that reached an IPv4 address
// names it IPv4-mapped (::ffff:a.b.c.d), its four words in network order.
bool connectedTo(const Answer& peer, const sockaddr_in& to) {
    if (peer.id.idiag_dport != to.sin_port) {
        return false;
    }
    if (peer.family == AF_INET6) {
        return peer.id.idiag_dst[0] == 0 && peer.id.idiag_dst[1] == 0 &&
               peer.id.idiag_dst[2] == htonl(0xffff) && peer.id.idiag_dst[3] == to.sin_addr.s_addr;
    }
    return peer.id.idiag_dst[0] == to.sin_addr.s_addr;
}

Answer ask(int nl, unsigned seq, const sockaddr_in& local, const sockaddr_in& remote) {
    if (int err = sendQuestion(nl, seq, local, remote); err != 0) {
        return {err};
    }
    alignas(nlmsghdr) char buf[8192];
    for (;;) {
        ssize_t n = ::recv(nl, buf, sizeof buf, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {errno};
        }
        auto len = static_cast<unsigned>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (auto answer = answerIn(h, seq)) {
                return *answer;
            }
        }
    }
}

// A socket state whose owner the kernel still knows (time-wait and request sockets report 0).
bool ownedState(unsigned state) {
    constexpr unsigned kNewSynRecv = 12;  // the kernel's request-socket state, not in libc
    return state != TCP_TIME_WAIT && state != kNewSynRecv && state != TCP_LISTEN &&
           state != TCP_CLOSE;
}

}  // namespace

PeerLookup::~PeerLookup() {
    if (netlink >= 0) {
        ::close(netlink);
    }
}

bool PeerLookup::openNetlink() {
    netlink = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (netlink < 0) {
        return false;
    }
    // The kernel answers at once; the bound keeps a broken answer from stopping accepts.
    timeval tv{1, 0};
    ::setsockopt(netlink, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return true;
}

PeerOwner PeerLookup::owner(int fd) {
    sockaddr_in local{}, remote{};
    socklen_t ll = sizeof local, rl = sizeof remote;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &rl) != 0) {
        return {PeerOwner::Kind::Gone, 0, std::strerror(errno)};
    }
    if (local.sin_family != AF_INET || remote.sin_family != AF_INET) {
        return {PeerOwner::Kind::Unknown, 0, "not an IPv4 connection"};
    }
    if (netlink < 0 && !openNetlink()) {
        return {PeerOwner::Kind::Unknown, 0,
                std::string("netlink socket: ") + std::strerror(errno)};
    }
    Answer peer = ask(netlink, ++seq, remote, local);
    if (peer.err == 0) {
        // The socket found must be the one connected to us, not a listener on the peer's port.
        if (!connectedTo(peer, local) || !ownedState(peer.state)) {
            return {PeerOwner::Kind::Gone, 0, "the peer's socket is closed"};
        }
        return {PeerOwner::Kind::Known, peer.uid, {}};
    }
    if (peer.err == ENOENT) {
        // Not found: either the peer has gone, or nothing here answers such questions. Our own
        // end of the connection tells which (unless a reset took both ends away meanwhile).
        sockaddr_in still{};
        socklen_t sl = sizeof still;
        if (ask(netlink, ++seq, local, remote).err == 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&still), &sl) != 0) {
            return {PeerOwner::Kind::Gone, 0, "the peer's socket is closed"};
        }
    }
    return {PeerOwner::Kind::Unknown, 0, std::string("sock_diag: ") + std::strerror(peer.err)};
}

}  // namespace vantro::plugin
