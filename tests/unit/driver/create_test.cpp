// Create against scripted replies: the requests in order, what the record learns at each step,
// and what stays when a later step fails.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "driver/create_steps.hpp"
#include "driver/operations.hpp"
#include "driver/ssh_key.hpp"
#include "driver/user_data.hpp"
#include "json/codec.hpp"
#include "scripted_api.hpp"

namespace vantro::driver {
namespace {

namespace fs = std::filesystem;
using testing::kAcquire;
using testing::kDestroy;
using testing::kInstances;
using testing::kRelease;
using testing::kRule;
using testing::kVolumes;
using testing::Reply;

// The private address and its ID arrive together with the instance. The record keeps both, and
// pip-1 comes back as privateIpId in the port forwarding rules.
Reply instanceCreated() {
    return Reply::ok(R"({"id":"i-1","name":"m1","ipAddress":"10.0.0.7","ipAddressId":"pip-1"})");
}
// One volume of another instance, then two of this one, the first of them with its instance ID
// spelled I-1. The tests expect v-1: a comparison that minds the case would skip it and give v-2,
// and taking the first volume without looking at the instance would give v-0.
Reply volumes() {
    return Reply::ok(
        R"([{"id":"v-0","instanceId":"i-other","type":"data"},)"
        R"({"id":"v-1","instanceId":"I-1","type":"data"},{"id":"v-2","instanceId":"i-1"}])");
}
// The address key is all lowercase here, unlike the ipAddress of an instance.
Reply acquired() {
    return Reply::ok(R"({"id":"ip-1","ipaddress":"203.0.113.5"})");
}
Reply rule() {
    return Reply::ok(R"({"id":"r-1"})");
}

// The body expected for one rule: the same port on the private and the public side, both sent as
// strings, between the instance's private address and the public one. The protocol is fixed to
// TCP, so a test for UDP has to replace it.
std::string ruleBody(int port) {
    const std::string p = std::to_string(port);
    return R"({"privateIpId":"pip-1","privatePortStart":")" + p +
           R"(","ipAddressId":"ip-1","publicPortStart":")" + p + R"(","protocol":"TCP"})";
}

// Gives each test a store directory of its own, because Create writes the key pair and the journal
// under machines/m1. The directory for the machine is made beforehand, and the whole store is
// removed at the end.
class CreateTest : public testing::ScriptedCloud {
  protected:
    void SetUp() override {
        ScriptedCloud::SetUp();
        // mkdtemp writes the final name over the X's, so it needs a writable buffer and not a
        // string literal.
        std::string tmpl = (fs::temp_directory_path() / "vantro-create-XXXXXX").string();
        store = ::mkdtemp(tmpl.data());
        fs::create_directories(store / "machines" / "m1");
    }
    void TearDown() override {
        fs::remove_all(store);
        ScriptedCloud::TearDown();
    }

    // A record with no public address, no data disk, no own key and no swarm role. A create from
    // it therefore acquires an address and makes two rules, for ports 22 and 2376; the tests set
    // only what they vary.
    Driver machine() const {
        Driver d;
        d.MachineName = "m1";
        d.StorePath = store.string();
        d.ApiUrl = "https://api.example/v1";
        d.ApiKey = "secret-key";
        d.ServiceCode = "svc";
        d.EnvironmentName = "env";
        d.TemplateId = "t-1";
        d.ComputeOfferingId = "c-1";
        d.NetworkId = "n-1";
        d.VpcId = "vpc-1";
        return d;
    }
    fs::path keyPath() const { return store / "machines" / "m1" / "id_rsa"; }
    // Gone once a create has ended cleanly or its undo has removed everything; it remains when
    // something may still be on the cloud.
    fs::path journalFile() const { return store / "machines" / "m1" / "create-journal.json"; }

