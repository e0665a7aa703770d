// Name-or-ID resolution and the option reads of a new machine, against scripted API replies.
#include "driver/resolve.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/log.hpp"
#include "driver/cloud_client.hpp"
#include "driver/operations.hpp"
#include "scripted_api.hpp"

namespace vantro::driver {
namespace {

using testing::Reply;

constexpr const char* kId = "8c5d2f4e-1a2b-4c3d-9e8f-0123456789ab";

Driver account() {
    Driver d;
    d.ApiUrl = "https://api.example/v1";
    d.ApiKey = "secret-key";
    d.ServiceCode = "svc";
    d.EnvironmentName = "env";
    return d;
}

class ResolveCloud : public testing::ScriptedCloud {
  protected:
    void SetUp() override {
        ScriptedCloud::SetUp();
        log::setDebug(true);
    }
};

TEST_F(ResolveCloud, Template) {
    const std::string two = R"([{"id":"t-1","name":"ubuntu 16.04"},{"id":"t-2","name":"Debian"},)"
                            R"({"id":"t-3","name":"UBUNTU 16.04"}])";
    struct Case {
        std::string name, value;
        std::vector<Reply> replies;
        std::vector<std::string> wantSent;
        std::string wantId, wantError, wantLog;
    };
    const std::string list = "GET /services/svc/env/templates";
    std::vector<Case> cases = {
        {"an ID", kId, {}, {}, kId, "", std::string("template id: \"") + kId + "\"\n"},
        {"an upper-case ID is a name",
         "8C5D2F4E-1A2B-4C3D-9E8F-0123456789AB",
         {Reply::ok(R"([{"id":"8C5D2F4E-1A2B-4C3D-9E8F-0123456789AB","name":"other"}])")},
         {list},
         "old",
         "",
         ""},
        {"empty", "", {}, {}, "old", "", ""},
        {"last match wins",
         "Ubuntu 16.04",
         {Reply::ok(two)},
         {list},
         "t-3",
         "",
         "template id: \"t-1\"\ntemplate id: \"t-3\"\n"},
        {"no match", "centos", {Reply::ok(two)}, {list}, "old", "", ""},
        {"listing fails",
         "centos",
         {Reply::status(500, "boom")},
         {list},
         "old",
         "Unable to list templates: ",
         ""},
    };
    for (auto& c : cases) {
        sent->clear();
        expect(c.replies);
        Driver d = account();
        d.TemplateId = "old";
        ::testing::internal::CaptureStderr();
        const auto s = setTemplate(d, registry(d), c.value);
        const std::string logged = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.TemplateId, c.wantId) << c.name;
        EXPECT_EQ(lines(), c.wantSent) << c.name;
        if (c.wantError.empty()) {
            EXPECT_TRUE(s) << c.name << ": " << s.error().text();
            EXPECT_EQ(logged, c.wantLog) << c.name;
        } else {
            ASSERT_FALSE(s) << c.name;
            EXPECT_TRUE(s.error().text().starts_with(c.wantError)) << s.error().text();
            EXPECT_GT(s.error().text().size(), c.wantError.size()) << "the cause follows";
            EXPECT_NE(s.error().as<client::VtrErrorResponse>(), nullptr) << "of the cause's kind";
        }
    }
}

TEST_F(ResolveCloud, Offerings) {
    const std::string computeList =
        R"([{"id":"c-1","name":"Custom","memoryInMB":0,"cpuCount":0,"custom":true},)"
        R"({"id":"c-2","name":"custom","memoryInMB":1024,"cpuCount":1}])";
    const std::string diskList =
        R"([{"id":"d-1","name":"20GB","gbSize":20,"minIops":0,"maxIops":500,"customIops":true}])";

    // Compute offerings: each match is logged whole, the last one wins.
    expect({Reply::ok(computeList)});
    Driver d = account();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(setComputeOffering(d, registry(d), "CUSTOM"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Found compute offering: {Id:c-1 Name:Custom MemoryInMB:0 CpuCount:0 Custom:true}\n"
              "Found compute offering: {Id:c-2 Name:custom MemoryInMB:1024 CpuCount:1 "
              "Custom:false}\n");
    EXPECT_EQ(d.ComputeOfferingId, "c-2");

    // No match keeps the field.
    expect({Reply::ok(computeList)});
    ASSERT_TRUE(setComputeOffering(d, registry(d), "large"));
    EXPECT_EQ(d.ComputeOfferingId, "c-2");

    // IDs need no request.
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(setComputeOffering(d, registry(d), kId));
    ASSERT_TRUE(setAdditionalDiskOffering(d, registry(d), kId));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string("compute offering id: \"") + kId + "\"\nAdditional disk offering id: \"" +
                  kId + "\"\n");

    expect({Reply::ok(diskList)});
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(setAdditionalDiskOffering(d, registry(d), "20gb"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Found disk offering: {Id:d-1 Name:20GB GbSize:20 MinIops:0 MaxIops:500 "
              "CustomSize:false CustomIops:true}\n");
    EXPECT_EQ(d.AdditionalDiskOfferingId, "d-1");

    // Listing failures of the offerings pass through unchanged, of the same kind.
    expect({Reply::status(503, "down"), Reply::broken("connection refused")});
    const auto computeFailure = setComputeOffering(d, registry(d), "large");
    ASSERT_FALSE(computeFailure);
    ASSERT_NE(computeFailure.error().as<client::VtrErrorResponse>(), nullptr);
    EXPECT_EQ(computeFailure.error().as<client::VtrErrorResponse>()->StatusCode, 503);
    const auto diskFailure = setAdditionalDiskOffering(d, registry(d), "big");
    ASSERT_FALSE(diskFailure);
    EXPECT_EQ(diskFailure.error().text(), "connection refused");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "GET /services/svc/env/computeofferings",
                           "GET /services/svc/env/computeofferings",
                           "GET /services/svc/env/diskofferings",
                           "GET /services/svc/env/computeofferings",
                           "GET /services/svc/env/diskofferings",
                       }));
}

