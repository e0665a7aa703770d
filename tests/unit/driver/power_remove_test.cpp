// State, power and removal against scripted replies: which request each API state leads to, and
// which failures removal takes as "already gone".
#include <gtest/gtest.h>

#include <algorithm>

#include "driver/operations.hpp"
#include "scripted_api.hpp"

namespace vantro::driver {
namespace {

using testing::Reply;

Driver machine() {
    Driver d;
    d.ApiUrl = "https://api.example/v1";
    d.ApiKey = "secret-key";
    d.ServiceCode = "svc";
    d.EnvironmentName = "env";
    d.Id = "i-1";
    return d;
}

class Power : public testing::ScriptedCloud {};

const std::string kGet = "GET /services/svc/env/instances/i-1";

Reply inState(const std::string& state) {
    return Reply::ok(R"({"id":"i-1","state":")" + state + R"("})");
}

std::string action(const std::string& op) {
    return "POST /services/svc/env/instances/i-1?operation=" + op;
}

TEST_F(Power, StateTable) {
    // For each API state: GetState, and what Start, Stop, Kill and Restart then do.
    struct Case {
        std::string api;
        MachineState state;
        std::string start, stop, restart;  // the action sent, or the line / error instead
    };
    const std::string running = "Machine is already running";
    const std::string starting = "Machine is already starting";
    const std::string stopped = "Machine is already stopped";
    const std::string restartRefused = "Machine is stopped, use start command to start it";
    const std::vector<Case> cases = {
        {"Running", MachineState::Running, running, "stop", "reboot"},
        {"Stopping", MachineState::Running, running, "stop", "reboot"},
        {"Starting", MachineState::Starting, starting, "stop", "reboot"},
        {"Stopped", MachineState::Stopped, "start", stopped, restartRefused},
        {"Shutdowned", MachineState::Stopped, "start", stopped, restartRefused},
        {"Rebooting", MachineState::Stopped, "start", stopped, restartRefused},
        {"Destroyed", MachineState::Stopped, "start", stopped, restartRefused},
        {"Expunging", MachineState::Stopped, "start", stopped, restartRefused},
        {"Migrating", MachineState::Paused, "start", "stop", "reboot"},
        {"Error", MachineState::Error, "start", "stop", "reboot"},
        {"Unknown", MachineState::Error, "start", "stop", "reboot"},
        {"running", MachineState::None, "start", "stop", "reboot"},
        {"", MachineState::None, "start", "stop", "reboot"},
    };
    const std::string getting = "Getting state of the vantro instance...\n";
    for (const auto& c : cases) {
        sent->clear();
        expect({inState(c.api)});
        Driver d = machine();
        ::testing::internal::CaptureStdout();
        const auto state = GetState(d, cloud);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), getting) << c.api;
        ASSERT_TRUE(state) << c.api;
        EXPECT_EQ(*state, c.state) << c.api;

        struct Op {
            const char* name;
            Status (*run)(Driver&, const Cloud&);
            std::string want;
        };
        const Op ops[] = {{"Start", Start, c.start},
                          {"Stop", Stop, c.stop},
                          {"Kill", Kill, c.stop},
                          {"Restart", Restart, c.restart}};
        for (const auto& op : ops) {
            sent->clear();
            const bool acts = op.want == "start" || op.want == "stop" || op.want == "reboot";
            expect({inState(c.api)});
            if (acts) {
                expect({Reply::ok("")});
            }
            ::testing::internal::CaptureStdout();
            const auto s = op.run(d, cloud);
            const std::string out = ::testing::internal::GetCapturedStdout();
            std::vector<std::string> want = {kGet};
            if (acts) {
                want.push_back(action(op.want));
                EXPECT_TRUE(s) << c.api << " " << op.name;
                EXPECT_EQ(out, getting) << c.api << " " << op.name;
                EXPECT_EQ(sent->back().body, std::optional<std::string>("")) << "empty body";
            } else if (op.want == restartRefused) {
                ASSERT_FALSE(s) << c.api;
                EXPECT_EQ(s.error().text(), restartRefused);
                EXPECT_EQ(out, getting) << c.api << " " << op.name;
            } else {
                EXPECT_TRUE(s) << c.api << " " << op.name;
                EXPECT_EQ(out, getting + op.want + "\n") << c.api << " " << op.name;
            }
            EXPECT_EQ(lines(), want) << c.api << " " << op.name;
        }
    }
}