    // Runs Create and gives its error text ("" on success) and what went to stdout.
    std::pair<std::string, std::string> run(Driver& d) {
        ::testing::internal::CaptureStdout();
        const auto s = Create(d, cloud);
        std::string out = ::testing::internal::GetCapturedStdout();
        // The returned text cannot show the typed detail, so the error itself is kept too. A
        // success resets it, so that no case sees the error of the one before.
        lastError = s ? std::nullopt : std::optional<Error>(s.error());
        return {s ? std::string() : s.error().text(), out};
    }

    fs::path store;
    std::optional<Error> lastError;
};

TEST_F(CreateTest, FullMachine) {
    // The replies stand in the order of the requests they answer: instance, volume list, address,
    // SSH rule, Docker rule.
    expect({instanceCreated(), volumes(), acquired(), rule(), rule()});
    Driver d = machine();
    const auto [error, out] = run(d);
    ASSERT_EQ(error, "");
    EXPECT_EQ(lines(), (std::vector<std::string>{kInstances, kVolumes, kAcquire, kRule, kRule}));
    EXPECT_EQ(d.Id, "i-1");
    EXPECT_EQ(d.PrivateIp, "10.0.0.7");
    EXPECT_EQ(d.PrivateIpId, "pip-1");
    EXPECT_EQ(d.AdditionalVolumeId, "v-1");  // first listed, case aside
    EXPECT_EQ(d.PublicIpId, "ip-1");
    EXPECT_EQ(d.PublicIp, "203.0.113.5");
    // Requests 0 and 1 are the instance and the volume list, so index 2 is the acquiring of the
    // address and the rules start at 3.
    EXPECT_EQ(sent->at(2).body.value_or(""), R"({"vpcId":"vpc-1"})");
    EXPECT_EQ(sent->at(3).body.value_or(""), ruleBody(22));
    EXPECT_EQ(sent->at(4).body.value_or(""), ruleBody(2376));
    EXPECT_EQ(out,
              "Acquiring public ip address...\n"
              "Creating port forwarding rules...\n"
              "Creating port forwarding rule for ssh port ...\n"
              "Creating port forwarding rule for docker port ...\n");

    // The instance carries the public key file's whole text and no data-disk fields.
    std::ifstream pubFile(keyPath().string() + ".pub");
    // Read after the create, since Create itself made the key pair in the empty machine directory.
    const std::string pub((std::istreambuf_iterator<char>(pubFile)), {});
    const auto body = sent->at(0).body.value_or("");
    client::Instance expected;
    expected.Name = "m1";
    expected.TemplateId = "t-1";
    expected.ComputeOfferingId = "c-1";
    expected.NetworkId = "n-1";
    expected.PublicKey = pub;
    expected.SSHKeyName = "m1";
    // The encoding of an instance with just these members set must equal the body, so a member
    // sent by mistake fails the test as well.
    EXPECT_EQ(body, json::encode(expected));
    EXPECT_TRUE(pub.starts_with("ssh-rsa "));
}