TEST_F(ResolveCloud, Network) {
    struct Case {
        std::string name, value;
        Reply reply;
        std::string wantLine, wantVpc;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"found", "n-1", Reply::ok(R"({"id":"n-1","vpcId":"vpc-1"})"),
         "GET /services/svc/env/networks/n-1", "vpc-1", true},
        {"no VPC in the answer", "n-2", Reply::ok(R"({"id":"n-2"})"),
         "GET /services/svc/env/networks/n-2", "", true},
        // An empty ID is still read (the transport drops the trailing separator).
        {"empty", "", Reply::ok(R"([{"id":"n-1","vpcId":"vpc-1"}])"),
         "GET /services/svc/env/networks", "", true},
        {"missing", "n-9", Reply::status(404, "no such network"),
         "GET /services/svc/env/networks/n-9", "old-vpc", false},
    };
    for (const auto& c : cases) {
        sent->clear();
        expect({c.reply});
        Driver d = account();
        d.VpcId = "old-vpc";
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const auto s = setNetwork(d, registry(d), c.value);
        const std::string logged =
            ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.has_value(), c.ok) << c.name;
        EXPECT_EQ(d.NetworkId, c.value) << c.name;
        EXPECT_EQ(d.VpcId, c.wantVpc) << c.name;
        EXPECT_EQ(lines(), std::vector<std::string>{c.wantLine}) << c.name;
        EXPECT_EQ(logged, "") << c.name;
    }
}

TEST_F(ResolveCloud, GetClientBuildsFromTheRecordAsItIsThen) {
    Driver d = account();
    const auto a = getClient(d, cloud);
    d.ApiKey = "other-key";
    d.EnvironmentName = "west";
    const auto b = getClient(d, cloud);
    EXPECT_TRUE(sent->empty()) << "building asks nothing";
    EXPECT_NE(a.Instances.get(), b.Instances.get());
    EXPECT_EQ(a.SSHKeys, nullptr);

    // Each registry keeps what the record held when it was built.
    expect({Reply::ok("{}"), Reply::ok("{}")});
    ASSERT_TRUE(b.Instances->Get("i-1"));
    ASSERT_TRUE(a.Instances->Get("i-1"));
    EXPECT_EQ(lines(), (std::vector<std::string>{"GET /services/svc/west/instances/i-1",
                                                 "GET /services/svc/env/instances/i-1"}));
    EXPECT_EQ(sent->at(0).apiKey, "other-key");
    EXPECT_EQ(sent->at(1).apiKey, "secret-key");
}

