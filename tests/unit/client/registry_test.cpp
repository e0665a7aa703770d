// The client facade and the registry: every slot bound to its entity type over the one shared
// transport, and registries of different environments side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "support/http_test_server.hpp"
#include "support/scripted_http.hpp"

namespace vantro::client {
namespace {

// One listing through a slot; SSHKeys has no service and is not listed.
struct Slot {
    // Doubles as the trace label and as the last path segment the request must carry, so it has to
    // match the wire spelling exactly, for example "publicipaddresses" for the slot PublicIps.
    std::string entityType;
    std::function<bool(const Resources&)> list;  // false when the slot is empty
};

// Generic over the service type, since the slots hold pointers to different service types that
// share a List() call. A false result means either an empty slot or a failed listing; the caller
// treats both as a failure of that slot.
template <class S>
bool listed(const std::shared_ptr<const S>& service) {
    // The null test comes first so that an empty slot yields false instead of a dereference of a
    // null pointer.
    return service != nullptr && service->List().has_value();
}

// Each row takes the registry as an argument, so the table can be built before a registry exists.
// Rows are kept by hand: a slot added to Resources goes unchecked until it gets a row here.
const std::vector<Slot> slots = {
    {"instances", [](const Resources& r) { return listed(r.Instances); }},
    {"volumes", [](const Resources& r) { return listed(r.Volumes); }},
    {"templates", [](const Resources& r) { return listed(r.Templates); }},
    {"computeofferings", [](const Resources& r) { return listed(r.ComputeOfferings); }},
    {"diskofferings", [](const Resources& r) { return listed(r.DiskOfferings); }},
    {"networks", [](const Resources& r) { return listed(r.Networks); }},
    {"vpcs", [](const Resources& r) { return listed(r.Vpcs); }},
    {"vpcofferings", [](const Resources& r) { return listed(r.VpcOfferings); }},
    {"networkofferings", [](const Resources& r) { return listed(r.NetworkOfferings); }},
    {"publicipaddresses", [](const Resources& r) { return listed(r.PublicIps); }},
    {"networkacls", [](const Resources& r) { return listed(r.NetworkAcls); }},
    {"networkaclrules", [](const Resources& r) { return listed(r.NetworkAclRules); }},
    {"zones", [](const Resources& r) { return listed(r.Zones); }},
    {"portforwardingrules", [](const Resources& r) { return listed(r.PortForwardingRules); }},
    {"loadbalancerrules", [](const Resources& r) { return listed(r.LoadBalancerRules); }},
};

TEST(Registry, EverySlotListsItsEntityTypeThroughTheGivenTransport) {
    const std::string base = "https://api.example.test/v1";
    const auto http = std::make_shared<test::ScriptedHttp>(base);
    // The transport is built by hand around the scripted HTTP client and then passed in, which
    // lets the test compare pointers: the registry must keep this very object, not build an equal
    // one.
    const ApiClientPtr transport = std::make_shared<const VtrApiClient>(ClientOptions{
        .apiURL = base, .apiKey = "k", .poll = PollPolicy{}, .http = http, .transport = {}});
    const Resources r = NewResources(transport, "svc", "env");
    EXPECT_EQ(r.apiClient, transport);
    EXPECT_EQ(r.serviceCode, "svc");
    EXPECT_EQ(r.environmentName, "env");
    EXPECT_EQ(r.GetServiceType(), "vantro");
    EXPECT_EQ(r.SSHKeys, nullptr);

    for (const auto& slot : slots) {
        SCOPED_TRACE(slot.entityType);
        // The log is emptied per slot because the check below compares the whole list of lines;
        // requests of earlier rounds would otherwise still be in it.
        http->sent.clear();
        http->expect({test::Answer::ok("[]")});
        // An assert, so the first failing slot ends the test; the trace names which one it was.
        ASSERT_TRUE(slot.list(r));
        // For the volumes row this expects the single line "GET /services/svc/env/volumes",
        // written relative to the base URL.
        EXPECT_EQ(http->lines(),
                  std::vector<std::string>{"GET /services/svc/env/" + slot.entityType});
    }
}

TEST(Registry, BuiltFromOptionsSendsThroughTheirHttpClientAndPolicy) {
    const std::string base = "https://api.example.test/v1";
    const auto http = std::make_shared<test::ScriptedHttp>(base);
    // The policy's callback captures this vector by reference, so it is declared before the
    // options and outlives the registry and the client that use them. Recording the time point
    // instead of sleeping keeps the test instant.
    std::vector<PollPolicy::Clock::time_point> waits;
    const ClientOptions options{
        .apiURL = base,
        .apiKey = "secret-key",
        .poll = PollPolicy{.milliseconds = kTaskPollMilliseconds,
                           .sleepUntil = [&](auto when) { waits.push_back(when); },
                           .longest = std::chrono::minutes(60)},
        .http = http,
        .transport = {},
    };
    // Built before any answer is scripted, so a request made during construction would show up in
    // the log checked next.
    const Resources r = NewResources(options, "svc", "env");
    EXPECT_TRUE(http->sent.empty()) << "building asks nothing";
    EXPECT_EQ(r.apiClient->GetApiURL(), base);
    EXPECT_EQ(r.apiClient->GetApiKey(), "secret-key");

    // Three answers for one operation: the POST is told the task is pending, the first fetch still
    // sees PENDING and the second sees SUCCESS, which ends the polling.
    http->expect({test::Answer::pending(),
                  test::Answer::json(200, R"({"data":{"status":"PENDING"}})"),
                  test::Answer::json(200, R"({"data":{"status":"SUCCESS"}})")});
    const auto started = r.Instances->Start("i-1");
    ASSERT_TRUE(started.has_value()) << started.error().text();
    // The two polled bodies hold no task id, so the "t-1" in both fetches has to come from the
    // pending answer to the POST.
    EXPECT_EQ(http->lines(), (std::vector<std::string>{
                                 "POST /services/svc/env/instances/i-1?operation=start",
                                 "GET /tasks/t-1",
                                 "GET /tasks/t-1",
                             }));
    // Task fetches must carry the key as well, not just the operation that started the task.
    for (const auto& sent : http->sent) {
        EXPECT_EQ(sent.apiKey, "secret-key");
    }
    // Two fetches but one recorded wait: the policy is not asked to wait once per fetch.
    EXPECT_EQ(waits.size(), 1u) << "the registry's tasks wait through the options' policy";

    // The facade built from the same options goes the same way.
    const VtrClient client(options);
    // This task has already succeeded, so one answer is enough. The log was not cleared after the
    // start operation, which is why the last line alone is compared.
    http->expect({test::Answer::json(200, R"({"data":{"id":"t-2","status":"SUCCESS"}})")});
    ASSERT_TRUE(client.Tasks->Get("t-2").has_value());
    EXPECT_EQ(http->lines().back(), "GET /tasks/t-2");
}

TEST(Registry, ClientHandsOutRegistriesOverItsOwnTransport) {
    const VtrClient client("https://api.example.test/v1", "secret-key");
    EXPECT_EQ(client.GetApiURL(), "https://api.example.test/v1");
    EXPECT_EQ(client.GetApiKey(), "secret-key");
    ASSERT_NE(client.GetApiClient(), nullptr);
    EXPECT_NE(client.Tasks, nullptr);
    EXPECT_NE(client.Environments, nullptr);
    EXPECT_NE(client.Users, nullptr);
    EXPECT_NE(client.ServiceConnections, nullptr);
    EXPECT_NE(client.Organizations, nullptr);

    // The pairs with empty strings show that GetResources does not validate its arguments: it
    // still returns a registry and keeps the empty values as given.
    for (const auto& [code, environment] :
         std::vector<std::pair<std::string, std::string>>{{"svc", "env"}, {"", ""}, {"svc", ""}}) {
        const auto got = client.GetResources(code, environment);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ((*got)->GetServiceType(), "vantro");
        // GetResources hands out a pointer to a more general type; the slots and names are
        // reachable only after the cast, which gives null if the object is something else.
        const auto resources = std::dynamic_pointer_cast<const Resources>(*got);
        ASSERT_NE(resources, nullptr);
        EXPECT_EQ(resources->apiClient, client.GetApiClient());
        EXPECT_EQ(resources->serviceCode, code);
        EXPECT_EQ(resources->environmentName, environment);
        EXPECT_EQ(resources->SSHKeys, nullptr);
    }
}

TEST(Registry, TwoEnvironmentsOfOneClientSendToTheirOwnPaths) {
    test::HttpTestServer server;
    // A handler answers however many requests arrive, so the three listings need no queued
    // replies.
    server.setHandler([](const test::RecordedRequest&) {
        return test::Reply::json(200, "OK", R"({"data":[]})");
    });
    const VtrClient client(server.url() + "/v1", "key-1");
    const auto a = std::dynamic_pointer_cast<const Resources>(*client.GetResources("svc", "east"));
    const auto b = std::dynamic_pointer_cast<const Resources>(*client.GetResources("svc", "west"));
    const auto none = std::dynamic_pointer_cast<const Resources>(*client.GetResources("", ""));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(none, nullptr);
    // With one transport shared by both registries, the difference in paths below must come from
    // the services of each registry.
    EXPECT_EQ(a->apiClient, b->apiClient);

    // The order of these three calls fixes the indexes used on the recorded requests.
    ASSERT_TRUE(a->Instances->List().has_value());
    ASSERT_TRUE(b->Instances->List().has_value());
    ASSERT_TRUE(none->Instances->List().has_value());

    const auto requests = server.requests();
    // Asserted before indexing, as a shorter list would be read past its end.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/v1/services/svc/east/instances?");
    EXPECT_EQ(requests[1].target, "/v1/services/svc/west/instances?");
    // Empty names are not dropped from the path: "services/", "", "/", "", "/" join to
    // "services///". The trailing "?" is present even without a query.
    EXPECT_EQ(requests[2].target, "/v1/services///instances?");
}

TEST(Registry, ClientTasksFetchThroughTheClientTransport) {
    test::HttpTestServer server;
    server.enqueue(test::Reply::json(200, "OK", R"({"data":{"id":"t-1","status":"SUCCESS"}})"));
    const VtrClient client(server.url() + "/v1", "key-1");
    const auto task = client.Tasks->Get("t-1");
    ASSERT_TRUE(task.has_value()) << task.error().text();
    EXPECT_TRUE(task->Success());
    const auto requests = server.requests();
    // A task fetched as SUCCESS is returned after a single request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/v1/tasks/t-1?");
    EXPECT_EQ(requests[0].header("VT-Api-Key"), "key-1");
}

}  // namespace
}  // namespace vantro::client