TEST_F(CreateTest, Variants) {
    // wantSent lists the requests of the undo after those of the create. wantError is only the
    // beginning of the text, and the last two members describe the record after the call.
    struct Case {
        std::string name;
        bool swarm = false, privateIp = false;
        std::string publicIpId, diskOffering;
        std::vector<Reply> replies;
        std::vector<std::string> wantSent;
        std::string wantError, wantPublicIpId, wantVolume;
    };
    // A volume list that fails or names no volume of this instance does not fail the create; the
    // record just has no volume. A refused instance, address or rule does fail it, and the undo
    // then works backwards: what hangs on the address goes first, the instance last. An address
    // made by this create is released along with its rules, while one the record already held
    // stays, so the SSH rule on it is deleted by its own ID.
    const std::vector<Case> cases = {
        {"swarm master",
         true,
         false,
         "",
         "",
         {instanceCreated(), volumes(), acquired(), rule(), rule(), rule()},
         {kInstances, kVolumes, kAcquire, kRule, kRule, kRule},
         "",
         "ip-1",
         "v-1"},
        {"private address",
         false,
         true,
         "",
         "",
         {instanceCreated(), volumes()},
         {kInstances, kVolumes},
         "",
         "",
         "v-1"},
        {"address already held",
         false,
         false,
         "ip-1",
         "",
         {instanceCreated(), volumes(), rule(), rule()},
         {kInstances, kVolumes, kRule, kRule},
         "",
         "ip-1",
         "v-1"},
        {"volume listing fails",
         false,
         true,
         "",
         "",
         {instanceCreated(), Reply::status(500, "volumes down")},
         {kInstances, kVolumes},
         "",
         "",
         ""},
        {"no volume of this instance",
         false,
         true,
         "",
         "d-1",
         {instanceCreated(), Reply::ok(R"([{"id":"v-0","instanceId":"i-other"}])")},
         {kInstances, kVolumes},
         "",
         "",
         ""},
        {"instance refused",
         false,
         false,
         "",
         "",
         {Reply::status(400, "no capacity")},
         {kInstances},
         "Error creating the new instance m1: [ERROR] Received HTTP status code 400\n",
         "",
         ""},
        {"instance task failed",
         false,
         false,
         "",
         "",
         {Reply::failedTask()},
         {kInstances},
         "Error creating the new instance m1: [ERROR] Received HTTP status code 200\n",
         "",
         ""},
        {"instance without an ID",
         false,
         false,
         "",
         "",
         {Reply::ok(R"({"name":"m1","ipAddress":"10.0.0.7","ipAddressId":"pip-1"})")},
         {kInstances},
         "Error creating the new instance m1: the API reported no ID for it",
         "",
         ""},
        {"instance task fetch refused without errors: the undo follows the task to destroy",
         false,
         false,
         "",
         "",
         {Reply::pending(), Reply::noErrors(500),
          Reply::ok(R"({"id":"t-1","status":"SUCCESS","result":{"id":"i-1"}})"), Reply::ok("")},
         {kInstances, "GET /tasks/t-1", "GET /tasks/t-1", "DELETE /services/svc/env/instances/i-1"},
         "Error creating the new instance m1: Unexpected. Received status 500 but no errors in "
         "response body",
         "",
         ""},
        {"public IP refused",
         false,
         false,
         "",
         "",
         {instanceCreated(), volumes(), Reply::status(409, "no addresses"), Reply::ok("")},
         {kInstances, kVolumes, kAcquire, kDestroy},
         "Error acquiring the new public ip [ERROR] Received HTTP status code 409\n",
         "",
         ""},
        {"docker rule refused",
         true,
         false,
         "",
         "",
         {instanceCreated(), volumes(), acquired(), rule(), Reply::status(500, "rule failed"),
          Reply::ok(""), Reply::ok("")},
         {kInstances, kVolumes, kAcquire, kRule, kRule, kRelease, kDestroy},
         "[ERROR] Received HTTP status code 500\n",
         "",
         ""},
        {"address already held, docker rule refused: the address stays, its SSH rule goes",
         false,
         false,
         "ip-1",
         "",
         {instanceCreated(), volumes(), rule(), Reply::status(500, "rule failed"), Reply::ok(""),
          Reply::ok("")},
         {kInstances, kVolumes, kRule, kRule, "DELETE /services/svc/env/portforwardingrules/r-1",
          kDestroy},
         "[ERROR] Received HTTP status code 500\n",
         "ip-1",
         ""},
    };
    // The key pair made by the first case serves the others.
    for (const auto& c : cases) {
        // Drops the requests of the case before, which would otherwise count as sent by this one.
        sent->clear();
        expect(c.replies);
        Driver d = machine();
        d.SwarmMaster = c.swarm;
        d.UsePrivateIp = c.privateIp;
        d.PublicIpId = c.publicIpId;
        d.AdditionalDiskOfferingId = c.diskOffering;
        const auto [error, out] = run(d);
        EXPECT_EQ(lines(), c.wantSent) << c.name;
        // An empty text is the beginning of any text, so the second half is needed: the error must
        // be empty exactly when none is wanted. Only the beginning is compared because the undo
        // may add what it left behind.
        EXPECT_TRUE(error.starts_with(c.wantError) && (c.wantError.empty() == error.empty()))
            << c.name << ": " << error;
        // After a failure this separates the two origins of an address: acquired by the create it
        // is cleared, held before it is still ip-1.
        EXPECT_EQ(d.PublicIpId, c.wantPublicIpId) << c.name;
        EXPECT_EQ(d.AdditionalVolumeId, c.wantVolume) << c.name;
        // An answer of the API keeps its kind under the context put before its text.
        if (error.find("[ERROR] Received HTTP status code") != std::string::npos) {
            ASSERT_TRUE(lastError.has_value()) << c.name;
            EXPECT_NE(lastError->as<client::VtrErrorResponse>(), nullptr) << c.name;
        }
        // A failed create undoes what it made, and the record then names none of it.
        if (error.empty()) {
            EXPECT_EQ(d.Id, "i-1") << c.name;
        } else {
            // The three are joined because the result is empty only if each of them is.
            EXPECT_EQ(d.Id + d.PrivateIp + d.PrivateIpId, "") << c.name;
            // Only what may still be there stays in the journal: an instance reported
            // without an ID may exist, and nobody can tell which one it is.
            const bool left = c.name == "instance without an ID";
            // After a success, or an undo that removed everything, the journal file must be gone.
            EXPECT_EQ(fs::exists(journalFile()), left) << c.name;
            EXPECT_EQ(error.ends_with("; left on the cloud: instance whose ID never came"), left)
                << c.name << ": " << error;
        }
        // The destroy of the undo is the one of removal, with the data volume found.
        const bool listed =
            std::find(c.wantSent.begin(), c.wantSent.end(), kVolumes) != c.wantSent.end();
        // The destroy names v-1 so that the data volume goes with the instance. A create that
        // failed before listing the volumes knows of none, and its destroy carries only the purge
        // flag.
        for (const auto& request : *sent) {
            if (request.line() == kDestroy) {
                EXPECT_EQ(request.body.value_or(""),
                          listed ? R"({"purgeImmediately":true,"volumeIdsToDelete":["v-1"]})"
                                 : R"({"purgeImmediately":true})")
                    << c.name;
            }
        }
        // The swarm rule comes after the SSH and Docker rules, so its body is the last one sent.
        if (c.swarm && error.empty()) {
            EXPECT_EQ(sent->back().body.value_or(""), ruleBody(3376)) << c.name;
            EXPECT_NE(out.find("Creating port forwarding rule for swarm port ...\n"),
                      std::string::npos);
        }
        // This case has the swarm role on, so the missing line shows that the refusal of the
        // Docker rule ended the sequence.
        if (c.name == "docker rule refused") {
            EXPECT_EQ(out.find("swarm port"), std::string::npos) << "not attempted";
        }
    }
}

