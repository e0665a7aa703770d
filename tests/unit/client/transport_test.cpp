#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/api/api.hpp"
#include "client/api/http.hpp"
#include "client/api/http_wire.hpp"
#include "client/api/response.hpp"
#include "client/api/url.hpp"
#include "common/flow.hpp"
#include "support/http_test_server.hpp"

namespace vantro::client {
namespace {

using test::HttpTestServer;
using test::RecordedRequest;
using test::Reply;
using test::Tls;

TEST(BuildUrlTest, JoinsEncodesAndCanonicalises) {
    struct Case {
        std::string name;
        std::string apiURL;
        std::string endpoint;
        std::optional<Options> options;
        std::string want;  // the URL, or the error text
        bool ok = true;
    };
    const std::vector<Case> cases = {
        {"no options ends in a bare ?", "https://api.test/v1", "services/c/e/instances/i1",
         std::nullopt, "https://api.test/v1/services/c/e/instances/i1?"},
        {"empty options are no options", "https://api.test/v1", "tasks/t1", Options{},
         "https://api.test/v1/tasks/t1?"},
        {"slashes around the endpoint are trimmed", "https://api.test/v1",
         "///services/c/e/instances/", std::nullopt, "https://api.test/v1/services/c/e/instances?"},
        {"base URL ending in / is not trimmed", "https://api.test/v1/", "/tasks/t1", std::nullopt,
         "https://api.test/v1//tasks/t1?"},
        {"empty endpoint", "https://api.test/v1", "", std::nullopt, "https://api.test/v1/?"},
        {"keys in ascending order", "https://api.test/v1", "x",
         Options{{"vpc_id", "v1"}, {"operation", "start"}},
         "https://api.test/v1/x?operation=start&vpc_id=v1"},
        {"space as + and slash escaped", "https://api.test/v1", "x", Options{{"q", "a b/c&d=e"}},
         "https://api.test/v1/x?q=a+b%2Fc%26d%3De"},
        {"unsafe path characters escaped", "https://api.test/v1", "instances/a b\"<\xc3\xa9>",
         std::nullopt, "https://api.test/v1/instances/a%20b%22%3C%C3%A9%3E?"},
        {"valid escapes kept", "https://api.test/v1", "instances/a%2Fb", std::nullopt,
         "https://api.test/v1/instances/a%2Fb?"},
        {"bad escape is an error", "https://api.test/v1", "instances/a%zz", std::nullopt,
         "parse \"https://api.test/v1/instances/a%zz?\": invalid URL escape \"%zz\"", false},
        {"bad escape in the base URL", "https://api.test/v%1", "tasks", std::nullopt,
         "parse \"https://api.test/v%1/tasks?\": invalid URL escape \"%1/\"", false},
        {"bad port", "https://api.test:x/v1", "tasks", std::nullopt,
         "parse \"https://api.test:x/v1/tasks?\": invalid port after host", false},
        {"control character", "https://api.test/v1", "tasks/a\nb", std::nullopt,
         "parse \"https://api.test/v1/tasks/a\\nb?\": net/url: invalid control character in URL",
         false},
        {"scheme and host lower-cased only where Go does", "HTTPS://API.test:8443/v1", "t",
         std::nullopt, "https://API.test:8443/v1/t?"},
    };
    for (const auto& c : cases) {
        const VtrApiClient client(c.apiURL, "key");
        const auto got = client.buildUrl(c.endpoint, c.options);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
            EXPECT_EQ(*got, c.want) << c.name;
        } else {
            ASSERT_FALSE(got.has_value()) << c.name << ": " << *got;
            EXPECT_EQ(got.error().text(), c.want) << c.name;
        }
    }
}

TEST(DoTest, WhatGoesOnTheWire) {
    struct Case {
        std::string name;
        VtrRequest request;
        std::string apiKey;
        std::string wantLine;
        std::optional<std::string> wantLength;  // Content-Length header, absent when nullopt
        std::string wantBody;
        std::string wantKeyHeader;
    };
    const std::vector<Case> cases = {
        {"GET without body", VtrRequest{"GET", "services/c/e/instances/i1", std::nullopt, {}},
         "secret", "GET /v1/services/c/e/instances/i1? HTTP/1.1", std::nullopt, "", "secret"},
        {"GET with options",
         VtrRequest{"GET", "/services/c/e/volumes/", std::nullopt,
                    Options{{"type", "data disk"}, {"a", "1"}}},
         "secret", "GET /v1/services/c/e/volumes?a=1&type=data+disk HTTP/1.1", std::nullopt, "",
         "secret"},
        {"DELETE with a present empty body", VtrRequest{"DELETE", "x/i1", std::string(), {}},
         "secret", "DELETE /v1/x/i1? HTTP/1.1", "0", "", "secret"},
        {"POST with a body", VtrRequest{"POST", "x", std::string(R"({"name":"m"})"), {}}, "secret",
         "POST /v1/x? HTTP/1.1", "12", R"({"name":"m"})", "secret"},
        {"PUT", VtrRequest{"PUT", "x/i1", std::string("{}"), {}}, "secret",
         "PUT /v1/x/i1? HTTP/1.1", "2", "{}", "secret"},
        {"no method is GET", VtrRequest{"", "x", std::nullopt, {}}, "secret", "GET /v1/x? HTTP/1.1",
         std::nullopt, "", "secret"},
        {"empty API key still sent", VtrRequest{"GET", "x", std::nullopt, {}}, "",
         "GET /v1/x? HTTP/1.1", std::nullopt, "", ""},
    };
    for (const auto& c : cases) {
        HttpTestServer server;
        const VtrApiClient client(server.url() + "/v1", c.apiKey);
        const auto got = client.Do(c.request);
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        const RecordedRequest& r = requests[0];
        EXPECT_EQ(r.requestLine, c.wantLine) << c.name;
        EXPECT_EQ(r.header("VT-Api-Key"), c.wantKeyHeader) << c.name;
        EXPECT_EQ(r.header("Content-Type"), "application/json") << c.name;
        EXPECT_EQ(r.header("Content-Length"), c.wantLength) << c.name;
        EXPECT_EQ(r.header("Transfer-Encoding"), std::nullopt) << c.name;
        EXPECT_EQ(r.body, c.wantBody) << c.name;
    }
}

TEST(DoTest, RefusesAKeyThatWouldBreakTheHeaderWithoutShowingIt) {
    HttpTestServer server;
    const VtrApiClient client(server.url(), "abc\r\nX-Injected: 1");
    const auto got = client.Do(VtrRequest{"GET", "x", std::nullopt, {}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text().find("abc"), std::string::npos) << got.error().text();
    EXPECT_NE(got.error().text().find("invalid header field value for \"VT-Api-Key\""),
              std::string::npos)
        << got.error().text();
    EXPECT_TRUE(server.requests().empty());
}

// A user and password written into the base URL are sent as Basic authorization.
TEST(DoTest, UserInTheUrlIsSentAsBasicAuthorization) {
    HttpTestServer server;
    std::string base = server.url() + "/v1";
    base.insert(std::string("http://").size(), "user:s3cret@");
    const VtrApiClient client(base, "k");
    ASSERT_TRUE(client.Do(VtrRequest{"GET", "tasks/t1", std::nullopt, {}}).has_value());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Basic dXNlcjpzM2NyZXQ=");
    EXPECT_EQ(requests[0].requestLine, "GET /v1/tasks/t1? HTTP/1.1");
}

// A password written into the base URL is never part of an error text.
TEST(DoTest, ErrorsHideAPasswordInTheUrl) {
    const std::string cases[] = {
        "http://user:s3cret@127.0.0.1:1/v1",  // nothing listens: a transport error
        "ftp://user:s3cret@127.0.0.1:1/v1",   // refused before anything is sent
    };
    const VtrApiClient badEscape("http://user:s3cret@127.0.0.1:1/v1", "k");
    const auto parsed = badEscape.Do(VtrRequest{"GET", "tasks/%zz", std::nullopt, {}});
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().text().find("s3cret"), std::string::npos) << parsed.error().text();
    // A bad escape inside the password is not shown either.
    const VtrApiClient escapeInPassword("http://user:s3%zzcret@127.0.0.1:1/v1", "k");
    const auto refused = escapeInPassword.Do(VtrRequest{"GET", "tasks/x", std::nullopt, {}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(),
              "parse \"http://user:***@127.0.0.1:1/v1/tasks/x?\": invalid URL escape in userinfo");
    for (const auto& apiURL : cases) {
        const VtrApiClient client(apiURL, "k");
        const auto got = client.Do(VtrRequest{"GET", "tasks/x", std::nullopt, {}});
        ASSERT_FALSE(got.has_value()) << apiURL;
        EXPECT_EQ(got.error().text().find("s3cret"), std::string::npos) << got.error().text();
        EXPECT_NE(got.error().text().find("user:***@127.0.0.1:1/v1/tasks/x?"), std::string::npos)
            << got.error().text();
    }
}

TEST(DoTest, BadUrlSendsNothing) {
    HttpTestServer server;
    const std::string hostPort = server.url().substr(std::string("http://").size());
    struct Case {
        std::string apiURL;
        std::string method;
        std::string endpoint;
        std::string wantError;
    };
    const Case cases[] = {
        {server.url(), "GET", "instances/%zz", "invalid URL escape \"%zz\""},
        {hostPort + "/v1", "GET", "tasks", "first path segment in URL cannot contain colon"},
        {"api.vantro.test/v1", "GET", "tasks", "unsupported protocol scheme \"\""},
        {"ftp://" + hostPort + "/v1", "GET", "tasks", "unsupported protocol scheme \"ftp\""},
        {server.url(), "GET /x HTTP/1.1\r\nX:", "tasks", "net/http: invalid method"},
    };
    for (const auto& c : cases) {
        const VtrApiClient client(c.apiURL, "secret");
        const auto got = client.Do(VtrRequest{c.method, c.endpoint, std::nullopt, {}});
        ASSERT_FALSE(got.has_value()) << c.apiURL;
        EXPECT_TRUE(got.error().isPlain());
        EXPECT_NE(got.error().text().find(c.wantError), std::string::npos) << got.error().text();
    }
    EXPECT_EQ(server.connectionsAccepted(), 0u);
}

TEST(DoTest, DecodesTheReplyFromTheServer) {
    HttpTestServer server;
    server.enqueue(Reply::json(404, "Not Found",
                               R"({"errors":[{"errorCode":"NOT_FOUND","message":"gone"}]})"));
    server.enqueue(Reply{404,
                         "Not Found",
                         {{"Content-Type", "text/html"}},
                         "<html><body>404 page not found</body></html>",
                         false});
    server.enqueue(Reply{418, "I'm a teapot today", {}, "", false});
    const VtrApiClient client(server.url(), "k");
    const VtrRequest get{"GET", "x", std::nullopt, {}};

    const auto withErrors = client.Do(get);
    ASSERT_TRUE(withErrors.has_value());
    EXPECT_EQ(withErrors->StatusCode, 404);
    ASSERT_EQ(withErrors->Errors.size(), 1u);
    EXPECT_EQ(VtrErrorResponse(*withErrors).Error(),
              "[ERROR] Received HTTP status code 404\n"
              "[ERROR] Error Code: NOT_FOUND, Message: gone, Context: null\n");

    const auto html = client.Do(get);
    ASSERT_FALSE(html.has_value());
    EXPECT_EQ(html.error().text(),
              "Unexpected. Received status 404 Not Found but no errors in response body");
    EXPECT_EQ(html.error().as<VtrErrorResponse>(), nullptr);

    const auto teapot = client.Do(get);
    ASSERT_FALSE(teapot.has_value());
    EXPECT_EQ(teapot.error().text(),
              "Unexpected. Received status 418 I'm a teapot today but no errors in response body");
}

TEST(DoTest, ReadsALargeReplyWhole) {
    std::string data = "[";
    for (int i = 0; i < 60000; ++i) {
        data.append(i ? "," : "")
            .append(R"({"id":")")
            .append(std::to_string(i))
            .append(R"(","n":1})");
    }
    data += "]";
    HttpTestServer server;
    server.enqueue(Reply::json(200, "OK", R"({"taskId":"t","data":)" + data + "}"));
    const VtrApiClient client(server.url(), "k");
    const auto got = client.Do(VtrRequest{"GET", "volumes", std::nullopt, {}});
    ASSERT_TRUE(got.has_value()) << got.error().text();
    EXPECT_EQ(got->TaskId, "t");
    EXPECT_EQ(got->Data.size(), data.size());
    EXPECT_TRUE(got->Data == data);
}

TEST(EnvelopeTest, Decoding) {
    struct Case {
        std::string name;
        int status;
        std::string body;
        VtrResponse want;
    };
    auto resp = [](int status) {
        VtrResponse r;
        r.StatusCode = status;
        return r;
    };
    VtrResponse listData = resp(200);
    listData.Data = "[ {\"id\": \"a\"},\n  {\"id\":\"b\"} ]";
    VtrResponse task = resp(200);
    task.TaskId = "t-1";
    task.TaskStatus = "pending";
    task.Data = "{\"id\":\"i1\"}";
    VtrResponse scalarData = resp(201);
    scalarData.Data = "\"text\"";
    VtrResponse scalarDataOk = resp(200);
    scalarDataOk.Data = "\"text\"";
    VtrResponse nullData = resp(200);
    nullData.Data = "null";
    VtrResponse meta = resp(200);
    meta.MetaData = json::Object{{"count", json::Value(2.0)}, {"next", json::Value(nullptr)}};
    VtrResponse badError = resp(400);
    badError.Errors = {VtrError{"E1", "", std::nullopt}, VtrError{}};
    VtrResponse withContext = resp(409);
    withContext.Errors = {VtrError{"CONFLICT", "in use", json::Object{{"id", json::Value("i1")}}}};

    const std::vector<Case> cases = {
        {"data list kept byte for byte", 200,
         "{\"data\":[ {\"id\": \"a\"},\n  {\"id\":\"b\"} ],\"other\":1}", listData},
        {"task members", 200, R"({"taskId":"t-1","taskStatus":"pending","data":{"id":"i1"}})",
         task},
        {"scalar data", 201, R"({"data":"text"})", scalarData},
        {"members of the wrong type left empty", 200,
         R"({"taskId":5,"taskStatus":["x"],"metadata":[1],"errors":{"a":1}})", resp(200)},
        {"keys are matched exactly", 200, R"({"TaskId":"t","DATA":[1]})", resp(200)},
        {"the last of a repeated member decides", 200,
         R"({"taskId":"t","data":1,"taskId":5,"data":"text"})", scalarDataOk},
        {"null data kept as its text", 200, R"({"data":null})", nullData},
        {"metadata", 200, R"({"metadata":{"count":2,"next":null}})", meta},
        {"empty body", 200, "", resp(200)},
        {"body that is not json", 200, "<html></html>", resp(200)},
        {"body that is a list", 200, "[1,2]", resp(200)},
        {"errors as an empty list", 200, R"({"errors":[]})", resp(200)},
        {"errors null on a 404 count as present", 404, R"({"errors":null})", resp(404)},
        {"error entries with wrong members", 400,
         R"({"errors":[{"errorCode":"E1","message":7,"context":"x"},"junk"]})", badError},
        {"error context", 409,
         R"({"errors":[{"errorCode":"CONFLICT","message":"in use","context":{"id":"i1"}}]})",
         withContext},
    };
    for (const auto& c : cases) {
        const auto got = NewVtrResponse(HttpReply{c.status, "", c.body, std::nullopt});
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
        EXPECT_EQ(got->TaskId, c.want.TaskId) << c.name;
        EXPECT_EQ(got->TaskStatus, c.want.TaskStatus) << c.name;
        EXPECT_EQ(got->StatusCode, c.want.StatusCode) << c.name;
        EXPECT_EQ(got->Data, c.want.Data) << c.name;
        EXPECT_EQ(got->MetaData, c.want.MetaData) << c.name;
        ASSERT_EQ(got->Errors.size(), c.want.Errors.size()) << c.name;
        for (std::size_t i = 0; i < c.want.Errors.size(); ++i) {
            EXPECT_EQ(got->Errors[i].ErrorCode, c.want.Errors[i].ErrorCode) << c.name;
            EXPECT_EQ(got->Errors[i].Message, c.want.Errors[i].Message) << c.name;
            EXPECT_EQ(got->Errors[i].Context, c.want.Errors[i].Context) << c.name;
        }
    }
}

TEST(EnvelopeTest, NonSuccessWithoutErrorsIsAPlainError) {
    const std::string bodies[] = {"", "<html>oops</html>", R"({"data":{}})", "[]"};
    for (const auto& body : bodies) {
        const auto got =
            NewVtrResponse(HttpReply{503, "503 Service Unavailable", body, std::nullopt});
        ASSERT_FALSE(got.has_value()) << body;
        EXPECT_EQ(got.error().text(),
                  "Unexpected. Received status 503 Service Unavailable but no errors in response "
                  "body");
        EXPECT_TRUE(got.error().isPlain());
    }
}

TEST(ErrorResponseTest, Text) {
    struct Case {
        std::string name;
        VtrErrorResponse in;
        std::string want;
    };
    VtrErrorResponse none;
    none.StatusCode = 500;
    VtrErrorResponse two;
    two.StatusCode = 400;
    two.TaskId = "not shown";
    two.Errors = {
        VtrError{"A", "first", json::Object{}},
        VtrError{"B", "second <&>",
                 json::Object{
                     {"z", json::Value(1e21)},
                     {"a", json::Value(json::Value::Array{json::Value(0.5), json::Value("<b>")})},
                     {"m", json::Value(
                               json::Object{{"y", json::Value(3.0)}, {"x", json::Value(true)}})}}},
    };
    const std::vector<Case> cases = {
        {"no entries", none, "[ERROR] Received HTTP status code 500\n"},
        {"entries with contexts", two,
         "[ERROR] Received HTTP status code 400\n"
         "[ERROR] Error Code: A, Message: first, Context: {}\n"
         "[ERROR] Error Code: B, Message: second <&>, Context: "
         "{\"a\":[0.5,\"\\u003cb\\u003e\"],\"m\":{\"x\":true,\"y\":3},\"z\":1e+21}\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.in.Error(), c.want) << c.name;
        const Error e = Error::of(c.in);
        EXPECT_EQ(e.text(), c.want) << c.name;
        ASSERT_NE(e.as<VtrErrorResponse>(), nullptr) << c.name;
        EXPECT_EQ(e.as<VtrErrorResponse>()->StatusCode, c.in.StatusCode) << c.name;
    }
}

TEST(ConnectionTest, SequentialRequestsShareOneConnectionAcrossClients) {
    HttpTestServer server;
    constexpr int kClients = 5;
    constexpr int kRequestsEach = 4;
    for (int i = 0; i < kClients; ++i) {
        const VtrApiClient client(server.url() + "/v1", "k" + std::to_string(i));
        for (int j = 0; j < kRequestsEach; ++j) {
            ASSERT_TRUE(client.Do(VtrRequest{"GET", "tasks/t", std::nullopt, {}}).has_value());
        }
    }
    EXPECT_EQ(server.requests().size(), std::size_t{kClients * kRequestsEach});
    EXPECT_EQ(server.connectionsAccepted(), 1u);
}

TEST(ConnectionTest, ClosedConnectionIsReplaced) {
    HttpTestServer server;
    Reply closing = Reply::json(200, "OK", "{}");
    closing.close = true;
    server.enqueue(closing);
    const VtrApiClient client(server.url(), "k");
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(client.Do(VtrRequest{"GET", "x", std::nullopt, {}}).has_value());
    }
    EXPECT_EQ(server.connectionsAccepted(), 2u);
}

// A copy of the CA under OpenSSL's hashed name, alone in a directory of its own.
std::string hashedCopy(const std::string& caFile) {
    std::ifstream in(caFile);
    const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EXPECT_NE(cert, nullptr);
    char name[32];
    std::snprintf(name, sizeof name, "%08lx.0", cert ? X509_subject_name_hash(cert) : 0UL);
    X509_free(cert);
    char dirTemplate[] = "/tmp/vantro-hashed-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    std::ofstream(dir + "/" + name) << pem;
    return dir;
}

TEST(TlsTest, CaNamedByTheEnvironmentIsTrusted) {
    // Mixed: a hashed directory of another CA, with this server's CA under a plain name beside.
    enum class Dir { None, Named, Hashed, Mixed };
    struct Case {
        std::string name;
        bool viaFile;
        Dir viaDir;
        bool wantOk;
    };
    const Case cases[] = {
        {"CA named by SSL_CERT_FILE", true, Dir::None, true},
        {"CA in a directory named by SSL_CERT_DIR", false, Dir::Named, true},
        {"CA under its hashed name in SSL_CERT_DIR", false, Dir::Hashed, true},
        {"CA under a plain name in a hashed SSL_CERT_DIR", false, Dir::Mixed, true},
        {"CA not trusted", false, Dir::None, false},
    };
    for (const auto& c : cases) {
        HttpTestServer server(Tls::On);  // a fresh server: no kept-alive connection carries over
        std::string dir = server.caFile().substr(0, server.caFile().rfind('/'));
        if (c.viaDir == Dir::Hashed) {
            dir = hashedCopy(server.caFile());
        } else if (c.viaDir == Dir::Mixed) {
            const HttpTestServer other(Tls::On);
            dir = hashedCopy(other.caFile());
            std::filesystem::copy_file(server.caFile(), dir + "/api-ca.pem");
        }
        test::ScopedEnv file("SSL_CERT_FILE", c.viaFile
                                                  ? std::optional<std::string>(server.caFile())
                                                  : std::nullopt);
        test::ScopedEnv dirs("SSL_CERT_DIR", c.viaDir != Dir::None
                                                 ? std::optional<std::string>("/nonexistent:" + dir)
                                                 : std::nullopt);
        const VtrApiClient client(server.url() + "/v1", "k");
        const auto got = client.Do(VtrRequest{"GET", "tasks/t1", std::nullopt, {}});
        EXPECT_EQ(got.has_value(), c.wantOk) << c.name;
        if (c.wantOk && got) {
            // A second client of the process reuses the kept-alive TLS connection.
            const VtrApiClient another(server.url() + "/v1", "k2");
            EXPECT_TRUE(another.Do(VtrRequest{"GET", "tasks/t2", std::nullopt, {}}).has_value());
            const auto requests = server.requests();
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[0].requestLine, "GET /v1/tasks/t1? HTTP/1.1");
            EXPECT_EQ(requests[1].header("VT-Api-Key"), "k2");
            EXPECT_EQ(server.connectionsAccepted(), 1u) << c.name;
        }
        if (!c.wantOk && !got) {
            EXPECT_TRUE(server.requests().empty()) << c.name;
            EXPECT_NE(got.error().text().find("Get \"" + server.url() + "/v1/tasks/t1?\": "),
                      std::string::npos)
                << got.error().text();
            EXPECT_NE(got.error().text().find("certificate"), std::string::npos)
                << got.error().text();
        }
        if (c.viaDir == Dir::Hashed || c.viaDir == Dir::Mixed) {
            std::filesystem::remove_all(dir);
        }
    }
}

