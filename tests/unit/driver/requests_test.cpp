// What the driver asks of the API, as the bodies that go on the wire, and how it reads the
// API's state texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/create_steps.hpp"
#include "driver/power.hpp"
#include "driver/remove_steps.hpp"
#include "driver/user_data.hpp"
#include "json/codec.hpp"

namespace vantro::driver {
namespace {

TEST(Requests, StateTable) {
    struct Case {
        std::string api;
        MachineState want;
    };
    const std::vector<Case> cases = {
        {"Running", MachineState::Running},
        {"Starting", MachineState::Starting},
        {"Stopping", MachineState::Running},
        {"Stopped", MachineState::Stopped},
        {"Shutdowned", MachineState::Stopped},
        {"Rebooting", MachineState::Stopped},
        {"Destroyed", MachineState::Stopped},
        {"Expunging", MachineState::Stopped},
        {"Migrating", MachineState::Paused},
        {"Error", MachineState::Error},
        {"Unknown", MachineState::Error},
        {"running", MachineState::None},
        {"RUNNING", MachineState::None},
        {"Running ", MachineState::None},
        {"", MachineState::None},
        {"Paused", MachineState::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stateFromApi(c.api), c.want) << c.api;
    }
}

TEST(Requests, DestroyBody) {
    struct Case {
        std::string volumeId, want;
    };
    const std::vector<Case> cases = {
        {"", R"({"purgeImmediately":true})"},
        {"v-1", R"({"purgeImmediately":true,"volumeIdsToDelete":["v-1"]})"},
    };
    for (const auto& c : cases) {
        Driver d;
        d.Id = "i-1";
        d.PublicIpId = "ip-1";  // released on its own, never named here
        d.AdditionalVolumeId = c.volumeId;
        EXPECT_EQ(json::encode(destroyRequest(d)), c.want);
    }
}

TEST(Requests, InstanceBody) {
    const std::string key = "ssh-rsa AAAA\n";
    // Keys in the record's field order; empty fields are left out, the recovery point never.
    const std::string plain =
        R"({"name":"m1","templateId":"t-1","sshKeyName":"m1","computeOfferingId":"c-1",)"
        R"("networkId":"n-1","recoveryPoint":{},"publicKey":"ssh-rsa AAAA\n"})";
    struct Case {
        std::string name, cpu, memory, rootDisk;
        std::string want;  // the body, or the error's text
        bool ok = true;
    };
    const std::vector<Case> cases = {
        {"no numbers", "", "", "", plain},
        {"custom offering and root disk", "2", "2048", "40",
         R"({"name":"m1","templateId":"t-1","sshKeyName":"m1","computeOfferingId":"c-1",)"
         R"("cpuCount":2,"memoryInMB":2048,"networkId":"n-1","recoveryPoint":{},)"
         R"("publicKey":"ssh-rsa AAAA\n","rootVolumeSizeInGb":40})"},
        {"numbers that are not give 0", "abc", "1.5", "", plain},
        {"root disk not a number", "", "", "abc",
         "Unable to read the root disk size \"abc\": not a decimal integer", false},
        {"root disk too large", "", "", "99999999999999999999",
         "Unable to read the root disk size \"99999999999999999999\": value out of range", false},
    };
    for (const auto& c : cases) {
        Driver d;
        d.MachineName = "m1";
        d.TemplateId = "t-1";
        d.ComputeOfferingId = "c-1";
        d.NetworkId = "n-1";
        d.VpcId = "vpc-1";  // never part of the instance request
        d.CpuCount = c.cpu;
        d.MemoryInMb = c.memory;
        d.RootDiskSizeInGb = c.rootDisk;
        const auto request = buildInstanceRequest(d, key);
        ASSERT_EQ(request.has_value(), c.ok) << c.name;
        EXPECT_EQ(request ? json::encode(*request) : request.error().text(), c.want) << c.name;
    }
}

TEST(Requests, InstanceBodyWithDataDisk) {
    struct Case {
        std::string size, iops;
    };
    for (const auto& c : std::vector<Case>{{"50", "1000"}, {"", ""}}) {
        Driver d;
        d.MachineName = "m1";
        d.AdditionalDiskOfferingId = "d-1";
        d.AdditionalDiskSizeGb = c.size;
        d.AdditionalDiskIops = c.iops;
        const auto request = buildInstanceRequest(d, "k\n");
        ASSERT_TRUE(request);
        EXPECT_EQ(request->UserData, kDataDiskUserData);
        EXPECT_EQ(request->AdditionalDiskOfferingId, "d-1");
        EXPECT_EQ(request->AdditionalDiskSizeInGb, c.size);
        EXPECT_EQ(request->AdditionalDiskIops, c.iops);
    }
    // Without an offering the size and IOPS are never sent.
    Driver d;
    d.AdditionalDiskSizeGb = "50";
    d.AdditionalDiskIops = "1000";
    const auto request = buildInstanceRequest(d, "k\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->UserData, "");
    EXPECT_EQ(request->AdditionalDiskSizeInGb, "");
    EXPECT_EQ(request->AdditionalDiskIops, "");
}

}  // namespace
}  // namespace vantro::driver