// Volumes that belong to no instance list an empty instance ID; a record without one must not
// take such a volume for its own.
TEST_F(CreateTest, NoVolumeForAnEmptyInstanceId) {
    // machine() leaves the ID empty, as it is before an instance exists. The call must succeed
    // without sending a request.
    Driver d = machine();
    ASSERT_TRUE(setAdditionalVolumeId(d, registry(d)));
    EXPECT_EQ(d.AdditionalVolumeId, "");
    EXPECT_TRUE(sent->empty()) << "nothing to ask for";
}

TEST_F(CreateTest, DataDiskRequest) {
    expect({instanceCreated(), Reply::ok(R"([{"id":"v-1","instanceId":"i-1"}])"), acquired(),
            rule(), rule()});
    Driver d = machine();
    d.AdditionalDiskOfferingId = "d-1";
    d.AdditionalDiskSizeGb = "50";
    d.AdditionalDiskIops = "1000";
    ASSERT_EQ(run(d).first, "");
    // The body is parsed back, so the checks below do not depend on the order of its members.
    const auto sentInstance = client::parseInstance(sent->at(0).body.value_or(""));
    // Without a user file the data-disk document is the whole user data, not one part of a
    // multipart text.
    EXPECT_EQ(sentInstance.UserData, kDataDiskUserData);
    EXPECT_EQ(sentInstance.AdditionalDiskOfferingId, "d-1");
    EXPECT_EQ(sentInstance.AdditionalDiskSizeInGb, "50");
    EXPECT_EQ(sentInstance.AdditionalDiskIops, "1000");
    EXPECT_EQ(d.AdditionalVolumeId, "v-1");
}

