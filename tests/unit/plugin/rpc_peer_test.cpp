// The owner of a loopback peer's socket, as the kernel tells it: our own user, another user (a
// child that drops to nobody), and a peer that has gone.
#include "plugin/rpc_peer.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "plugin/rpc_server.hpp"

namespace vantro::plugin {
namespace {

int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : -1;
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
    };
    const Case cases[] = {
        {"our own user", ::geteuid(), false, PeerOwner::Kind::Known},
        {"another user", nobody, false, PeerOwner::Kind::Known},
        {"a peer that reset", ::geteuid(), true, PeerOwner::Kind::Gone},
    };
    PeerLookup lookup;
    for (const Case& tc : cases) {
        if (tc.as != ::geteuid() && !root) {
            continue;  // only root can act as another user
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
            int fd = connectTo(l->second);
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
