// What a failed or cut-short create leaves: the journal beside the key files as each request
// goes out, the undo that follows a failure, removal from the journal of a record that names
// nothing, and the power operations of such a record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "driver/create_journal.hpp"
#include "driver/operations.hpp"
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

Reply instanceCreated() {
    return Reply::ok(R"({"id":"i-1","ipAddress":"10.0.0.7","ipAddressId":"pip-1"})");
}
Reply volumes() {
    return Reply::ok(R"([{"id":"v-1","instanceId":"i-1","type":"data"}])");
}
Reply acquired() {
    return Reply::ok(R"({"id":"ip-1","ipaddress":"203.0.113.5"})");
}
Reply taskDone(const std::string& id, const std::string& result) {
    return Reply::ok(R"({"id":")" + id + R"(","status":"SUCCESS","result":)" + result + "}");
}
Reply taskPending(const std::string& id) {
    return Reply::ok(R"({"id":")" + id + R"(","status":"PENDING"})");
}

// Reads the journal at each request, to show what was on disk when the request went out.
class JournalAtEachRequest final : public client::HttpClient {
  public:
    JournalAtEachRequest(std::shared_ptr<const client::HttpClient> inner, fs::path file)
        : inner(std::move(inner)), file(std::move(file)) {}
    Expected<client::HttpReply> Send(const client::HttpRequest& request) const override {
        std::ifstream in(file);
        seen.push_back(in ? std::string((std::istreambuf_iterator<char>(in)), {}) : "");
        return inner->Send(request);
    }
    mutable std::vector<std::string> seen;

  private:
    std::shared_ptr<const client::HttpClient> inner;
    fs::path file;
};

class Undo : public testing::ScriptedCloud {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "vantro-undo-XXXXXX").string();
        store = ::mkdtemp(tmpl.data());
        fs::create_directories(store / "machines" / "m1");
    }
    void TearDown() override {
        fs::remove_all(store);
        ScriptedCloud::TearDown();
    }

    // The record as the host saves it before Create: options, no IDs.
    Driver machine() const {
        Driver d;
        d.MachineName = "m1";
        d.StorePath = store.string();
        d.ApiUrl = testing::kApiUrl;
        d.ApiKey = "secret-key";
        d.ServiceCode = "svc";
        d.EnvironmentName = "env";
        d.VpcId = "vpc-1";
        d.AdditionalDiskOfferingId = "d-1";
        return d;
    }
    fs::path journalFile() const { return store / "machines" / "m1" / "create-journal.json"; }
    void writeJournalFile(const std::vector<JournalEntry>& entries) const {
        ASSERT_TRUE(writeJournal(journalFile().string(), CreateJournal{entries}));
    }
    std::vector<JournalEntry> journalEntries() const {
        auto j = readJournal(journalFile().string());
        EXPECT_TRUE(j) << j.error().text();
        return j ? j->Entries : std::vector<JournalEntry>{};
    }

    template <class Op>
    std::string run(Op op, Driver& d, const Cloud& with) {
        ::testing::internal::CaptureStdout();
        const Status s = op(d, with);
        output = ::testing::internal::GetCapturedStdout();
        return s ? std::string() : s.error().text();
    }

    fs::path store;
    std::string output;
};