TEST(ProxyTest, TakenFromTheEnvironmentExceptForLoopback) {
    struct Case {
        std::string name;
        std::string apiURL;
        std::optional<std::string> noProxy;
        bool wantProxied;
        std::string proxyUser;  // written into the proxy URL
        std::optional<std::string> wantAuthorization = std::nullopt;
    };
    const Case cases[] = {
        {"remote host goes through the proxy", "http://api.vantro.test/v1", std::nullopt, true, ""},
        {"proxy with a user", "http://api.vantro.test/v1", std::nullopt, true, "u:p@",
         "Basic dTpw"},
        {"NO_PROXY names the host", "http://api.vantro.test/v1", "vantro.test", false, ""},
        {"loopback never proxied", "", std::nullopt, false, ""},
    };
    for (const auto& c : cases) {
        HttpTestServer proxy;
        HttpTestServer direct;
        std::string proxyUrl = proxy.url();
        proxyUrl.insert(std::string("http://").size(), c.proxyUser);
        test::ScopedEnv upper("HTTP_PROXY", proxyUrl);
        test::ScopedEnv lower("http_proxy", std::nullopt);
        test::ScopedEnv noProxy("NO_PROXY", c.noProxy);
        test::ScopedEnv noProxyLower("no_proxy", std::nullopt);
        const std::string base = c.apiURL.empty() ? direct.url() + "/v1" : c.apiURL;
        const VtrApiClient client(base, "k");
        const auto got = client.Do(VtrRequest{"GET", "tasks/t1", std::nullopt, {}});
        if (c.wantProxied) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
            const auto requests = proxy.requests();
            ASSERT_EQ(requests.size(), 1u) << c.name;
            EXPECT_EQ(requests[0].requestLine, "GET " + base + "/tasks/t1? HTTP/1.1") << c.name;
            EXPECT_EQ(requests[0].header("VT-Api-Key"), "k") << c.name;
            EXPECT_EQ(requests[0].header("Proxy-Authorization"), c.wantAuthorization) << c.name;
        } else {
            EXPECT_TRUE(proxy.requests().empty()) << c.name;
        }
        if (c.apiURL.empty()) {
            EXPECT_TRUE(got.has_value()) << c.name;
            EXPECT_EQ(direct.requests().size(), 1u) << c.name;
        }
    }
}

