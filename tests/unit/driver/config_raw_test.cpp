// The record's stored form: every member, in record order, and reading it back.
#include <gtest/gtest.h>

#include "driver/config_raw.hpp"

namespace vantro::driver {
namespace {

TEST(Persisted, FreshRecord) {
    Driver d;
    // The whole text is compared, so adding, renaming or moving a member breaks this test. Empty
    // members are written as well, and an empty port list is [] and not null.
    EXPECT_EQ(GetConfigRaw(d),
              R"({"IPAddress":"","MachineName":"","SSHUser":"","SSHPort":0,"SSHKeyPath":"",)"
              R"("StorePath":"","SwarmMaster":false,"SwarmHost":"","SwarmDiscovery":"","Id":"",)"
              R"("ApiUrl":"","ApiKey":"","ServiceCode":"","EnvironmentName":"",)"
              R"("UsePrivateIp":false,"PublicIp":"","PublicIpId":"","PrivateIp":"",)"
              R"("PrivateIpId":"","TemplateId":"","ComputeOfferingId":"","CpuCount":"",)"
              R"("MemoryInMb":"","NetworkId":"","VpcId":"","RootDiskSizeInGb":"",)"
              R"("AdditionalDiskOfferingId":"","AdditionalDiskSizeGb":"",)"
              R"("AdditionalDiskIops":"","AdditionalVolumeId":"","UserDataFile":"",)"
              R"("OpenPorts":[],"OwnSshKeyPath":""})");
}

TEST(Persisted, RoundTrip) {
    Driver d;
    d.MachineName = "m1";
    d.SSHPort = 2222;
    d.SwarmMaster = true;
    d.UsePrivateIp = true;
    d.ApiKey = "secret \"quoted\" <&>";
    d.AdditionalVolumeId = "9f1c2d3e-0000-4000-8000-000000000001";
    Driver back;
    ASSERT_TRUE(SetConfigRaw(back, GetConfigRaw(d)));
    // Comparing the two stored forms covers each member that is written, without needing an
    // equality operator on the record.
    EXPECT_EQ(GetConfigRaw(back), GetConfigRaw(d));
}

// Members added after the first releases: a record stored before them leaves them empty (also
// on a record that held them), and they travel like the others.
TEST(Persisted, LaterMembers) {
    Driver d;
    d.UserDataFile = "/etc/boot.sh";
    d.OpenPorts = {"8080/tcp", "53/udp"};
    d.OwnSshKeyPath = "/home/ci/.ssh/id_ed25519";
    Driver back;
    ASSERT_TRUE(SetConfigRaw(back, GetConfigRaw(d)));
    EXPECT_EQ(back.UserDataFile, "/etc/boot.sh");
    EXPECT_EQ(back.OpenPorts, (std::vector<std::string>{"8080/tcp", "53/udp"}));
    EXPECT_EQ(back.OwnSshKeyPath, "/home/ci/.ssh/id_ed25519");

    Driver old;
    ASSERT_TRUE(SetConfigRaw(old, R"({"MachineName":"m1","Id":"i-1","AdditionalVolumeId":""})"));
    EXPECT_EQ(old.UserDataFile, "");
    EXPECT_TRUE(old.OpenPorts.empty());
    EXPECT_EQ(old.OwnSshKeyPath, "");

    // A single string is not taken as a list of one element. The error names the member and spells
    // the wanted type in Go's notation.
    const auto wrong = SetConfigRaw(old, R"({"OpenPorts":"8080"})");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().text(),
              "json: cannot unmarshal string into Go struct field Driver.OpenPorts of type "
              "[]string");
}

TEST(Persisted, SetConfigRaw) {
    struct Case {
        std::string name;
        std::string input;
        std::string wantError;  // "" = success
        std::string wantAfter;  // a few members of the record after the call, rendered
    };
    // Joins six members with bars, so that one comparison shows both what changed and what stayed.
    // A record left alone reads m1|/old|2222|core|true|id-1.
    auto render = [](const Driver& d) {
        return d.MachineName + "|" + d.StorePath + "|" + std::to_string(d.SSHPort) + "|" +
               d.SSHUser + "|" + (d.UsePrivateIp ? "true" : "false") + "|" + d.Id;
    };
    // Input that does not parse, or whose top level is an array, leaves the record as it was. A
    // member of the wrong type keeps its old value and is reported, yet the other members are
    // still applied: with SSHPort as "22" and MachineName as "m3", the port stays 2222 and the
    // name becomes m3. A null, for one member or for the whole record, changes nothing and is no
    // error.
    const std::vector<Case> cases = {
        {"name and store path only", R"({"MachineName":"m2","StorePath":"/s"})", "",
         "m2|/s|2222|core|true|id-1"},
        {"unknown keys ignored", R"({"Nope":1,"Id":"id-2"})", "", "m1|/old|2222|core|true|id-2"},
        {"not JSON", R"({"MachineName":"m2")", "not valid JSON", "m1|/old|2222|core|true|id-1"},
        {"empty", "", "not valid JSON", "m1|/old|2222|core|true|id-1"},
        {"wrong type keeps that field, applies the others",
         R"({"SSHPort":"22","MachineName":"m3"})",
         "json: cannot unmarshal string into Go struct field Driver.SSHPort of type int",
         "m3|/old|2222|core|true|id-1"},
        {"bool of string", R"({"UsePrivateIp":"yes","Id":"id-3"})",
         "json: cannot unmarshal string into Go struct field Driver.UsePrivateIp of type bool",
         "m1|/old|2222|core|true|id-3"},
        {"string of number", R"({"MachineName":5})",
         "json: cannot unmarshal number into Go struct field Driver.MachineName of type string",
         "m1|/old|2222|core|true|id-1"},
        {"fraction into int", R"({"SSHPort":1.5})",
         "json: cannot unmarshal number 1.5 into Go struct field Driver.SSHPort of type int",
         "m1|/old|2222|core|true|id-1"},
        {"not an object", "[1]", "json: cannot unmarshal array into Go value of type vantro.Driver",
         "m1|/old|2222|core|true|id-1"},
        {"null leaves the field", R"({"MachineName":null,"SSHPort":80})", "",
         "m1|/old|80|core|true|id-1"},
        {"null leaves the record", " null ", "", "m1|/old|2222|core|true|id-1"},
        {"bytes that are not UTF-8 read as U+FFFD, as the host reads them",
         "{\"MachineName\":\"m\xff\",\"Id\":\"\xc3(\"}", "",
         "m\xef\xbf\xbd|/old|2222|core|true|\xef\xbf\xbd("},
    };
    // In the last case each bad byte turns into one U+FFFD and the byte after it is kept: \xc3
    // followed by a parenthesis gives U+FFFD and then the parenthesis.
    for (const auto& c : cases) {
        // The record starts out filled, because on an empty one a value that was kept could not be
        // told from one that was cleared.
        Driver d;
        d.MachineName = "m1";
        d.StorePath = "/old";
        d.SSHPort = 2222;
        d.SSHUser = "core";
        d.UsePrivateIp = true;
        d.Id = "id-1";
        Status st = SetConfigRaw(d, c.input);
        if (c.wantError.empty()) {
            EXPECT_TRUE(st) << c.name << ": " << st.error().text();
        } else {
            ASSERT_FALSE(st) << c.name;
            // The wanted text is looked for anywhere in the error, so the cases for broken JSON do
            // not fix the words around "not valid JSON".
            EXPECT_NE(st.error().text().find(c.wantError), std::string::npos)
                << c.name << ": " << st.error().text();
        }
        EXPECT_EQ(render(d), c.wantAfter) << c.name;
    }
}

}  // namespace
}  // namespace vantro::driver