TEST_F(Power, Failures) {
    // The instance cannot be read: the Error state with the error, and no action.
    expect({Reply::status(404, "no such instance")});
    Driver d = machine();
    ::testing::internal::CaptureStdout();
    const auto state = GetState(d, cloud);
    ASSERT_FALSE(state);
    EXPECT_EQ(state.error().as<client::VtrErrorResponse>()->StatusCode, 404);
    for (Status (*op)(Driver&, const Cloud&) : {Start, Stop, Restart, Kill}) {
        sent->clear();
        expect({Reply::broken("connection refused")});
        const auto s = op(d, cloud);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), "connection refused");
        EXPECT_EQ(lines(), std::vector<std::string>{kGet});
    }
    // The action itself fails: its error, unchanged.
    sent->clear();
    expect({inState("Stopped"), Reply::failedTask()});
    const auto s = Start(d, cloud);
    ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().as<client::VtrErrorResponse>(), nullptr);
}

// The URL is given for a running machine only, and nothing is logged: the host shows Info lines
// on the output that scripts evaluate.
TEST_F(Power, URL) {
    struct Case {
        std::string name;
        Reply reply;
        bool usePrivate;
        std::string publicIp, privateIp, want, wantError;
    };
    const std::string notRunning = "Host is not running";
    const std::vector<Case> cases = {
        {"running", inState("Running"), false, "203.0.113.5", "10.0.0.7", "tcp://203.0.113.5:2376",
         ""},
        {"running, private", inState("Running"), true, "203.0.113.5", "10.0.0.7",
         "tcp://10.0.0.7:2376", ""},
        {"stopping counts as running", inState("Stopping"), false, "203.0.113.5", "",
         "tcp://203.0.113.5:2376", ""},
        {"running without an address", inState("Running"), false, "", "10.0.0.7", "", ""},
        {"stopped", inState("Stopped"), false, "203.0.113.5", "", "", notRunning},
        {"starting", inState("Starting"), false, "203.0.113.5", "", "", notRunning},
        {"unknown state", inState("running"), false, "203.0.113.5", "", "", notRunning},
        {"error state", inState("Error"), false, "203.0.113.5", "", "", notRunning},
        {"cannot be read", Reply::status(404, "no such instance"), false, "203.0.113.5", "", "",
         "[ERROR] Received HTTP status code 404\n"},
        {"transport failure", Reply::broken("EOF"), false, "203.0.113.5", "", "", "EOF"},
    };
    for (const auto& c : cases) {
        sent->clear();
        expect({c.reply});
        Driver d = machine();
        d.UsePrivateIp = c.usePrivate;
        d.PublicIp = c.publicIp;
        d.PrivateIp = c.privateIp;
        ::testing::internal::CaptureStdout();
        const auto url = GetURL(d, cloud);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << c.name;
        EXPECT_EQ(lines(), std::vector<std::string>{kGet}) << c.name;
        if (c.wantError.empty()) {
            ASSERT_TRUE(url) << c.name << ": " << url.error().text();
            EXPECT_EQ(*url, c.want) << c.name;
        } else {
            ASSERT_FALSE(url) << c.name;
            EXPECT_EQ(url.error().text().substr(0, c.wantError.size()), c.wantError) << c.name;
        }
    }
}

class RemoveTest : public testing::ScriptedCloud {};