TEST(RedirectTest, FollowsWithoutLeakingTheKey) {
    HttpTestServer target;
    HttpTestServer origin;  // another origin than target: same host, other port
    const std::string elsewhere = target.url() + "/elsewhere";
    origin.setHandler([elsewhere](const RecordedRequest& r) {
        if (r.target == "/v1/a?") {
            return Reply{302, "Found", {{"Location", elsewhere}}, "", false};
        }
        if (r.target == "/v1/b?") {
            return Reply{307, "Temporary Redirect", {{"Location", "/v1/moved"}}, "", false};
        }
        if (r.target == "/v1/c?") {
            return Reply{303, "See Other", {{"Location", "/v1/result"}}, "", false};
        }
        return Reply::json(200, "OK", "{}");
    });
    const VtrApiClient client(origin.url() + "/v1", "secret");

    auto first = client.Do(VtrRequest{"GET", "a", std::nullopt, {}});
    ASSERT_TRUE(first.has_value()) << first.error().text();
    auto atTarget = target.requests();
    ASSERT_EQ(atTarget.size(), 1u);
    EXPECT_EQ(atTarget[0].requestLine, "GET /elsewhere HTTP/1.1");
    EXPECT_EQ(atTarget[0].header("VT-Api-Key"), std::nullopt);
    EXPECT_EQ(atTarget[0].raw.find("secret"), std::string::npos);

    auto second = client.Do(VtrRequest{"POST", "b", std::string("{\"a\":1}"), {}});
    ASSERT_TRUE(second.has_value()) << second.error().text();
    auto third = client.Do(VtrRequest{"POST", "c", std::string("{\"a\":1}"), {}});
    ASSERT_TRUE(third.has_value()) << third.error().text();
    const auto atOrigin = origin.requests();
    ASSERT_EQ(atOrigin.size(), 5u);
    // 307 keeps the method and the body, and the same origin keeps the key.
    EXPECT_EQ(atOrigin[2].requestLine, "POST /v1/moved HTTP/1.1");
    EXPECT_EQ(atOrigin[2].body, "{\"a\":1}");
    EXPECT_EQ(atOrigin[2].header("VT-Api-Key"), "secret");
    // 303 turns a POST into a GET without a body.
    EXPECT_EQ(atOrigin[4].requestLine, "GET /v1/result HTTP/1.1");
    EXPECT_EQ(atOrigin[4].body, "");
    EXPECT_EQ(atOrigin[4].header("Content-Length"), std::nullopt);
    EXPECT_EQ(atOrigin[4].header("VT-Api-Key"), "secret");
}