// The user's file goes as it is without a data disk and beside the data-disk document with one;
// it is read when the request is built.
TEST_F(CreateTest, UserDataFile) {
    const fs::path file = store / "boot.sh";
    std::ofstream(file, std::ios::binary) << "#!/bin/sh\ndocker pull alpine";
    // The empty string stands for a machine without a data disk, d-1 for one with it.
    for (const std::string disk : {"", "d-1"}) {
        sent->clear();
        // Both halves of the key pair go together: Create refuses a private key whose public file
        // is missing.
        fs::remove(keyPath());
        fs::remove(keyPath().string() + ".pub");
        expect({instanceCreated(), volumes(), acquired(), rule(), rule()});
        Driver d = machine();
        d.UserDataFile = file.string();
        d.AdditionalDiskOfferingId = disk;
        ASSERT_EQ(run(d).first, "") << disk;
        const auto sentInstance = client::parseInstance(sent->at(0).body.value_or(""));
        // Without a disk the script must arrive byte for byte. With one, the data-disk document is
        // the first part and the script the second.
        EXPECT_EQ(sentInstance.UserData,
                  disk.empty()
                      ? "#!/bin/sh\ndocker pull alpine"
                      : multipartUserData(kDataDiskUserData, "#!/bin/sh\ndocker pull alpine"))
            << disk;
    }
}

TEST_F(CreateTest, OpenPortsAfterTheDriversRules) {
    // Eight replies: instance, volumes and address, then the rules for SSH, Docker and swarm, then
    // one for each of the two open ports.
    expect({instanceCreated(), volumes(), acquired(), rule(), rule(), rule(), rule(), rule()});
    Driver d = machine();
    d.SwarmMaster = true;
    d.OpenPorts = {"8080/tcp", "53/udp"};
    const auto [error, out] = run(d);
    ASSERT_EQ(error, "");
    EXPECT_EQ(lines(), (std::vector<std::string>{kInstances, kVolumes, kAcquire, kRule, kRule,
                                                 kRule, kRule, kRule}));
    // The driver's rules take indexes 3 to 5, so the user's ports follow at 6 and 7, in the order
    // they have in the record.
    EXPECT_EQ(sent->at(5).body.value_or(""), ruleBody(3376));
    EXPECT_EQ(sent->at(6).body.value_or(""), ruleBody(8080));
    // ruleBody writes TCP, so the expected UDP body is made by swapping those three letters. The
    // option's lowercase udp has to reach the API in uppercase.
    std::string udp = ruleBody(53);
    udp.replace(udp.find("TCP"), 3, "UDP");
    EXPECT_EQ(sent->at(7).body.value_or(""), udp);
    EXPECT_TRUE(
        out.ends_with("Creating port forwarding rule for swarm port ...\n"
                      "Creating port forwarding rule for port 8080/tcp ...\n"
                      "Creating port forwarding rule for port 53/udp ...\n"))
        << out;
}

// A refused port stops the ports after it, and the undo releases the address that the create
// acquired: the rules made on it, the user's among them, go with it and are not named.
TEST_F(CreateTest, OpenPortRefused) {
    // The last two empty replies answer the undo: the release of the address, then the destroy of
    // the instance.
    expect({instanceCreated(), volumes(), acquired(), rule(), rule(), Reply::status(409, "taken"),
            Reply::ok(""), Reply::ok("")});
    Driver d = machine();
    d.OpenPorts = {"8080/tcp", "9090/tcp"};
    const auto [error, out] = run(d);
    EXPECT_TRUE(error.starts_with("[ERROR] Received HTTP status code 409\n")) << error;
    ASSERT_TRUE(lastError.has_value());
    EXPECT_NE(lastError->as<client::VtrErrorResponse>(), nullptr) << "the API's error, unchanged";
    // No rule is deleted by itself here, unlike on an address the record held before, because
    // releasing the address takes the rules along.
    EXPECT_EQ(lines(), (std::vector<std::string>{kInstances, kVolumes, kAcquire, kRule, kRule,
                                                 kRule, kRelease, kDestroy}));
    EXPECT_EQ(out.find("9090"), std::string::npos) << "the port after it is not attempted";
}

