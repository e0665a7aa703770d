// The getters that need no cloud: addresses, SSH details and the defaults they store.
#include "driver/identity.hpp"

#include <gtest/gtest.h>

#include "driver/state.hpp"

namespace vantro::driver {
namespace {

TEST(Identity, Addresses) {
    struct Case {
        bool usePrivate;
        std::string publicIp, privateIp, wantIP;
    };
    const std::vector<Case> cases = {
        {false, "203.0.113.5", "10.0.0.7", "203.0.113.5"},
        {true, "203.0.113.5", "10.0.0.7", "10.0.0.7"},
        {false, "", "10.0.0.7", ""},
        {true, "203.0.113.5", "", ""},
        {false, "", "", ""},
    };
    for (const auto& c : cases) {
        Driver d;
        d.UsePrivateIp = c.usePrivate;
        d.PublicIp = c.publicIp;
        d.PrivateIp = c.privateIp;
        d.IPAddress = "192.0.2.99";  // never consulted
        EXPECT_EQ(GetIP(d).value(), c.wantIP);
        EXPECT_EQ(GetSSHHostname(d).value(), c.wantIP);
    }
}

TEST(Identity, DefaultsAreStored) {
    Driver d;
    d.StorePath = "/home/u/.docker/machine";
    d.MachineName = "m1";
    EXPECT_EQ(DriverName(d), "vantro");
    EXPECT_EQ(GetMachineName(d), "m1");

    EXPECT_EQ(GetSSHPort(d).value(), 22);
    EXPECT_EQ(d.SSHPort, 22);
    EXPECT_EQ(GetSSHUsername(d), "vtr-user");
    EXPECT_EQ(d.SSHUser, "vtr-user");
    EXPECT_EQ(GetSSHKeyPath(d), "/home/u/.docker/machine/machines/m1/id_rsa");
    EXPECT_EQ(d.SSHKeyPath, "/home/u/.docker/machine/machines/m1/id_rsa");

    // Set values are given back unchanged, and a later store path does not move the key.
    Driver e;
    e.SSHPort = 2222;
    e.SSHUser = "core";
    e.SSHKeyPath = "/keys/k";
    e.StorePath = "/elsewhere";
    EXPECT_EQ(GetSSHPort(e).value(), 2222);
    EXPECT_EQ(GetSSHUsername(e), "core");
    EXPECT_EQ(GetSSHKeyPath(e), "/keys/k");
}

TEST(Identity, ResolveStorePath) {
    struct Case {
        std::string store, machine, file, want;
    };
    const std::vector<Case> cases = {
        {"/s", "m", "id_rsa", "/s/machines/m/id_rsa"},
        {"/s/", "m", "id_rsa.pub", "/s/machines/m/id_rsa.pub"},
        {"", "m", "id_rsa", "machines/m/id_rsa"},
        {"/s", "", "id_rsa", "/s/machines/id_rsa"},
        {"/s//x/./y/..", "m", "", "/s/x/machines/m"},
        {"relative/dir", "m", "f", "relative/dir/machines/m/f"},
        {"/s", "../m", "f", "/s/m/f"},
        {"/", "m", "f", "/machines/m/f"},
    };
    for (const auto& c : cases) {
        Driver d;
        d.StorePath = c.store;
        d.MachineName = c.machine;
        EXPECT_EQ(ResolveStorePath(d, c.file), c.want) << c.store << " " << c.machine;
    }
}

TEST(Identity, JoinPath) {
    EXPECT_EQ(joinPath({"", ""}), "");
    EXPECT_EQ(joinPath({"a", "..", ".."}), "..");
    EXPECT_EQ(joinPath({"/", "..", "a"}), "/a");
    EXPECT_EQ(joinPath({".", "."}), ".");
}

TEST(MachineState, Text) {
    const std::vector<std::pair<int, std::string>> cases = {
        {0, ""},        {1, "Running"},  {2, "Paused"},   {3, "Saved"},
        {4, "Stopped"}, {5, "Stopping"}, {6, "Starting"}, {7, "Error"},
        {8, "Timeout"}, {9, ""},         {-1, ""},
    };
    for (const auto& [value, want] : cases) {
        EXPECT_EQ(text(static_cast<MachineState>(value)), want) << value;
    }
}

}  // namespace
}  // namespace vantro::driver