TEST(RedirectTest, Limits) {
    HttpTestServer plain;
    HttpTestServer secure(Tls::On);
    test::ScopedEnv trust("SSL_CERT_FILE", secure.caFile());
    secure.enqueue(Reply{301, "Moved Permanently", {{"Location", plain.url() + "/x"}}, "", false});
    const VtrApiClient toPlain(secure.url(), "secret");
    const auto downgraded = toPlain.Do(VtrRequest{"GET", "x", std::nullopt, {}});
    ASSERT_FALSE(downgraded.has_value());
    EXPECT_NE(downgraded.error().text().find("redirect from https to http refused"),
              std::string::npos)
        << downgraded.error().text();
    EXPECT_TRUE(plain.requests().empty());

    HttpTestServer loop;
    loop.setHandler([](const RecordedRequest&) {
        return Reply{302, "Found", {{"Location", "/again"}}, "", false};
    });
    const VtrApiClient looping(loop.url(), "k");
    const auto stopped = looping.Do(VtrRequest{"GET", "x", std::nullopt, {}});
    ASSERT_FALSE(stopped.has_value());
    EXPECT_NE(stopped.error().text().find("stopped after 10 redirects"), std::string::npos)
        << stopped.error().text();
    EXPECT_EQ(loop.requests().size(), 10u);
}