CreateOptions options(std::map<std::string, CreateOptions::Value> overrides) {
    std::map<std::string, CreateOptions::Value> values = {
        {"vantro-api-url", std::string("https://api.example/v1")},
        {"vantro-api-key", std::string("secret-key")},
        {"vantro-service-code", std::string("svc")},
        {"vantro-environment-name", std::string("env")},
        {"vantro-use-private-ip", false},
        {"vantro-ssh-user", std::string("vtr-user")},
        {"vantro-template", std::string(kId)},
        {"vantro-compute-offering", std::string("c0000000-0000-4000-8000-000000000001")},
        {"vantro-cpu-count", std::string("")},
        {"vantro-memory-mb", std::string("")},
        {"vantro-root-disk-size-in-gb", std::string("")},
        {"vantro-network-id", std::string("n-1")},
        {"vantro-additional-disk-offering", std::string("")},
        {"vantro-additional-disk-size-gb", std::string("")},
        {"vantro-additional-disk-iops", std::string("")},
        {"swarm-master", false},
        {"swarm-discovery", std::string("")},
        {"swarm-host", std::string("")},
    };
    for (auto& [k, v] : overrides) {
        values[k] = v;
    }
    return CreateOptions(values);
}

TEST_F(ResolveCloud, SetConfigFromFlags) {
    const Reply network = Reply::ok(R"({"id":"n-1","vpcId":"vpc-1"})");
    struct Case {
        std::string name;
        std::map<std::string, CreateOptions::Value> overrides;
        std::vector<Reply> replies;
        std::vector<std::string> wantSent;
        std::string wantError;
    };
    const std::string get = "GET /services/svc/env/networks/n-1";
    const std::vector<Case> cases = {
        {"IDs and a network", {}, {network}, {get}, ""},
        {"no API key, network read fails",
         {{"vantro-api-key", std::string("")}},
         {Reply::status(401, "bad key")},
         {get},
         "Received HTTP status code 401"},
        {"no API key, network read succeeds",
         {{"vantro-api-key", std::string("")}},
         {network},
         {get},
         "vantro driver requires the --vantro-api-key option"},
        {"no environment",
         {{"vantro-environment-name", std::string("")}, {"vantro-template", std::string("")}},
         {network},
         {"GET /services/svc//networks/n-1"},
         "vantro driver requires the --vantro-environment-name option"},
        {"template name matches nothing",
         {{"vantro-template", std::string("centos")}},
         {Reply::ok(R"([{"id":"t-1","name":"ubuntu"}])"), network},
         {"GET /services/svc/env/templates", get},
         "vantro driver requires the --vantro-template option"},
        {"no compute offering",
         {{"vantro-compute-offering", std::string("")}},
         {network},
         {get},
         "vantro driver requires the --vantro-compute-offering option"},
        {"template listing fails without a key",
         {{"vantro-api-key", std::string("")}, {"vantro-template", std::string("ubuntu")}},
         {Reply::status(401, "bad key")},
         {"GET /services/svc/env/templates"},
         "Unable to list templates: "},
    };
    for (const auto& c : cases) {
        sent->clear();
        expect(c.replies);
        Driver d;
        d.SwarmHost = "kept";
        ::testing::internal::CaptureStderr();
        const auto s = SetConfigFromFlags(d, options(c.overrides), cloud);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(lines(), c.wantSent) << c.name;
        if (c.wantError.empty()) {
            EXPECT_TRUE(s) << c.name << ": " << s.error().text();
        } else {
            ASSERT_FALSE(s) << c.name;
            EXPECT_NE(s.error().text().find(c.wantError), std::string::npos)
                << c.name << ": " << s.error().text();
        }
        EXPECT_EQ(d.SwarmHost, "kept") << c.name;
        // The reads go out with whatever key was given, also with none.
        const auto key = c.overrides.find("vantro-api-key");
        const std::string wantKey =
            key == c.overrides.end() ? "secret-key" : std::get<std::string>(key->second);
        for (const auto& request : *sent) {
            EXPECT_EQ(request.apiKey, wantKey) << c.name;
        }
    }
}