TEST_F(RemoveTest, Cases) {
    const std::string release = "DELETE /services/svc/env/publicipaddresses/ip-1";
    const std::string destroy = "DELETE /services/svc/env/instances/i-1";
    const std::string releasing = "Releasing public ip address...\n";
    const std::string ipGone = "Public IP was not found, assuming it was already deleted...\n";
    const std::string instanceGone = "Instance was not found, assuming it was already deleted...\n";
    struct Case {
        std::string name, publicIpId, volumeId;
        std::vector<Reply> replies;
        std::vector<std::string> wantSent;
        std::string wantOut, wantError;
    };
    const std::vector<Case> cases = {
        {"both", "ip-1", "v-1", {Reply::ok(""), Reply::ok("")}, {release, destroy}, releasing, ""},
        {"no public IP", "", "", {Reply::ok("")}, {destroy}, "", ""},
        {"address already released",
         "ip-1",
         "",
         {Reply::status(404), Reply::ok("")},
         {release, destroy},
         releasing + ipGone,
         ""},
        {"release forbidden",
         "ip-1",
         "",
         {Reply::status(403)},
         {release},
         releasing,
         "[ERROR] Received HTTP status code 403\n"},
        {"release fails",
         "ip-1",
         "",
         {Reply::status(500)},
         {release},
         releasing,
         "[ERROR] Received HTTP status code 500\n"},
        {"release task failed",
         "ip-1",
         "",
         {Reply::failedTask()},
         {release},
         releasing,
         "[ERROR] Received HTTP status code 200\n"},
        {"release transport failure",
         "ip-1",
         "",
         {Reply::broken("EOF")},
         {release},
         releasing,
         "EOF"},
        {"instance already gone",
         "ip-1",
         "",
         {Reply::ok(""), Reply::status(404)},
         {release, destroy},
         releasing + instanceGone,
         ""},
        {"both already gone",
         "ip-1",
         "v-1",
         {Reply::status(404), Reply::status(404)},
         {release, destroy},
         releasing + ipGone + instanceGone,
         ""},
        {"release accepted, its task fetch answered 404",
         "ip-1",
         "",
         {Reply::pending(), Reply::status(404, "no such task")},
         {release, "GET /tasks/t-1"},
         releasing,
         "[ERROR] Received HTTP status code 404\n"},
        {"destroy accepted, its task fetch answered 404",
         "ip-1",
         "",
         {Reply::ok(""), Reply::pending(), Reply::status(404, "no such task")},
         {release, destroy, "GET /tasks/t-1"},
         releasing,
         "[ERROR] Received HTTP status code 404\n"},
        {"destroy accepted, its task fetch refused without errors",
         "",
         "",
         {Reply::pending(), Reply::noErrors(404)},
         {destroy, "GET /tasks/t-1"},
         "",
         "Unexpected. Received status 404 but no errors in response body"},
        {"destroy fails",
         "ip-1",
         "",
         {Reply::ok(""), Reply::status(500)},
         {release, destroy},
         releasing,
         "[ERROR] Received HTTP status code 500\n"},
    };
    for (const auto& c : cases) {
        sent->clear();
        expect(c.replies);
        Driver d = machine();
        d.PublicIpId = c.publicIpId;
        d.AdditionalVolumeId = c.volumeId;
        const Driver before = d;
        ::testing::internal::CaptureStdout();
        const auto s = Remove(d, cloud);
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(lines(), c.wantSent) << c.name;
        EXPECT_EQ(out, c.wantOut) << c.name;
        EXPECT_EQ(s ? std::string() : s.error().text().substr(0, c.wantError.size()), c.wantError)
            << c.name;
        EXPECT_EQ(d.PublicIpId, before.PublicIpId) << c.name << ": the record is unchanged";
        EXPECT_EQ(d.Id, before.Id) << c.name;
        const auto sentDestroy = std::find_if(sent->begin(), sent->end(),
                                              [&](const auto& s) { return s.line() == destroy; });
        if (sentDestroy != sent->end()) {
            EXPECT_EQ(sentDestroy->body.value_or(""),
                      c.volumeId.empty() ? std::string(R"({"purgeImmediately":true})")
                                         : R"({"purgeImmediately":true,"volumeIdsToDelete":[")" +
                                               c.volumeId + R"("]})")
                << c.name;
        }
        if (sent->size() > 0 && sent->front().line() == release) {
            EXPECT_EQ(sent->front().body, std::optional<std::string>("")) << c.name;
        }
    }
}

// A machine whose create failed before the instance existed: the address is released, and no
// delete goes to the instance collection itself.
TEST_F(RemoveTest, WithoutAnInstanceSendsNoDestroy) {
    sent->clear();
    expect({Reply::ok("")});
    Driver d = machine();
    d.Id.clear();
    d.PublicIpId = "ip-1";
    ::testing::internal::CaptureStdout();
    const auto s = Remove(d, cloud);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(lines(), std::vector<std::string>{"DELETE /services/svc/env/publicipaddresses/ip-1"});
    EXPECT_EQ(out,
              "Releasing public ip address...\n"
              "No instance was recorded for this machine, nothing to destroy\n");
}

}  // namespace
}  // namespace vantro::driver