// Every way a reply may be framed, as raw bytes from the server, and whether the connection
// serves the next request.
TEST(ReplyFramingTest, BodiesAndConnectionReuse) {
    struct Case {
        std::string name;
        std::string raw;
        bool close;        // the server hangs up after writing
        std::string want;  // "status|body", or the error text
        bool ok;
        bool reused;
    };
    const std::string bigHead =
        "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxReplyHead, 'a') + "\r\n\r\n";
    const std::vector<Case> cases = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "200 OK|hello", true,
         true},
        {"chunked with extensions and trailers",
         "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n"
         "6\r\n world\r\n0\r\nT: 1\r\n\r\n",
         false, "201 Created|hello world", true, true},
        {"close-delimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nuntil the end", true,
         "200 OK|until the end", true, false},
        {"HTTP/1.0 without length", "HTTP/1.0 200 OK\r\n\r\nold", true, "200 OK|old", true, false},
        {"informational reply first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
         "200 OK|ok", true, true},
        {"no reason phrase", "HTTP/1.1 204\r\n\r\n", false, "204|", true, true},
        {"reason kept as received", "HTTP/1.1 404 Gone Away Now\r\nContent-Length: 0\r\n\r\n",
         false, "404 Gone Away Now|", true, true},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", true, "unexpected EOF",
         false, false},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", true,
         "malformed HTTP response", false, false},
        {"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", true, "malformed HTTP response", false, false},
        {"status below 100", "HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n", true,
         "malformed HTTP response", false, false},
        {"nothing at all", "", true, "EOF", false, false},
        {"head too large", bigHead, true, "net/http: server response headers exceeded", false,
         false},
    };
    for (const auto& c : cases) {
        HttpTestServer server;
        server.enqueue(Reply::bytes(c.raw, c.close));
        const auto client = NewHttpClient({});
        const HttpRequest get{"GET", *parseUrl(server.url() + "/x"), {}, std::nullopt};
        const auto got = client->Send(get);
        if (c.ok) {
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
            EXPECT_EQ(got->status + "|" + got->body, c.want) << c.name;
            EXPECT_EQ(std::to_string(got->statusCode), got->status.substr(0, 3)) << c.name;
        } else {
            ASSERT_FALSE(got.has_value()) << c.name;
            EXPECT_NE(got.error().text().find("Get \"" + server.url() + "/x\": " + c.want),
                      std::string::npos)
                << c.name << ": " << got.error().text();
        }
        ASSERT_TRUE(client->Send(get).has_value()) << c.name;
        EXPECT_EQ(server.connectionsAccepted(), c.reused ? 1u : 2u) << c.name;
    }
}