TEST_F(ResolveCloud, SetConfigFromFlagsFillsTheRecord) {
    expect({Reply::ok(R"({"id":"n-1","vpcId":"vpc-1"})")});
    Driver d;
    const auto s =
        SetConfigFromFlags(d,
                           options({{"vantro-use-private-ip", true},
                                    {"vantro-ssh-user", std::string("core")},
                                    {"vantro-cpu-count", std::string("2")},
                                    {"vantro-memory-mb", std::string("2048")},
                                    {"vantro-root-disk-size-in-gb", std::string("40")},
                                    {"vantro-additional-disk-size-gb", std::string("50")},
                                    {"vantro-additional-disk-iops", std::string("1000")},
                                    {"swarm-master", true},
                                    {"swarm-discovery", std::string("token://abc")},
                                    {"swarm-host", std::string("tcp://0.0.0.0:3376")}}),
                           cloud);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(sent->at(0).apiKey, "secret-key");
    EXPECT_EQ(d.ApiUrl, "https://api.example/v1");
    EXPECT_EQ(d.ApiKey, "secret-key");
    EXPECT_EQ(d.ServiceCode, "svc");
    EXPECT_EQ(d.EnvironmentName, "env");
    EXPECT_TRUE(d.UsePrivateIp);
    EXPECT_EQ(d.SSHUser, "core");
    EXPECT_EQ(d.TemplateId, kId);
    EXPECT_EQ(d.ComputeOfferingId, "c0000000-0000-4000-8000-000000000001");
    EXPECT_EQ(d.CpuCount, "2");
    EXPECT_EQ(d.MemoryInMb, "2048");
    EXPECT_EQ(d.RootDiskSizeInGb, "40");
    EXPECT_EQ(d.NetworkId, "n-1");
    EXPECT_EQ(d.VpcId, "vpc-1");
    EXPECT_EQ(d.AdditionalDiskOfferingId, "");
    EXPECT_EQ(d.AdditionalDiskSizeGb, "50");
    EXPECT_EQ(d.AdditionalDiskIops, "1000");
    EXPECT_TRUE(d.SwarmMaster);
    EXPECT_EQ(d.SwarmDiscovery, "token://abc");
    EXPECT_EQ(d.SwarmHost, "");
}

// The options that name files or ports are checked when they are read, before the first request;
// a refused one sends nothing and the options after it stay unread.
TEST_F(ResolveCloud, LaterOptionsCheckedBeforeAnyRequest) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "vantro-options-XXXXXX").string();
    const fs::path dir = ::mkdtemp(tmpl.data());
    std::ofstream(dir / "boot.sh") << "#!/bin/sh\n";
    std::ofstream(dir / "big") << std::string(64 * 1024 + 1, '#');
    std::ofstream(dir / "not-a-key") << "hello\n";
    std::ofstream(dir / "no-pub") << "-----BEGIN OPENSSH PRIVATE KEY-----\n"
                                     "b3BlbnNzaC1rZXktdjEAAAAABG5vbmU=\n"
                                     "-----END OPENSSH PRIVATE KEY-----\n";
    const auto path = [&](const char* name) { return (dir / name).string(); };
    using Overrides = std::map<std::string, CreateOptions::Value>;
    const auto ports = [](std::vector<std::string> p) {
        return CreateOptions::Value(std::move(p));
    };
    struct Case {
        std::string name;
        Overrides overrides;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"user data file missing",
         {{"vantro-userdata", path("gone")}},
         "Error reading the user data file: open " + path("gone") + ": No such file or directory"},
        {"user data file too large",
         {{"vantro-userdata", path("big")}},
         "Error reading the user data file: " + path("big") + " is larger than 65536 bytes"},
        {"user data file is a directory",
         {{"vantro-userdata", dir.string()}},
         "Error reading the user data file: " + dir.string() + " is not a regular file"},
        {"malformed port",
         {{"vantro-open-port", ports({"8080", "80/icmp"})}},
         "Invalid --vantro-open-port value \"80/icmp\": want PORT, PORT/tcp or PORT/udp"},
        {"port out of range",
         {{"vantro-open-port", ports({"70000"})}},
         "Invalid --vantro-open-port value \"70000\": the port must be from 1 to 65535"},
        {"the SSH port",
         {{"vantro-open-port", ports({"22/tcp"})}},
         "Invalid --vantro-open-port value \"22/tcp\": the driver forwards 22/tcp for SSH already"},
        {"the swarm port of a swarm master",
         {{"vantro-open-port", ports({"3376"})}, {"swarm-master", true}},
         "Invalid --vantro-open-port value \"3376\": the driver forwards 3376/tcp for swarm "
         "already"},
        {"ports with a private address",
         {{"vantro-open-port", ports({"8080"})}, {"vantro-use-private-ip", true}},
         "--vantro-open-port cannot be used with --vantro-use-private-ip: a machine reached on its "
         "private address has no public address to forward ports on"},
        {"own key missing",
         {{"vantro-ssh-key-path", path("gone")}},
         "Unable to use the SSH key: open " + path("gone") + ": No such file or directory"},
        {"own key without its .pub",
         {{"vantro-ssh-key-path", path("no-pub")}},
         "Unable to use the SSH key: open " + path("no-pub") + ".pub: No such file or directory"},
        {"own key that is no key",
         {{"vantro-ssh-key-path", path("not-a-key")}},
         "Unable to use the SSH key: " + path("not-a-key") +
             " is not an OpenSSH or PEM private key"},
    };
    for (const auto& c : cases) {
        Driver d;
        const auto s = SetConfigFromFlags(d, options(c.overrides), cloud);
        ASSERT_FALSE(s) << c.name;
        EXPECT_EQ(s.error().text(), c.want) << c.name;
        EXPECT_TRUE(sent->empty()) << c.name << ": a request was sent";
        EXPECT_EQ(d.TemplateId, "") << c.name << ": the options after it were read";
    }

    // Accepted, they land in the record, and the requests follow.
    expect({Reply::ok(R"({"id":"n-1","vpcId":"vpc-1"})")});
    Driver d;
    ::testing::internal::CaptureStdout();
    const auto s = SetConfigFromFlags(d,
                                      options({{"vantro-userdata", path("boot.sh")},
                                               {"vantro-open-port", ports({"8080", "53/udp"})}}),
                                      cloud);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "no warning for these options";
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(d.UserDataFile, path("boot.sh"));
    EXPECT_EQ(d.OpenPorts, (std::vector<std::string>{"8080/tcp", "53/udp"}));
    EXPECT_EQ(d.OwnSshKeyPath, "");
    EXPECT_EQ(lines(), (std::vector<std::string>{"GET /services/svc/env/networks/n-1"}));
    fs::remove_all(dir);
}

