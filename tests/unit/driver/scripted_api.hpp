// The cloud a driver test hands to the operations: the real transport over an HTTP client that
// answers from a script and records each request (method, path, body, query and the key it
// carried), so tests read what went to the API.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "driver/cloud_client.hpp"
#include "support/scripted_http.hpp"

namespace vantro::driver::testing {

using Reply = test::Answer;
using test::Sent;

// The base URL every scripted test record uses.
inline constexpr const char* kApiUrl = "https://api.example/v1";

// The request lines of a create and of its undo, as the scripted records' IDs make them.
inline const std::string kInstances = "POST /services/svc/env/instances";
inline const std::string kVolumes = "GET /services/svc/env/volumes?type=data";
inline const std::string kAcquire = "POST /services/svc/env/publicipaddresses";
inline const std::string kRule = "POST /services/svc/env/portforwardingrules";
inline const std::string kRelease = "DELETE /services/svc/env/publicipaddresses/ip-1";
inline const std::string kDestroy = "DELETE /services/svc/env/instances/i-1";

class ScriptedCloud : public ::testing::Test {
  protected:
    void TearDown() override {
        EXPECT_TRUE(script->empty()) << script->size() << " scripted replies left";
    }

    void expect(std::vector<Reply> replies) { http->expect(std::move(replies)); }
    std::vector<std::string> lines() const { return http->lines(); }
    // The registry an operation would build for the record.
    client::Resources registry(const Driver& d) const { return getClient(d, cloud); }

    std::shared_ptr<test::ScriptedHttp> http = std::make_shared<test::ScriptedHttp>(kApiUrl);
    std::vector<Sent>* const sent = &http->sent;
    std::deque<Reply>* const script = &http->script;
    // Each scripted reply is the answer to one request: a throttled one is not tried again here
    // (the client's tests cover that).
    const Cloud cloud =
        makeCloud({.http = http, .poll = client::PollPolicy{}, .transport = answeredOnce()});

    static client::TransportSettings answeredOnce() {
        client::TransportSettings settings;
        settings.retry.attempts = 1;
        return settings;
    }
};

}  // namespace vantro::driver::testing