TEST_F(CreateTest, OwnKeyCopiedInsteadOfGenerated) {
    // Any valid private key will do: one the driver makes, under another name.
    const fs::path own = store / "own_key";
    ASSERT_TRUE(writeKeyPair(own.string(), *generateKeyPair()));
    // This text does not belong to the private key beside it. Finding it in the request shows that
    // the public file is sent as it stands, and not worked out from the private key.
    std::ofstream(own.string() + ".pub", std::ios::binary) << "ssh-rsa AAAAB3Nza own@ci\n";
    expect({instanceCreated(), volumes(), acquired(), rule(), rule()});
    Driver d = machine();
    d.OwnSshKeyPath = own.string();
    ASSERT_EQ(run(d).first, "");
    std::ifstream ownFile(own), copied(keyPath());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}),
              std::string(std::istreambuf_iterator<char>(ownFile), {}));
    const auto sentInstance = client::parseInstance(sent->at(0).body.value_or(""));
    EXPECT_EQ(sentInstance.PublicKey, "ssh-rsa AAAAB3Nza own@ci\n");
    // The copy must be readable and writable by its owner alone, mode 0600. The mask leaves just
    // the nine read, write and execute bits to compare.
    EXPECT_EQ(fs::status(keyPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CreateTest, FailuresBeforeAnyRequest) {
    struct Case {
        std::string name, rootDisk;
        bool privateKeyOnly;
        std::string wantError;
    };
    // Both cases fail while the request is still being prepared, so there is nothing on the cloud
    // to undo.
    const std::vector<Case> cases = {
        {"root disk not a number", "abc", false, "Unable to read the root disk size \"abc\""},
        {"existing key without its public file", "", true, "open "},
    };
    // Files named in the options that are gone by the time Create reads them.
    const std::vector<std::pair<std::string, std::string>> gone = {
        {"user data", "Error reading the user data file: open " + (store / "gone").string()},
        {"own key", "Unable to use the SSH key: open " + (store / "gone").string()},
    };
    for (const auto& [name, want] : gone) {
        Driver d = machine();
        (name == "user data" ? d.UserDataFile : d.OwnSshKeyPath) = (store / "gone").string();
        const auto [error, out] = run(d);
        // Only the text up to the path is fixed; whatever follows the path is left open.
        EXPECT_TRUE(error.starts_with(want)) << name << ": " << error;
        EXPECT_TRUE(sent->empty()) << name;
    }
    for (const auto& c : cases) {
        // The cases share one store, so a key left by an earlier run would hide whether this case
        // made its own.
        fs::remove(keyPath());
        fs::remove(keyPath().string() + ".pub");
        if (c.privateKeyOnly) {
            // A private key without its .pub file: Create reports the file it cannot open.
            std::ofstream(keyPath()) << "key";
        }
        Driver d = machine();
        d.RootDiskSizeInGb = c.rootDisk;
        const auto [error, out] = run(d);
        EXPECT_TRUE(error.starts_with(c.wantError)) << c.name << ": " << error;
        EXPECT_TRUE(sent->empty()) << c.name;
        // The two cases show different things. With a bad root disk size the key pair was removed
        // just above, so its presence means it is made before the size is read; in the other case
        // the private key that was already there must outlast the failure.
        EXPECT_TRUE(fs::exists(keyPath())) << c.name;
    }
}

}  // namespace
}  // namespace vantro::driver
