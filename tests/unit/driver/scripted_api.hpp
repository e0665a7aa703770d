// A transport that answers the driver's requests from a script and records each one (method,
// endpoint, body, query and the key it was built with), so tests read what went to the API.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/api/api.hpp"
#include "driver/client_access.hpp"

namespace vantro::driver::testing {

struct Sent {
    std::string apiKey;
    std::string method;
    std::string endpoint;
    std::optional<std::string> body;
    client::Options query;

    // "GET /services/s/e/networks/n-1" plus "?k=v&..." when there is a query.
    std::string line() const {
        std::string out = method + " " + endpoint;
        char sep = '?';
        for (const auto& [k, v] : query) {
            out += sep + k + "=" + v;
            sep = '&';
        }
        return out;
    }
};

// One scripted answer: a reply of the API, or a transport failure.
struct Reply {
    std::optional<client::VtrResponse> response;
    std::string transportError;

    // A 2xx reply whose task (if any) has already succeeded, carrying `data`.
    static Reply ok(std::string data) {
        client::VtrResponse r;
        r.StatusCode = 200;
        r.TaskStatus = "SUCCESS";
        r.Data = std::move(data);
        return Reply{r, {}};
    }
    // A 2xx reply whose task is reported FAILED at once.
    static Reply failedTask() {
        client::VtrResponse r;
        r.StatusCode = 200;
        r.TaskId = "t-1";
        r.TaskStatus = "FAILED";
        return Reply{r, {}};
    }
    // A 2xx reply whose task "t-1" is still pending, so that the caller fetches it next.
    static Reply pending() {
        client::VtrResponse r;
        r.StatusCode = 200;
        r.TaskId = "t-1";
        r.TaskStatus = "PENDING";
        return Reply{r, {}};
    }
    // A reply outside 2xx whose error list is present and empty.
    static Reply noErrors(int code) {
        client::VtrResponse r;
        r.StatusCode = code;
        return Reply{r, {}};
    }
    static Reply status(int code, std::string message = "refused") {
        client::VtrResponse r;
        r.StatusCode = code;
        r.Errors.push_back({"ERR", std::move(message), std::nullopt});
        return Reply{r, {}};
    }
    static Reply broken(std::string text) { return Reply{std::nullopt, std::move(text)}; }
};

class ScriptedApi final : public client::ApiClient {
  public:
    ScriptedApi(std::shared_ptr<std::vector<Sent>> sent, std::shared_ptr<std::deque<Reply>> script,
                std::string url, std::string key)
        : sent_(std::move(sent)),
          script_(std::move(script)),
          url_(std::move(url)),
          key_(std::move(key)) {}

    Expected<client::VtrResponse> Do(const client::VtrRequest& request) const override {
        sent_->push_back({key_, request.Method, request.Endpoint, request.Body,
                          request.Options.value_or(client::Options{})});
        if (script_->empty()) {
            ADD_FAILURE() << "unscripted request " << sent_->back().line();
            return fail("unscripted request");
        }
        Reply reply = std::move(script_->front());
        script_->pop_front();
        if (!reply.response) {
            return fail(reply.transportError);
        }
        return *reply.response;
    }
    const std::string& GetApiKey() const override { return key_; }
    const std::string& GetApiURL() const override { return url_; }

  private:
    std::shared_ptr<std::vector<Sent>> sent_;
    std::shared_ptr<std::deque<Reply>> script_;
    std::string url_;
    std::string key_;
};

// Installs the scripted transport for the fixture's lifetime.
class ScriptedCloud : public ::testing::Test {
  protected:
    void SetUp() override {
        setTransportFactory([this](const std::string& url, const std::string& key) {
            ++clients;
            return std::make_shared<ScriptedApi>(sent, script, url, key);
        });
    }
    void TearDown() override {
        setTransportFactory(nullptr);
        EXPECT_TRUE(script->empty()) << script->size() << " scripted replies left";
    }

    void expect(std::vector<Reply> replies) {
        for (auto& r : replies) {
            script->push_back(std::move(r));
        }
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& s : *sent) {
            out.push_back(s.line());
        }
        return out;
    }

    std::shared_ptr<std::vector<Sent>> sent = std::make_shared<std::vector<Sent>>();
    std::shared_ptr<std::deque<Reply>> script = std::make_shared<std::deque<Reply>>();
    int clients = 0;
};

}  // namespace vantro::driver::testing
