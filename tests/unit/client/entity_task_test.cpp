/*
 * Checks the entity, configuration and task services over HTTP against a local server that returns
 * queued replies and records requests. A changing call such as Create reads a task from its reply,
 * polls it through TaskApi while it is pending, and returns the result as raw JSON text or an
 * error whose type tells what failed. Replies are used up in the order queued, so they are queued
 * before the call. The later tests take the parts singly: isNotFound, parseTask, the Task
 * predicates, the ticker and the polling policy.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/api/api.hpp"
#include "client/configuration/configuration.hpp"
#include "client/services/entity.hpp"
#include "client/services/task.hpp"
#include "support/http_test_server.hpp"

namespace vantro::client {
namespace {

using test::HttpTestServer;
using test::RecordedRequest;
using test::Reply;
using namespace std::chrono_literals;

// The order of the members must stay, as they are built in it: api takes the server's URL, tasks
// takes api, and entity takes both.
struct Fixture {
    HttpTestServer server;
    ApiClientPtr api = std::make_shared<VtrApiClient>(server.url() + "/v1", "key");
    std::shared_ptr<const TaskService> tasks = std::make_shared<TaskApi>(api);
    EntityApi entity{api, tasks, "svc", "env", "instances"};

    // Every status from 300 up gets the reason "Not Found", which is why a 500 appears as "500 Not
    // Found" in the texts the Errors test expects.
    void reply(int status, const std::string& body) {
        server.enqueue(Reply::json(status, status < 300 ? "OK" : "Not Found", body));
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& r : server.requests()) {
            // The body follows a space, so a request without a body ends in "HTTP/1.1 " with that
            // space; the expected lines below keep it.
            out.push_back(r.requestLine + " " + r.body);
        }
        return out;
    }
};

TEST(EntityApiTest, Requests) {
    struct Case {
        std::string name;
        std::function<Expected<std::string>(const EntityApi&)> call;
        std::vector<std::string> replies;  // bodies of 200 replies, in order
        std::vector<std::string> wantRequests;
        std::string wantData;
    };
    const Options none;
    // A path without options still ends in a bare question mark. When the first reply to a
    // changing call says SUCCESS, its own data is returned; otherwise the task is fetched and the
    // result member inside its data is returned. For t1 pending, {"id": "i9"} therefore comes from
    // the second reply.
    const std::vector<Case> cases = {
        {"get",
         [&](const EntityApi& e) { return e.Get("i1", none); },
         {R"({"data":{"id": "i1"}})"},
         {"GET /v1/services/svc/env/instances/i1? HTTP/1.1 "},
         R"({"id": "i1"})"},
        {"get with an empty id is the list request",
         [&](const EntityApi& e) { return e.Get("", none); },
         {R"({"data":[]})"},
         {"GET /v1/services/svc/env/instances? HTTP/1.1 "},
         "[]"},
        {"list with options",
         [&](const EntityApi& e) {
             // The options go out sorted by key, a before vpc_id, and form-encoded: the slash
             // becomes %2F and the space a plus sign.
             return e.List(Options{{"vpc_id", "v 1"}, {"a", "/"}});
         },
         {R"({"data":[ 1, 2 ]})"},
         {"GET /v1/services/svc/env/instances?a=%2F&vpc_id=v+1 HTTP/1.1 "},
         "[ 1, 2 ]"},
        {"create answered with success in lower case: no task request",
         [&](const EntityApi& e) { return e.Create(R"({"name":"m"})", none); },
         {R"({"taskId":"t1","taskStatus":"success","data":{"id":"i9"}})"},
         {R"(POST /v1/services/svc/env/instances? HTTP/1.1 {"name":"m"})"},
         R"({"id":"i9"})"},
        {"create followed through its task",
         [&](const EntityApi& e) { return e.Create("{}", none); },
         {R"({"taskId":"t1","taskStatus":"PENDING"})",
          R"({"data":{"id":"t1","status":"SUCCESS","result":{"id": "i9"}}})"},
         {"POST /v1/services/svc/env/instances? HTTP/1.1 {}", "GET /v1/tasks/t1? HTTP/1.1 "},
         R"({"id": "i9"})"},
        {"reply without task status or id polls tasks/ itself",
         [&](const EntityApi& e) { return e.Update("i1", "{}", none); },
         {"{}", R"({"data":{"status":"SUCCESS"}})"},
         {"PUT /v1/services/svc/env/instances/i1? HTTP/1.1 {}", "GET /v1/tasks? HTTP/1.1 "},
         ""},
        {"delete sends its empty body",
         [&](const EntityApi& e) { return e.Delete("i1", "", none); },
         {R"({"taskStatus":"SUCCESS"})"},
         {"DELETE /v1/services/svc/env/instances/i1? HTTP/1.1 "},
         ""},
        {"execute sets the operation over the caller's",
         [&](const EntityApi& e) {
             // Both sides give an operation: the argument start wins over stop in the request,
             // while force passes through.
             const Options mine{{"operation", "stop"}, {"force", "true"}};
             auto r = e.Execute("i1", "start", "{}", mine);
             EXPECT_EQ(mine.at("operation"), "stop");  // the caller's map is not changed
             return r;
         },
         {R"({"taskStatus":"Success","data":"ok"})"},
         {"POST /v1/services/svc/env/instances/i1?force=true&operation=start HTTP/1.1 {}"},
         R"("ok")"},
        {"task of another status ends polling and counts as success",
         [&](const EntityApi& e) { return e.Create("{}", none); },
         {R"({"taskId":"t2","taskStatus":"QUEUED"})", R"({"data":{"id":"t2","status":""}})"},
         {"POST /v1/services/svc/env/instances? HTTP/1.1 {}", "GET /v1/tasks/t2? HTTP/1.1 "},
         ""},
        {"task reply with an empty error list is a completed task",
         [&](const EntityApi& e) { return e.Create("{}", none); },
         {R"({"taskId":"t3"})", R"({"errors":[],"data":{"result":[1]}})"},
         {"POST /v1/services/svc/env/instances? HTTP/1.1 {}", "GET /v1/tasks/t3? HTTP/1.1 "},
         "[1]"},
    };
    for (const auto& c : cases) {
        // A new server for each case keeps replies and recorded requests from carrying over into
        // the next.
        Fixture f;
        for (const auto& body : c.replies) {
            f.reply(200, body);
        }
        const auto got = c.call(f.entity);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
        // Compared as text: the space kept in {"id": "i1"} shows that the data is handed on as it
        // stood in the reply and not written anew.
        EXPECT_EQ(*got, c.wantData) << c.name;
        EXPECT_EQ(f.lines(), c.wantRequests) << c.name;
        // The key header must be on the task fetches too, not just on the first request.
        for (const auto& r : f.server.requests()) {
            EXPECT_EQ(r.header("VT-Api-Key"), "key") << c.name;
        }
    }
}

// An ID, from the caller or from a reply, stays one path segment: what a segment may not hold
// is escaped, and an ID that would name another path is refused before anything is sent.
TEST(EntityApiTest, IdsStayOnePathSegment) {
    struct Case {
        std::string name;
        // Takes both services because the same ID rules are checked on each; a case uses one and
        // ignores the other.
        std::function<Expected<std::string>(const EntityApi&, const ConfigurationApi&)> call;
        std::vector<std::string> replies;  // bodies of 200 replies, in order
        std::vector<std::string> wantRequests;
        std::string wantError;  // "" = success
    };
    const Options none;
    const std::string uuid = "9f1c2d3e-0000-4000-8000-00000000000a";
    // Dots are not escaped, so ../../x goes out as the single segment ..%2F..%2Fx, but an ID that
    // is exactly . or .. would still act as a dot segment and is refused. An empty ID is refused
    // for Delete, Update and Execute, where it would address the whole collection; Get with an
    // empty ID is the list request, as tested above.
    const std::vector<Case> cases = {
        {"a UUID goes out as it is",
         [&](const EntityApi& e, const ConfigurationApi&) { return e.Get(uuid, none); },
         {R"({"data":{}})"},
         {"GET /v1/services/svc/env/instances/" + uuid + "? HTTP/1.1 "},
         ""},
        {"dot segments",
         [&](const EntityApi& e, const ConfigurationApi&) { return e.Delete("../../x", "", none); },
         {R"({"taskStatus":"SUCCESS"})"},
         {"DELETE /v1/services/svc/env/instances/..%2F..%2Fx? HTTP/1.1 "},
         ""},
        {"query and fragment",
         [&](const EntityApi& e, const ConfigurationApi&) { return e.Get("a?b#c", none); },
         {R"({"data":{}})"},
         {"GET /v1/services/svc/env/instances/a%3Fb%23c? HTTP/1.1 "},
         ""},
        {"percent, space, separators and bytes beyond ASCII",
         [&](const EntityApi& e, const ConfigurationApi&) {
             // Escaping goes byte by byte: the two bytes of the accented letter become %C3%A9 and
             // the control byte %01. A space in the path is %20, unlike the plus sign used in the
             // query.
             return e.Update("50%;x y,\xc3\xa9\x01", "{}", none);
         },
         {R"({"taskStatus":"SUCCESS"})"},
         {"PUT /v1/services/svc/env/instances/50%25%3Bx%20y%2C%C3%A9%01? HTTP/1.1 {}"},
         ""},
        {"what a segment may hold is kept",
         [&](const EntityApi& e, const ConfigurationApi&) {
             // These characters pass unescaped, even & and =, which separate nothing before the
             // question mark.
             return e.Execute("a$&+:=@~_.-z", "stop", "", none);
         },
         {R"({"taskStatus":"SUCCESS"})"},
         {"POST /v1/services/svc/env/instances/a$&+:=@~_.-z?operation=stop HTTP/1.1 "},
         ""},
        {"a task ID from a reply",
         [&](const EntityApi& e, const ConfigurationApi&) { return e.Create("{}", none); },
         {R"({"taskId":"../t?1","taskStatus":"PENDING"})", R"({"data":{"status":"SUCCESS"}})"},
         {"POST /v1/services/svc/env/instances? HTTP/1.1 {}",
          "GET /v1/tasks/..%2Ft%3F1? HTTP/1.1 "},
         ""},
        {"a configuration ID",
         [&](const EntityApi&, const ConfigurationApi& c) { return c.Get("x/../y", none); },
         {R"({"data":{}})"},
         {"GET /v1/services/connections/x%2F..%2Fy? HTTP/1.1 "},
         ""},
        {"delete with an empty ID",
         [&](const EntityApi& e, const ConfigurationApi&) { return e.Delete("", "", none); },
         {},
         {},
         "invalid ID \"\""},
        {"update with an empty ID",
         [&](const EntityApi& e, const ConfigurationApi&) { return e.Update("", "{}", none); },
         {},
         {},
         "invalid ID \"\""},
        {"execute with an empty ID: no action on the whole collection",
         [&](const EntityApi& e, const ConfigurationApi&) {
             return e.Execute("", "stop", "", none);
         },
         {},
         {},
         "invalid ID \"\""},
        {"get of .",
         [&](const EntityApi& e, const ConfigurationApi&) { return e.Get(".", none); },
         {},
         {},
         "invalid ID \".\""},
        {"execute on ..",
         [&](const EntityApi& e, const ConfigurationApi&) {
             return e.Execute("..", "stop", "", none);
         },
         {},
         {},
         "invalid ID \"..\""},
        {"configuration delete of ..",
         [&](const EntityApi&, const ConfigurationApi& c) { return c.Delete("..", "", none); },
         {},
         {},
         "invalid ID \"..\""},
        {"a task ID of .. from a reply",
         [&](const EntityApi& e, const ConfigurationApi&) { return e.Create("{}", none); },
         {R"({"taskId":"..","taskStatus":"PENDING"})"},
         {"POST /v1/services/svc/env/instances? HTTP/1.1 {}"},
         "invalid ID \"..\""},
    };
    for (const auto& c : cases) {
        Fixture f;
        // Shares the client, and so the server, with the entity, but has a path of its own without
        // service and environment.
        const ConfigurationApi configuration(f.api, "services/connections");
        for (const auto& body : c.replies) {
            f.reply(200, body);
        }
        const auto got = c.call(f.entity, configuration);
        if (c.wantError.empty()) {
            EXPECT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
        } else {
            ASSERT_FALSE(got.has_value()) << c.name;
            // A substring check, so wording added around the message does not fail the case.
            EXPECT_NE(got.error().text().find(c.wantError), std::string::npos)
                << c.name << ": " << got.error().text();
        }
        // Checked after failures as well: an empty list proves that a refused ID sent nothing. For
        // the task ID .. the POST alone is expected, since it had gone out before the reply
        // brought that ID.
        EXPECT_EQ(f.lines(), c.wantRequests) << c.name;
    }
}

TEST(EntityApiTest, Errors) {
    struct Case {
        std::string name;
        // Status and body of each reply, in the order the server gives them out.
        std::vector<std::pair<int, std::string>> replies;
        std::function<Expected<std::string>(const EntityApi&)> call;
        std::string wantText;
        int wantErrorResponse;  // its status code, or 0 when it must not be one
        // True when a fetched task ended failed, so that the error must hold a FailedTask; a first
        // reply that already reports the failure gives an error response instead.
        bool wantFailedTask;
        bool wantTaskReply;  // the error response answers the task fetch, not the entity call
        // One when the call ends at its first reply, two when it goes on to the task fetch.
        std::size_t wantRequests;
    };
    const Options none;
    // An empty error list is read in three ways: a 400 to the entity call is an error response, a
    // 500 to the task fetch is a plain error, and a 200 to the task fetch is a completed task, as
    // the Requests test shows. A non-2xx body that holds no error list at all, such as HTML, gives
    // the plain error for both calls.
    const std::vector<Case> cases = {
        {"delete answered with 404 and errors",
         {{404, R"({"errors":[{"errorCode":"NOT_FOUND","message":"no such instance"}]})"}},
         [&](const EntityApi& e) { return e.Delete("i1", "", none); },
         "[ERROR] Received HTTP status code 404\n"
         "[ERROR] Error Code: NOT_FOUND, Message: no such instance, Context: null\n",
         404,
         false,
         false,
         1},
        {"get answered with 404 and an html body",
         {{404, "<html>404 page not found</html>"}},
         [&](const EntityApi& e) { return e.Get("i1", none); },
         "Unexpected. Received status 404 Not Found but no errors in response body",
         0,
         false,
         false,
         1},
        {"non-2xx with an empty error list",
         {{400, R"({"errors":[]})"}},
         [&](const EntityApi& e) { return e.List(none); },
         "[ERROR] Received HTTP status code 400\n",
         400,
         false,
         false,
         1},
        {"first reply reports the task failed",
         {{202, R"({"taskId":"t1","taskStatus":"Failed","data":{}})"}},
         [&](const EntityApi& e) { return e.Create("{}", none); },
         "[ERROR] Received HTTP status code 202\n",
         202,
         false,
         false,
         1},
        {"task ends failed in lower case",
         {{200, R"({"taskId":"t1","taskStatus":"PENDING"})"},
          {200, R"({"data":{"id":"t1","status":"failed","created":"2024","result":{"x":1}}})"}},
         [&](const EntityApi& e) { return e.Create("{}", none); },
         "Task id=t1 failed",
         0,
         true,
         false,
         2},
        {"task reply with errors on a 200",
         {{200, R"({"taskId":"t1"})"},
          {200, R"({"errors":[{"errorCode":"E","message":"m","context":{"k":"<v>"}}]})"}},
         [&](const EntityApi& e) { return e.Create("{}", none); },
         "[ERROR] Received HTTP status code 200\n"
         "[ERROR] Error Code: E, Message: m, Context: {\"k\":\"\\u003cv\\u003e\"}\n",
         200,
         false,
         true,
         2},
        {"task fetch answered 404 with errors",
         {{200, R"({"taskId":"t1","taskStatus":"PENDING"})"},
          {404, R"({"errors":[{"errorCode":"NOT_FOUND","message":"no such task"}]})"}},
         [&](const EntityApi& e) { return e.Delete("i1", "", none); },
         "[ERROR] Received HTTP status code 404\n"
         "[ERROR] Error Code: NOT_FOUND, Message: no such task, Context: null\n",
         404,
         false,
         true,
         2},
        {"task fetch answered 500 with an empty error list",
         {{200, R"({"taskId":"t1"})"}, {500, R"({"errors":[],"data":{"status":"SUCCESS"}})"}},
         [&](const EntityApi& e) { return e.Create("{}", none); },
         "Unexpected. Received status 500 Not Found but no errors in response body",
         0,
         false,
         false,
         2},
        {"task fetch fails",
         {{200, R"({"taskId":"t1"})"}, {500, "oops"}},
         [&](const EntityApi& e) { return e.Create("{}", none); },
         "Unexpected. Received status 500 Not Found but no errors in response body",
         0,
         false,
         false,
         2},
    };
    for (const auto& c : cases) {
        Fixture f;
        for (const auto& [status, body] : c.replies) {
            f.reply(status, body);
        }
        const auto got = c.call(f.entity);
        ASSERT_FALSE(got.has_value()) << c.name;
        EXPECT_EQ(got.error().text(), c.wantText) << c.name;
        // The pointer is null when the error is of another kind, as for a plain error or a failed
        // task.
        const auto* response = got.error().as<VtrErrorResponse>();
        if (c.wantErrorResponse != 0) {
            ASSERT_NE(response, nullptr) << c.name;
            EXPECT_EQ(response->StatusCode, c.wantErrorResponse) << c.name;
            // A TaskReplyError is found under both types, so only this check tells a 404 to the
            // task fetch from a 404 to the entity call.
            EXPECT_EQ(got.error().as<TaskReplyError>() != nullptr, c.wantTaskReply) << c.name;
        } else {
            EXPECT_EQ(response, nullptr) << c.name;
        }
        const auto* failed = got.error().as<FailedTask>();
        EXPECT_EQ(failed != nullptr, c.wantFailedTask) << c.name;
        // The status keeps the lower case it came in, although the comparison that found the
        // failure ignores case, and the result stays JSON text.
        if (failed != nullptr) {
            EXPECT_EQ(failed->Id, "t1");
            EXPECT_EQ(failed->Status, "failed");
            EXPECT_EQ(failed->Created, "2024");
            EXPECT_EQ(failed->Result, R"({"x":1})");
        }
        EXPECT_EQ(f.server.requests().size(), c.wantRequests) << c.name;
    }
}

TEST(EntityApiTest, TransportErrorPassesUnchanged) {
    // Nothing is expected to listen on port 1 of the loopback address, so the connect itself fails
    // and there is no reply to decode.
    auto api = std::make_shared<VtrApiClient>("http://127.0.0.1:1/v1", "key");
    const EntityApi entity(api, std::make_shared<TaskApi>(api), "s", "e", "instances");
    const auto got = entity.Get("i1", {});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().isPlain());
    // Searching backwards from position 0 tests for a prefix; the cause that follows it depends on
    // the system and is left open.
    EXPECT_EQ(
        got.error().text().rfind("Get \"http://127.0.0.1:1/v1/services/s/e/instances/i1?\": ", 0),
        0u)
        << got.error().text();
}

TEST(NotFoundTest, ByKindAndStatus) {
    // Builds the same error entry for every status, so these cases differ in the status code
    // alone.
    auto response = [](int status) {
        VtrErrorResponse r;
        r.StatusCode = status;
        r.Errors.push_back({"NOT_FOUND", "not found", std::nullopt});
        return r;
    };
    FailedTask failed;
    failed.Id = "t1";
    failed.Status = "FAILED";
    // A 404 inside a task's result is not the status of an answer and must not make the error a
    // not-found.
    failed.Result = R"({"statusCode":404})";
    // Has the same status as the first case below, but answers the task fetch: a missing task does
    // not show that the entity is missing.
    VtrResponse taskReply;
    taskReply.StatusCode = 404;
    taskReply.Errors.push_back({"NOT_FOUND", "no such task", std::nullopt});
    struct Case {
        std::string name;
        Error error;
        bool want;
    };
    // The verdict rests on the error's type and status, not on its text. withContext keeps the
    // type, so that 404 is still recognised; a new Error built from the same text has lost it and
    // no longer counts.
    const std::vector<Case> cases = {
        {"404 answer", Error::of(response(404)), true},
        {"404 answer with context", Error::of(response(404)).withContext("Error: "), true},
        {"403 answer", Error::of(response(403)), false},
        {"500 answer", Error::of(response(500)), false},
        {"failed task", Error::of(failed), false},
        {"404 to the task fetch", Error::of(TaskReplyError(taskReply)), false},
        {"plain text naming 404", Error("404 Not Found"), false},
        {"wrapped answer text", Error("Error: " + Error::of(response(404)).text()), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isNotFound(c.error), c.want) << c.name;
    }
}

TEST(ParseTaskTest, Decoding) {
    struct Case {
        std::string name;
        std::string data;
        Task want;
    };
    // None of these inputs is an error to parseTask: a missing, null or wrongly typed id, status
    // or created is left empty, and so is the whole Task when the data is empty or an array.
    // Result is kept as raw JSON text of whatever type, so "done" keeps its quotes and the inner
    // spaces of the array survive; only null becomes empty.
    const std::vector<Case> cases = {
        {"every member", R"({"id":"t","status":"PENDING","created":"2024-01-02T03:04:05Z",
          "result":[ {"a": 1} ]})",
         Task{"t", "PENDING", "2024-01-02T03:04:05Z", R"([ {"a": 1} ])"}},
        {"null result stays empty", R"({"id":"t","result":null})", Task{"t", "", "", ""}},
        {"scalar result kept as text", R"({"result":"done"})", Task{"", "", "", R"("done")"}},
        {"members of the wrong type", R"({"id":1,"status":null,"created":{}})", Task{}},
        {"keys without regard to case", R"({"ID":"t","Status":"success"})",
         Task{"t", "success", "", ""}},
        {"no data", "", Task{}},
        {"not an object", "[1]", Task{}},
    };
    for (const auto& c : cases) {
        const Task got = parseTask(c.data);
        EXPECT_EQ(got.Id, c.want.Id) << c.name;
        EXPECT_EQ(got.Status, c.want.Status) << c.name;
        EXPECT_EQ(got.Created, c.want.Created) << c.name;
        EXPECT_EQ(got.Result, c.want.Result) << c.name;
    }
}

TEST(TaskTest, Predicates) {
    struct Case {
        std::string status;
        // Completed is the opposite of pending and does not mean success: an empty status or
        // RUNNING is completed while neither failed nor successful. Callers that need the outcome
        // must ask Failed or Success.
        bool failed, success, pending, completed;
    };
    // Letter case is ignored but nothing is trimmed: PENDING with a trailing space is not pending
    // and so counts as completed.
    const Case cases[] = {
        {"PENDING", false, false, true, false},  {"pending", false, false, true, false},
        {"SUCCESS", false, true, false, true},   {"Success", false, true, false, true},
        {"FAILED", true, false, false, true},    {"failed", true, false, false, true},
        {"", false, false, false, true},         {"RUNNING", false, false, false, true},
        {"PENDING ", false, false, false, true},
    };
    for (const auto& c : cases) {
        const Task t{"id", c.status, "", ""};
        EXPECT_EQ(t.Failed(), c.failed) << c.status;
        EXPECT_EQ(t.Success(), c.success) << c.status;
        EXPECT_EQ(t.Pending(), c.pending) << c.status;
        EXPECT_EQ(t.Completed(), c.completed) << c.status;
    }
}

TEST(FixedRateTickerTest, TicksAtStartPlusWholePeriods) {
    using Clock = FixedRateTicker::Clock;
    // A fixed start in place of the current time: nextTick is given the time of asking, so the
    // test neither sleeps nor depends on the clock.
    const Clock::time_point t0{};
    struct Step {
        Clock::duration askAt;  // when the owner asks, after t0
        Clock::duration want;   // when the tick it gets falls, after t0
    };
    const std::vector<Step> steps = {
        {100ms, 1000ms},   // the first tick one period after the start
        {1200ms, 2000ms},  // a fetch that ended early waits for the next multiple
        {2500ms, 3000ms}, {3400ms, 4000ms},
        {6500ms, 6500ms},  // ticks at 5 s and 6 s passed during a long fetch: one held, at once
        {6600ms, 7000ms},  // the dropped ones do not come later; the rate stays on the multiples
        {7000ms, 8000ms},  // asking exactly at a tick already taken waits for the next
        {8100ms, 9000ms},
    };
    FixedRateTicker ticker(t0, 1000ms);
    // One ticker serves all steps and each answer depends on the ticks taken before, so the order
    // of the steps matters. After the tick at 4000 ms the next one due is 5000; asked at 6500,
    // that has passed, so the answer is 6500 itself, and the following one returns to the multiple
    // at 7000.
    for (const auto& s : steps) {
        EXPECT_EQ(ticker.nextTick(t0 + s.askAt) - t0, s.want)
            << "asked at "
            << std::chrono::duration_cast<std::chrono::milliseconds>(s.askAt).count();
    }
}

TEST(TaskApiTest, PollsOneIntervalApart) {
    Fixture f;
    // The first reply answers Create and names the task; the other three answer its fetches, and
    // the last of them ends the polling.
    f.reply(200, R"({"taskId":"t7","taskStatus":"Pending"})");
    f.reply(200, R"({"data":{"id":"t7","status":"pending"}})");
    f.reply(200, R"({"data":{"id":"t7","status":"PENDING"}})");
    f.reply(200, R"({"data":{"id":"t7","status":"SUCCESS","result":{"id":"i1"}}})");
    const auto got = f.entity.Create("{}", {});
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, R"({"id":"i1"})");
    const auto requests = f.server.requests();
    ASSERT_EQ(requests.size(), 4u);
    // Starts at 1 because request 0 is the POST of Create.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].requestLine, "GET /v1/tasks/t7? HTTP/1.1");
    }
    // The first fetch goes out at once, the later ones one interval apart.
    EXPECT_LT(requests[1].received - requests[0].received, 800ms);
    // Starts with the second fetch, the first that has to wait. The waits happen in real time
    // here, and the wide bounds leave room for scheduling delays.
    for (std::size_t i = 2; i < requests.size(); ++i) {
        const auto gap = requests[i].received - requests[i - 1].received;
        EXPECT_GT(gap, 500ms) << "fetch " << i;
        EXPECT_LT(gap, 3000ms) << "fetch " << i;
    }
}

TEST(TaskApiTest, WaitsThroughItsPolicy) {
    Fixture f;
    std::vector<PollPolicy::Clock::time_point> waits;
    // sleepUntil only notes the time it is given and returns, so the fetches follow without delay
    // and the test can read the planned waits. The lambda refers to waits, which therefore has to
    // outlive tasks.
    const TaskApi tasks(f.api, PollPolicy{.milliseconds = kTaskPollMilliseconds,
                                          .sleepUntil = [&](auto when) { waits.push_back(when); },
                                          .longest = std::chrono::minutes(60)});
    f.reply(200, R"({"data":{"id":"t7","status":"PENDING"}})");
    f.reply(200, R"({"data":{"id":"t7","status":"PENDING"}})");
    f.reply(200, R"({"data":{"id":"t7","status":"SUCCESS","result":"done"}})");
    // Called directly, Poll has no earlier reply to go by, so it fetches t7 at once; the result
    // comes back with its JSON quotes.
    const auto got = tasks.Poll("t7", 1000);
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(*got, R"("done")");
    EXPECT_EQ(f.server.requests().size(), 3u);
    // One wait before each fetch after the first, for the next tick of the fixed rate.
    ASSERT_EQ(waits.size(), 2u);
    // Both times are ticks at whole intervals after one start, so they differ by exactly the 1000
    // ms passed to Poll although the fetches themselves take a little real time.
    EXPECT_EQ(waits[1] - waits[0], 1000ms);
}

// A task that stays pending is given up once the policy's longest wait would pass, with an error
// that names it; it is not fetched again after that.
TEST(TaskApiTest, GivesUpAfterTheLongestWait) {
    Fixture f;
    std::vector<PollPolicy::Clock::time_point> waits;
    // With a tick every 1000 ms, the limit of 3500 ms falls between the third and the fourth, so
    // the outcome does not hinge on a tie.
    const TaskApi tasks(f.api, PollPolicy{.milliseconds = kTaskPollMilliseconds,
                                          .sleepUntil = [&](auto when) { waits.push_back(when); },
                                          .longest = std::chrono::milliseconds(3500)});
    // Each reply is still pending, so the limit is what has to end the polling.
    for (int i = 0; i < 4; ++i) {
        f.reply(200, R"({"data":{"id":"t9","status":"PENDING"}})");
    }
    const auto got = tasks.Poll("t9", 1000);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(), "task t9 did not finish within 3500ms (it may still be running)");
    // Fetches at 0, 1, 2 and 3 s; the one at 4 s would fall after the longest wait.
    EXPECT_EQ(f.server.requests().size(), 4u);
    // These are the waits for the ticks at 1, 2 and 3 s. The one at 4 s is given up before
    // sleepUntil is called, so the error comes without waiting out the rest of the limit.
    EXPECT_EQ(waits.size(), 3u);
}

TEST(TaskApiTest, RefusesANonPositiveInterval) {
    Fixture f;
    // No reply is queued: the interval is checked before the first fetch, so the call must return
    // its error with no request made.
    const auto got = f.tasks->Poll("t1", 0);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(f.server.requests().empty());
}

}  // namespace
}  // namespace vantro::client
