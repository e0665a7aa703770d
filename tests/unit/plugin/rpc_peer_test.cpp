// The owner of a loopback peer's socket, as the kernel tells it: our own user, another user (a
// child that drops to nobody), and a peer that has gone.
#include "plugin/rpc_peer.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "plugin/rpc_server.hpp"

namespace vantro::plugin {
namespace {

// mapped: from an IPv6 socket, to 127.0.0.1 as the IPv4-mapped ::ffff:127.0.0.1.
int connectTo(int port, bool mapped = false) {
    if (mapped) {
        int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        a.sin6_addr.s6_addr[10] = 0xff;
        a.sin6_addr.s6_addr[11] = 0xff;
        const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
        std::memcpy(&a.sin6_addr.s6_addr[12], &loopback, sizeof loopback);
        return fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
}

bool haveIpv6() {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    return true;
}

TEST(PeerLookup, TellsWhoseTheOtherEndIs) {
    auto l = listenLoopback();
    ASSERT_TRUE(l);
    const uid_t nobody = 65534;
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        uid_t as;  // the peer's user
        bool resetFirst;
        PeerOwner::Kind want;
        bool mapped = false;  // an IPv6 socket to ::ffff:127.0.0.1
    };
    const Case cases[] = {
        {"our own user", ::geteuid(), false, PeerOwner::Kind::Known},
        {"another user", nobody, false, PeerOwner::Kind::Known},
        {"a peer that reset", ::geteuid(), true, PeerOwner::Kind::Gone},
        {"our own user, IPv4-mapped", ::geteuid(), false, PeerOwner::Kind::Known, true},
        {"another user, IPv4-mapped", nobody, false, PeerOwner::Kind::Known, true},
    };
    PeerLookup lookup;
    for (const Case& tc : cases) {
        if ((tc.as != ::geteuid() && !root) || (tc.mapped && !haveIpv6())) {
            continue;  // only root can act as another user; mapped peers need IPv6 sockets
        }
        int ready[2], done[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(done), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (tc.as != ::geteuid() && (::setgid(tc.as) != 0 || ::setuid(tc.as) != 0)) {
                ::_exit(2);
            }
            int fd = connectTo(l->second, tc.mapped);
            if (tc.resetFirst) {
                linger lg{1, 0};  // close with a reset: the socket is gone at once
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                ::close(fd);
            }
            char c = fd >= 0 ? 'y' : 'n';
            ::write(ready[1], &c, 1);
            ::read(done[0], &c, 1);  // keeps the socket until the parent has looked
            ::_exit(0);
        }
        char c = 0;
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'y') << tc.name;
        int fd = ::accept(l->first, nullptr, nullptr);
        ASSERT_GE(fd, 0);
        const PeerOwner owner = lookup.owner(fd);
        EXPECT_EQ(owner.kind, tc.want) << tc.name << ": " << owner.why;
        if (tc.want == PeerOwner::Kind::Known) {
            EXPECT_EQ(owner.uid, tc.as) << tc.name;
            EXPECT_EQ(mayCall(owner.uid, ::geteuid()), tc.as == ::geteuid() || tc.as == 0);
        }
        ::write(done[1], "x", 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tc.name;
        ::close(fd);
        for (int p : {ready[0], ready[1], done[0], done[1]}) {
            ::close(p);
        }
    }
    ::close(l->first);
}

}  // namespace
}  // namespace vantro::plugin
