// An HTTP client that answers from a script and records each request as it went out (the key
// header, method, path below the base URL, query and body), so that a test reads what went to
// the API through the real transport and envelope decoding, with no server.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/api/http.hpp"

namespace vantro::test {

struct Sent {
    std::string apiKey;
    std::string method;
    std::string path;  // below the base URL: "/services/s/e/networks/n-1", "/tasks/t-1"
    std::optional<std::string> body;
    std::map<std::string, std::string> query;

    // "GET /services/s/e/networks/n-1" plus "?k=v&..." when there is a query.
    std::string line() const {
        std::string out = method + " " + path;
        char sep = '?';
        for (const auto& [k, v] : query) {
            out.append(1, sep).append(k).append("=").append(v);
            sep = '&';
        }
        return out;
    }
};

// One scripted answer: a reply of the API, or a transport failure.
struct Answer {
    std::optional<client::HttpReply> reply;
    std::string transportError;

    // A 2xx reply whose task (if any) has already succeeded, carrying `data` (JSON; empty: none).
    static Answer ok(const std::string& data) {
        return json(200, data.empty() ? R"({"taskStatus":"SUCCESS"})"
                                      : R"({"taskStatus":"SUCCESS","data":)" + data + "}");
    }
    // A 2xx reply whose task "t-1" is reported FAILED at once.
    static Answer failedTask() { return json(200, R"({"taskId":"t-1","taskStatus":"FAILED"})"); }
    // A 2xx reply whose task "t-1" is still pending, so that the caller fetches it next.
    static Answer pending() { return json(200, R"({"taskId":"t-1","taskStatus":"PENDING"})"); }
    // A reply outside 2xx whose error list is present and empty.
    static Answer noErrors(int code) { return json(code, R"({"errors":[]})"); }
    // A reply with one error entry; the message is plain text without quotes or backslashes.
    static Answer status(int code, const std::string& message = "refused") {
        return json(code, R"({"errors":[{"errorCode":"ERR","message":")" + message + "\"}]}");
    }
    static Answer broken(std::string text) { return Answer{std::nullopt, std::move(text)}; }

    // A hand-made reply: its status text is the bare code.
    static Answer json(int code, std::string body) {
        return Answer{client::HttpReply{code, std::to_string(code), std::move(body), std::nullopt},
                      {}};
    }
};

class ScriptedHttp final : public client::HttpClient {
  public:
    // `base` is the API URL the requests are expected under; a request elsewhere is recorded
    // with its whole URL as its path, so that the test sees where it went.
    explicit ScriptedHttp(std::string base) : base(std::move(base)) {}

    Expected<client::HttpReply> Send(const client::HttpRequest& request) const override {
        sent.push_back(record(request));
        if (script.empty()) {
            ADD_FAILURE() << "unscripted request " << sent.back().line();
            return fail("unscripted request");
        }
        Answer next = std::move(script.front());
        script.pop_front();
        if (!next.reply) {
            return fail(next.transportError);
        }
        return *next.reply;
    }

    void expect(std::vector<Answer> replies) const {
        for (auto& r : replies) {
            script.push_back(std::move(r));
        }
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& s : sent) {
            out.push_back(s.line());
        }
        return out;
    }

    // What went out and what is still to be answered; the client calls Send on a const client.
    mutable std::vector<Sent> sent;
    mutable std::deque<Answer> script;

  private:
    Sent record(const client::HttpRequest& request) const {
        Sent s;
        s.method = request.method;
        s.body = request.body;
        for (const auto& h : request.headers) {
            if (h.name == "VT-Api-Key") {
                s.apiKey = h.value;
            }
        }
        std::string_view url = request.url.buffer();
        if (url.starts_with(base)) {
            url.remove_prefix(base.size());
        }
        const auto mark = url.find('?');
        s.path = std::string(url.substr(0, mark));
        if (mark != std::string_view::npos) {
            s.query = decodeQuery(url.substr(mark + 1));
        }
        return s;
    }

    // The form-encoded query read back: pairs split at "&" and "=", "+" a space, "%XX" a byte.
    static std::map<std::string, std::string> decodeQuery(std::string_view query) {
        std::map<std::string, std::string> out;
        while (!query.empty()) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
            const auto eq = pair.find('=');
            out[unescape(pair.substr(0, eq))] =
                eq == std::string_view::npos ? std::string() : unescape(pair.substr(eq + 1));
        }
        return out;
    }
    static std::string unescape(std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+') {
                out += ' ';
            } else if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    }

    std::string base;
};

}  // namespace vantro::test