TEST(ConnectionTest, OnlyTheSameOriginSharesTheConnection) {
    HttpTestServer a;
    HttpTestServer b;
    // The server hangs up after its reply without saying so: the idle connection is not used.
    HttpTestServer quiet;
    quiet.enqueue(Reply::bytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}", true));
    const VtrApiClient toA(a.url(), "ka");
    const VtrApiClient toB(b.url(), "kb");
    const VtrApiClient toQuiet(quiet.url(), "kq");
    const VtrRequest get{"GET", "x", std::nullopt, {}};
    for (const VtrApiClient* c : {&toA, &toB, &toA, &toA, &toQuiet, &toQuiet}) {
        const auto got = c->Do(get);
        ASSERT_TRUE(got.has_value()) << got.error().text();
    }
    EXPECT_EQ(a.connectionsAccepted(), 2u);
    EXPECT_EQ(b.connectionsAccepted(), 1u);
    EXPECT_EQ(quiet.connectionsAccepted(), 2u);
    for (const auto& r : b.requests()) {
        EXPECT_EQ(r.header("VT-Api-Key"), "kb");
    }
}

TEST(ProxyTest, HttpsGoesThroughConnect) {
    struct Case {
        std::string name;
        std::string variable;
        std::string proxy;  // "%s" is the proxy's host and port
        std::optional<std::string> wantAuthorization;
    };
    const Case cases[] = {
        {"upper case", "HTTPS_PROXY", "http://%s", std::nullopt},
        {"lower case without a scheme", "https_proxy", "%s", std::nullopt},
        {"with credentials", "HTTPS_PROXY", "http://us%65r:p%40ss@%s", "Basic dXNlcjpwQHNz"},
    };
    for (const auto& c : cases) {
        HttpTestServer secure(Tls::On);
        HttpTestServer proxy;
        const int securePort = secure.port();
        proxy.setHandler([securePort](const RecordedRequest&) {
            Reply r = Reply::bytes("HTTP/1.1 200 Connection established\r\n\r\n", false);
            r.tunnelTo = securePort;
            return r;
        });
        std::string proxyUrl = c.proxy;
        proxyUrl.replace(proxyUrl.find("%s"), 2, "127.0.0.1:" + std::to_string(proxy.port()));
        test::ScopedEnv trust("SSL_CERT_FILE", secure.caFile());
        test::ScopedEnv upper("HTTPS_PROXY", std::nullopt);
        test::ScopedEnv lower("https_proxy", std::nullopt);
        test::ScopedEnv chosen(c.variable, proxyUrl);
        const std::string base = "https://api.vantro.test:" + std::to_string(securePort) + "/v1";
        const VtrApiClient client(base, "secret");
        for (int i = 0; i < 2; ++i) {
            const auto got = client.Do(VtrRequest{"GET", "tasks/t1", std::nullopt, {}});
            ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().text();
        }
        const auto atProxy = proxy.requests();
        ASSERT_EQ(atProxy.size(), 1u) << c.name;  // one tunnel serves both requests
        EXPECT_EQ(atProxy[0].requestLine,
                  "CONNECT api.vantro.test:" + std::to_string(securePort) + " HTTP/1.1")
            << c.name;
        EXPECT_EQ(atProxy[0].header("Proxy-Authorization"), c.wantAuthorization) << c.name;
        EXPECT_EQ(atProxy[0].raw.find("secret"), std::string::npos) << c.name;
        const auto atOrigin = secure.requests();
        ASSERT_EQ(atOrigin.size(), 2u) << c.name;
        EXPECT_EQ(atOrigin[0].requestLine, "GET /v1/tasks/t1? HTTP/1.1") << c.name;
        EXPECT_EQ(atOrigin[0].header("Host"), "api.vantro.test:" + std::to_string(securePort));
        EXPECT_EQ(atOrigin[0].header("VT-Api-Key"), "secret") << c.name;
    }
}