TEST_F(Undo, JournalIsWrittenBeforeEachRequestAndOwnerOnly) {
    const auto peek = std::make_shared<JournalAtEachRequest>(http, journalFile());
    const Cloud watched = makeCloud({.http = peek, .poll = client::PollPolicy{}});
    expect({Reply::pending(), taskDone("t-1", R"({"id":"i-1","ipAddressId":"pip-1"})"), volumes(),
            acquired(), Reply::ok(R"({"id":"r-1"})"), Reply::status(500, "rule failed"),
            Reply::ok(""), Reply::ok("")});
    Driver d = machine();
    const std::string error = run(Create, d, watched);
    EXPECT_TRUE(error.starts_with("[ERROR] Received HTTP status code 500\n")) << error;
    EXPECT_EQ(error.find("left on the cloud"), std::string::npos) << error;
    EXPECT_EQ(lines(), (std::vector<std::string>{kInstances, "GET /tasks/t-1", kVolumes, kAcquire,
                                                 kRule, kRule, kRelease, kDestroy}));
    const std::string instance =
        R"({"Kind":"instance","TaskId":"t-1","Id":"i-1","VolumeId":"v-1"})";
    const std::string address = R"({"Kind":"publicIp","Id":"ip-1"})";
    const std::vector<std::string> want = {
        R"([{"Kind":"instance"}])",
        R"([{"Kind":"instance","TaskId":"t-1"}])",
        R"([{"Kind":"instance","TaskId":"t-1","Id":"i-1"}])",
        "[" + instance + R"(,{"Kind":"publicIp"}])",
        "[" + instance + "," + address + R"(,{"Kind":"portForwardingRule","PublicIpId":"ip-1"}])",
        "[" + instance + "," + address +
            R"(,{"Kind":"portForwardingRule","Id":"r-1","PublicIpId":"ip-1"},)"
            R"({"Kind":"portForwardingRule","PublicIpId":"ip-1"}])",
        // The refused rule made nothing; the rules on this create's address go with it.
        "[" + instance + "," + address + "]",
        "[" + instance + "]",
    };
    ASSERT_EQ(peek->seen.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(peek->seen[i], R"({"Entries":)" + want[i] + "}\n") << "at " << lines()[i];
    }
    EXPECT_FALSE(fs::exists(journalFile())) << "everything was undone";
    EXPECT_EQ(d.Id + d.PublicIpId + d.AdditionalVolumeId, "");
    EXPECT_NE(output.find("Removing what the failed create made...\n"), std::string::npos);

    // A journal that stays is readable by its owner only.
    expect({instanceCreated(), volumes(), Reply::status(409), Reply::status(500)});
    Driver again = machine();
    EXPECT_NE(run(Create, again, cloud), "");
    struct stat st {};
    ASSERT_EQ(::stat(journalFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(journalFile().string() + ".new"));
}

// The undo that fails names what is left, after the create's own error, and the record and the
// journal keep it for rm.
TEST_F(Undo, FailedUndoNamesWhatIsLeft) {
    struct Case {
        std::string name;
        std::vector<Reply> replies;
        std::string wantError, wantSuffix;  // the create's error, then what is left
        std::vector<std::string> wantLeft;  // describe() of what the journal keeps
    };
    const std::vector<Case> cases = {
        {"destroy refused",
         {instanceCreated(), volumes(), Reply::status(409), Reply::status(500)},
         "Error acquiring the new public ip [ERROR] Received HTTP status code 409\n",
         "\n; left on the cloud: instance i-1",
         {"instance i-1"}},
        {"release and destroy refused",
         {instanceCreated(), volumes(), acquired(), Reply::status(500), Reply::broken("EOF"),
          Reply::status(503)},
         "[ERROR] Received HTTP status code 500\n",
         "\n; left on the cloud: instance i-1, public IP ip-1",
         {"instance i-1", "public IP ip-1"}},
        {"address already gone, destroy refused",
         {instanceCreated(), volumes(), acquired(), Reply::status(500), Reply::status(404),
          Reply::status(500)},
         "[ERROR] Received HTTP status code 500\n",
         "\n; left on the cloud: instance i-1",
         {"instance i-1"}},
    };
    for (const auto& c : cases) {
        sent->clear();
        fs::remove(journalFile());
        expect(c.replies);
        Driver d = machine();
        const std::string error = run(Create, d, cloud);
        EXPECT_TRUE(error.starts_with(c.wantError) && error.ends_with(c.wantSuffix))
            << c.name << ": " << error;
        std::vector<std::string> left;
        for (const auto& e : journalEntries()) {
            left.push_back(describe(e));
        }
        EXPECT_EQ(left, c.wantLeft) << c.name;
        EXPECT_EQ(d.Id, "i-1") << c.name << ": the record names the instance that is left";
    }
}

// Removal of the record saved before Create, with the journal the create left: the same
// requests as for a recorded machine, tasks followed for IDs that never came, and no journal
// after success.
TEST_F(Undo, RemoveFromTheJournal) {
    const JournalEntry instanceOfTask{.Kind = "instance", .TaskId = "t-9"};
    const JournalEntry instance{.Kind = "instance", .Id = "i-1", .VolumeId = "v-1"};
    const JournalEntry address{.Kind = "publicIp", .Id = "ip-1"};
    const JournalEntry addressOfTask{.Kind = "publicIp", .TaskId = "t-8"};
    struct Case {
        std::string name;
        std::vector<JournalEntry> journal;
        std::vector<Reply> replies;
        std::vector<std::string> wantSent;
        std::string wantError;  // "" = success, and the journal is gone
        std::vector<std::string> wantLeft;
    };
    const std::vector<Case> cases = {
        {"instance and address: the address first",
         {instance, address},
         {Reply::ok(""), Reply::ok("")},
         {kRelease, kDestroy},
         "",
         {}},
        {"an instance known only by its task",
         {instanceOfTask},
         {taskDone("t-9", R"({"id":"i-9"})"), volumes(), Reply::ok("")},
         {"GET /tasks/t-9", kVolumes, "DELETE /services/svc/env/instances/i-9"},
         "",
         {}},
        {"the task failed: nothing was made",
         {instanceOfTask},
         {Reply::ok(R"({"id":"t-9","status":"FAILED"})")},
         {"GET /tasks/t-9"},
         "",
         {}},
        {"both already gone",
         {instance, addressOfTask},
         {taskDone("t-8", R"({"id":"ip-1"})"), Reply::status(404), Reply::status(404)},
         {"GET /tasks/t-8", kRelease, kDestroy},
         "",
         {}},
        {"the destroy fails: rm says so and keeps the journal",
         {instance, address},
         {Reply::ok(""), Reply::broken("EOF")},
         {kRelease, kDestroy},
         "Error removing what the create of m1 made: EOF; left on the cloud: instance i-1",
         {"instance i-1"}},
        {"a request whose answer never came",
         {JournalEntry{.Kind = "instance"}},
         {},
         {},
         "Error removing what the create of m1 made: the ID of the instance never came, so it "
         "cannot be removed; left on the cloud: instance whose ID never came",
         {"instance whose ID never came"}},
    };
    for (const auto& c : cases) {
        sent->clear();
        writeJournalFile(c.journal);
        expect(c.replies);
        Driver d = machine();
        EXPECT_EQ(run(Remove, d, cloud), c.wantError) << c.name;
        EXPECT_EQ(lines(), c.wantSent) << c.name;
        std::vector<std::string> left;
        if (fs::exists(journalFile())) {
            for (const auto& e : journalEntries()) {
                left.push_back(describe(e));
            }
        }
        EXPECT_EQ(left, c.wantLeft) << c.name;
        for (const auto& s : *sent) {
            if (s.line() == kDestroy) {
                EXPECT_EQ(s.body.value_or(""),
                          R"({"purgeImmediately":true,"volumeIdsToDelete":["v-1"]})");
            }
        }
    }
    // No IDs and no journal: a machine that never reached the cloud.
    fs::remove(journalFile());
    sent->clear();
    Driver d = machine();
    EXPECT_EQ(run(Remove, d, cloud), "");
    EXPECT_TRUE(sent->empty());
    // A damaged journal is no reason to count the machine as removed.
    std::ofstream(journalFile()) << "{\"Entries\":[";
    EXPECT_NE(run(Remove, d, cloud).find("is damaged"), std::string::npos);
    EXPECT_TRUE(sent->empty());
}

// A successful removal of a recorded machine leaves no journal behind; one whose data volume
// was never recorded has it looked up, so that it does not stay behind.
TEST_F(Undo, RemoveOfARecordedMachine) {
    writeJournalFile({JournalEntry{.Kind = "instance", .Id = "i-1"}});
    expect({volumes(), Reply::ok("")});
    Driver d = machine();
    d.Id = "i-1";
    EXPECT_EQ(run(Remove, d, cloud), "");
    EXPECT_EQ(lines(), (std::vector<std::string>{kVolumes, kDestroy}));
    EXPECT_EQ(sent->back().body.value_or(""),
              R"({"purgeImmediately":true,"volumeIdsToDelete":["v-1"]})");
    EXPECT_FALSE(fs::exists(journalFile()));
}

// A journaled task that stays pending is followed only as long as the undo's total.
TEST_F(Undo, TaskWaitIsBounded) {
    writeJournalFile({JournalEntry{.Kind = "instance", .TaskId = "t-9"}});
    for (int i = 0; i < 200; ++i) {
        expect({taskPending("t-9")});
    }
    CloudParts parts = cloud.parts();
    parts.poll.milliseconds = 20;
    parts.undoTotal = std::chrono::milliseconds(300);
    const Cloud bounded = makeCloud(parts);
    Driver d = machine();
    const auto began = std::chrono::steady_clock::now();
    const std::string error = run(Remove, d, bounded);
    const auto took = std::chrono::steady_clock::now() - began;
    script->clear();
    EXPECT_EQ(error,
              "Error removing what the create of m1 made: stopped waiting for task t-9, which is "
              "still pending; left on the cloud: instance of task t-9");
    EXPECT_LT(took, std::chrono::seconds(20)) << "bounded by the undo's total";
    EXPECT_GT(sent->size(), 1u) << "the task was followed";
}

// The host goes away while the instance task is pending: the create stops following it,
// learns the instance from the task and destroys it before AbandonCreate returns; a later
// create asks for nothing.
TEST_F(Undo, HostLossDuringCreate) {
    std::promise<void> waiting;
    std::atomic<bool> told = false;
    CloudParts parts = cloud.parts();
    parts.poll.sleepUntil = [&, stop = parts.stop](client::PollPolicy::Clock::time_point when) {
        if (!told.exchange(true)) {
            waiting.set_value();
        }
        stop->sleepUntil(when);
    };
    const Cloud watched = makeCloud(parts);
    expect({Reply::pending(), taskPending("t-1"),
            taskDone("t-1", R"({"id":"i-1","ipAddressId":"pip-1"})"), volumes(), Reply::ok("")});
    Driver d = machine();
    std::string error;
    std::thread create([&] { error = run(Create, d, watched); });
    waiting.get_future().wait();
    AbandonCreate(watched);
    create.join();
    EXPECT_EQ(error,
              "Error creating the new instance m1: stopped waiting for task t-1, which is still "
              "pending");
    EXPECT_EQ(lines(), (std::vector<std::string>{kInstances, "GET /tasks/t-1", "GET /tasks/t-1",
                                                 kVolumes, kDestroy}));
    EXPECT_FALSE(fs::exists(journalFile()));

    sent->clear();
    Driver later = machine();
    EXPECT_EQ(run(Create, later, watched),
              "Error creating the new instance m1: the host has gone away, so the create stops "
              "here");
    EXPECT_TRUE(sent->empty());
}

// No instance recorded: no power operation reads a state or acts on the instance collection.
TEST_F(Undo, PowerWithoutAnInstance) {
    for (const auto& [name, op] :
         std::vector<std::pair<std::string, Status (*)(Driver&, const Cloud&)>>{
             {"start", Start}, {"stop", Stop}, {"restart", Restart}, {"stop", Kill}}) {
        Driver d = machine();
        EXPECT_EQ(run(op, d, cloud),
                  "No instance is recorded for this machine (its create did not finish), so "
                  "there is nothing to " +
                      name);
        EXPECT_EQ(output, "");
        EXPECT_TRUE(sent->empty()) << name;
    }
}

}  // namespace
}  // namespace vantro::driver