TEST_F(ResolveCloud, ResolverFailureStopsTheReads) {
    expect({Reply::status(404, "no such network")});
    Driver d;
    const auto s = SetConfigFromFlags(
        d, options({{"vantro-additional-disk-size-gb", std::string("50")}, {"swarm-master", true}}),
        cloud);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().as<client::VtrErrorResponse>()->StatusCode, 404);
    EXPECT_EQ(d.RootDiskSizeInGb, "");  // read before the network
    EXPECT_EQ(d.NetworkId, "n-1");
    EXPECT_EQ(d.AdditionalDiskSizeGb, "");  // never read
    EXPECT_FALSE(d.SwarmMaster);
}

TEST_F(ResolveCloud, PreCreateCheck) {
    struct Case {
        std::string name, cpu, diskOffering, size;
        std::vector<Reply> replies;
        std::vector<std::string> wantSent;
        std::string wantError;
    };
    const std::string co = "GET /services/svc/env/computeofferings/c-1";
    const std::string dof = "GET /services/svc/env/diskofferings/d-1";
    const Reply fixed = Reply::ok(R"({"id":"c-1","name":"Std","custom":false})");
    const std::vector<Case> cases = {
        {"fixed offering, no disk", "", "", "50", {fixed}, {co}, ""},
        {"fixed offering with a CPU count",
         "2",
         "",
         "",
         {fixed},
         {co},
         "Cannot have a CPU count or memory in MB because \"Std\" isn't a custom compute offering"},
        {"disk of fixed size with a size",
         "",
         "d-1",
         "50",
         {fixed, Reply::ok(R"({"id":"d-1","name":"20GB"})")},
         {co, dof},
         "Cannot have a Size in GB \"20GB\" isn't a custom size disk offering"},
        {"custom size disk",
         "",
         "d-1",
         "50",
         {fixed, Reply::ok(R"({"id":"d-1","name":"Custom","customSize":true})")},
         {co, dof},
         ""},
        {"compute offering unreadable",
         "",
         "d-1",
         "",
         {Reply::status(404, "gone")},
         {co},
         "Received HTTP status code 404"},
        {"disk offering unreadable",
         "",
         "d-1",
         "",
         {fixed, Reply::broken("reset by peer")},
         {co, dof},
         "reset by peer"},
    };
    for (const auto& c : cases) {
        sent->clear();
        expect(c.replies);
        Driver d = account();
        d.ComputeOfferingId = "c-1";
        d.CpuCount = c.cpu;
        d.AdditionalDiskOfferingId = c.diskOffering;
        d.AdditionalDiskSizeGb = c.size;
        const Driver before = d;
        const auto s = PreCreateCheck(d, cloud);
        EXPECT_EQ(lines(), c.wantSent) << c.name;
        if (c.wantError.empty()) {
            EXPECT_TRUE(s) << c.name << ": " << s.error().text();
        } else {
            ASSERT_FALSE(s) << c.name;
            EXPECT_NE(s.error().text().find(c.wantError), std::string::npos)
                << c.name << ": " << s.error().text();
        }
        EXPECT_EQ(d.AdditionalDiskSizeGb, before.AdditionalDiskSizeGb);
    }
}

}  // namespace
}  // namespace vantro::driver