TEST(ProxyTest, RefusedTunnelIsAnError) {
    HttpTestServer proxy;
    proxy.enqueue(Reply{407, "Proxy Authentication Required", {}, "", false});
    test::ScopedEnv upper("HTTPS_PROXY", proxy.url());
    const VtrApiClient client("https://api.vantro.test/v1", "secret");
    const auto got = client.Do(VtrRequest{"GET", "tasks/t1", std::nullopt, {}});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(),
              "Get \"https://api.vantro.test/v1/tasks/t1?\": 407 Proxy Authentication Required");
}

TEST(ProxyTest, NoProxyEntries) {
    struct Case {
        std::string noProxy;
        std::string host;
        std::string port;
        bool direct;
    };
    const Case cases[] = {
        {"vantro.test", "api.vantro.test", "443", true},
        {"vantro.test", "vantro.test", "443", true},
        {"vantro.test", "notvantro.test", "443", false},
        {".vantro.test", "vantro.test", "443", false},
        {".vantro.test", "api.vantro.test", "443", true},
        {"*.vantro.test", "api.vantro.test", "443", true},
        {" other.test , API.Vantro.Test ", "api.vantro.test", "443", true},
        {"api.vantro.test:8443", "api.vantro.test", "443", false},
        {"api.vantro.test:8443", "api.vantro.test", "8443", true},
        {"10.0.0.0/8", "10.1.2.3", "443", true},
        {"10.0.0.0/8", "11.1.2.3", "443", false},
        {"10.0.0.0/8", "api.vantro.test", "443", false},
        {"192.168.1.7", "192.168.1.7", "80", true},
        {"[2001:db8::1]:443", "2001:db8::1", "443", true},
        {"2001:db8::/32", "2001:db8:5::1", "443", true},
        {"*", "anything", "1", true},
        {"", "api.vantro.test", "443", false},
        {",,:80,/", "api.vantro.test", "80", false},
        // Brackets without a port name no host, as Go reads them.
        {"[fd00::1]", "fd00::1", "443", false},
        {"[fd00::1]:443", "fd00::1", "443", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bypassesProxy(c.noProxy, c.host, c.port), c.direct)
            << c.noProxy << " / " << c.host << ":" << c.port;
    }
}

