// Host calls reach the cloud through the real transport: each call uses the record's URL and key
// as they are at that call, and the kept-alive connection serves a later call only at its
// origin.
#include "driver/cloud_client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/http_test_server.hpp"

namespace vantro::driver {
namespace {

using test::HttpTestServer;

TEST(Cloud, EachCallUsesTheRecordAsItIsThen) {
    HttpTestServer first;
    HttpTestServer second;
    Driver d;
    d.ServiceCode = "c";
    d.EnvironmentName = "e";
    struct Step {
        const HttpTestServer* server;
        std::string key;
    };
    const std::vector<Step> steps = {
        {&first, "k1"}, {&first, "k1"}, {&second, "k2"}, {&first, "k3"}, {&first, "k3"},
    };
    for (const auto& step : steps) {
        d.ApiUrl = step.server->url() + "/v1";
        d.ApiKey = step.key;
        const auto got = getClient(d, Cloud{}).Instances->Get("i1");
        ASSERT_TRUE(got.has_value()) << got.error().text();
    }
    std::vector<std::string> keysAtFirst;
    for (const auto& r : first.requests()) {
        EXPECT_EQ(r.requestLine, "GET /v1/services/c/e/instances/i1? HTTP/1.1");
        keysAtFirst.push_back(r.header("VT-Api-Key").value_or("(none)"));
    }
    EXPECT_EQ(keysAtFirst, (std::vector<std::string>{"k1", "k1", "k3", "k3"}));
    ASSERT_EQ(second.requests().size(), 1u);
    EXPECT_EQ(second.requests()[0].header("VT-Api-Key"), "k2");
    // Two calls in a row at one origin share a connection; going elsewhere ends it.
    EXPECT_EQ(first.connectionsAccepted(), 2u);
    EXPECT_EQ(second.connectionsAccepted(), 1u);
}

}  // namespace
}  // namespace vantro::driver
