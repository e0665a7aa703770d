// The ports a user asks to have forwarded: how a value reads, and what is refused when the
// options are read.
#include "driver/open_ports.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vantro::driver {
namespace {

TEST(OpenPorts, Parse) {
    struct Case {
        std::string text;
        std::string want;  // the port as recorded, or the error text after the value
    };
    const std::string forms = ": want PORT, PORT/tcp or PORT/udp";
    const std::string range = ": the port must be from 1 to 65535";
    const std::vector<Case> cases = {
        {"8080", "8080/tcp"},
        {"53/udp", "53/udp"},
        {"443/tcp", "443/tcp"},
        {"53/UDP", "53/udp"},
        {"1", "1/tcp"},
        {"65535/udp", "65535/udp"},
        {"0080", "80/tcp"},
        {"0", "\"0\"" + range},
        {"65536", "\"65536\"" + range},
        {"99999999999999999999999", "\"99999999999999999999999\"" + range},
        {"", "\"\"" + forms},
        {"/tcp", "\"/tcp\"" + forms},
        {"80/", "\"80/\"" + forms},
        {"80/sctp", "\"80/sctp\"" + forms},
        {"80/tcp/udp", "\"80/tcp/udp\"" + forms},
        {"-1", "\"-1\"" + forms},
        {"+80", "\"+80\"" + forms},
        {" 80", "\" 80\"" + forms},
        {"80 ", "\"80 \"" + forms},
        {"8080-8090", "\"8080-8090\"" + forms},
        {"http", "\"http\"" + forms},
    };
    for (const auto& c : cases) {
        const auto p = parseOpenPort(c.text);
        if (p) {
            EXPECT_EQ(p->text(), c.want) << c.text;
        } else {
            EXPECT_EQ(p.error().text(), "Invalid --vantro-open-port value " + c.want) << c.text;
        }
    }
}

CreateOptions bag(std::vector<std::string> ports, bool swarmMaster = false) {
    return CreateOptions(std::map<std::string, CreateOptions::Value>{
        {"vantro-open-port", std::move(ports)}, {"swarm-master", swarmMaster}});
}

TEST(OpenPorts, Load) {
    struct Case {
        std::string name;
        CreateOptions flags;
        bool privateIp = false;
        std::vector<std::string> want;
        std::string wantError;
    };
    const std::vector<Case> cases = {
        {"in the given order",
         bag({"8080", "53/udp", "9000/tcp"}),
         false,
         {"8080/tcp", "53/udp", "9000/tcp"},
         ""},
        {"none", bag({}), false, {}, ""},
        {"none with a private address", bag({}), true, {}, ""},
        {"an option bag without the option", CreateOptions(), false, {}, ""},
        {"the same port in both protocols",
         bag({"5000", "5000/udp"}),
         false,
         {"5000/tcp", "5000/udp"},
         ""},
        {"the SSH port over UDP is not the driver's", bag({"22/udp"}), false, {"22/udp"}, ""},
        {"the swarm port on a machine that is no swarm master",
         bag({"3376"}),
         false,
         {"3376/tcp"},
         ""},
        {"a private address",
         bag({"8080"}),
         true,
         {},
         "--vantro-open-port cannot be used with --vantro-use-private-ip: a machine reached on "
         "its private address has no public address to forward ports on"},
        {"SSH",
         bag({"80", "22"}),
         false,
         {},
         "Invalid --vantro-open-port value \"22\": the driver forwards 22/tcp for SSH already"},
        {"Docker",
         bag({"2376/TCP"}),
         false,
         {},
         "Invalid --vantro-open-port value \"2376/TCP\": the driver forwards 2376/tcp for Docker "
         "already"},
        {"swarm, on a swarm master",
         bag({"3376"}, true),
         false,
         {},
         "Invalid --vantro-open-port value \"3376\": the driver forwards 3376/tcp for swarm "
         "already"},
        {"twice",
         bag({"8080", "53/udp", "8080/tcp"}),
         false,
         {},
         "Invalid --vantro-open-port value \"8080/tcp\": 8080/tcp is given twice"},
        {"malformed after good ones",
         bag({"8080", "x"}),
         false,
         {},
         "Invalid --vantro-open-port value \"x\": want PORT, PORT/tcp or PORT/udp"},
    };
    for (const auto& c : cases) {
        Driver d;
        d.UsePrivateIp = c.privateIp;
        d.OpenPorts = {"stale"};
        ::testing::internal::CaptureStdout();
        const auto s = loadOpenPorts(d, c.flags, "vantro-open-port");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name << ": no warning";
        if (c.wantError.empty()) {
            ASSERT_TRUE(s) << c.name << ": " << s.error().text();
            EXPECT_EQ(d.OpenPorts, c.want) << c.name;
        } else {
            ASSERT_FALSE(s) << c.name;
            EXPECT_EQ(s.error().text(), c.wantError) << c.name;
        }
    }
}

}  // namespace
}  // namespace vantro::driver