TEST(RequestUrlTest, Parts) {
    struct Case {
        std::string url;
        std::string want;  // host|port|authority|target|userinfo, or the error text
    };
    const Case cases[] = {
        {"https://API.test/v1/x?", "API.test|443|API.test|/v1/x?|"},
        {"http://api.test:8080", "api.test|8080|api.test:8080|/|"},
        {"https://[2001:db8::1]:8443/a?b=1", "2001:db8::1|8443|[2001:db8::1]:8443|/a?b=1|"},
        {"https://u:p%40ss@api.test/", "api.test|443|api.test|/|u:p@ss"},
        // A Location may hold what a request line cannot.
        {"https://api.test/p?a b\xc3\xa9", "api.test|443|api.test|/p?a%20b%C3%A9|"},
        {"https://api.test/a%2Fb#frag", "api.test|443|api.test|/a%2Fb|"},
        {"ftp://api.test/", "unsupported protocol scheme \"ftp\""},
        {"https:///nohost", "no Host in request URL"},
    };
    for (const auto& c : cases) {
        const auto got =
            parseUrl(c.url) | andThen([](const urls::url& u) { return requestUrl(u); });
        const std::string text = got ? got->host + "|" + got->port + "|" + got->authority + "|" +
                                           got->target + "|" + got->userinfo
                                     : got.error().text();
        EXPECT_EQ(text, c.want) << c.url;
    }
}

TEST(RedirectTest, LocationResolvedAgainstTheRequestUrl) {
    struct Case {
        std::string location;
        std::string want;
    };
    const std::string base = "https://api.test:8443/v1/services/c/e/instances/i1?";
    const Case cases[] = {
        {"/v2/x", "https://api.test:8443/v2/x"},
        {"other", "https://api.test:8443/v1/services/c/e/instances/other"},
        {"../../a?b=1", "https://api.test:8443/v1/services/c/a?b=1"},
        {"../../../../../../x", "https://api.test:8443/x"},
        {"./", "https://api.test:8443/v1/services/c/e/instances/"},
        {"//elsewhere.test/p", "https://elsewhere.test/p"},
        {"http://plain.test/q?", "http://plain.test/q?"},
        {"?page=2", "https://api.test:8443/v1/services/c/e/instances/i1?page=2"},
        {"a%20b", "https://api.test:8443/v1/services/c/e/instances/a%20b"},
    };
    const auto parsed = parseUrl(base);
    ASSERT_TRUE(parsed.has_value());
    for (const auto& c : cases) {
        const auto got = resolveReference(*parsed, c.location);
        ASSERT_TRUE(got.has_value()) << c.location << ": " << got.error().text();
        EXPECT_EQ(got->buffer(), c.want) << c.location;
    }
    EXPECT_FALSE(resolveReference(*parsed, "/a%zz").has_value());
}

}  // namespace
}  // namespace vantro::client
