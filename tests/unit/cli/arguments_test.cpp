/*
 * Checks how a command line and an environment become Arguments: which source wins for an account
 * setting, how command, operands and switches are told apart, and what the error texts say. The
 * parsing tests go through parse, which puts a map in place of the process environment, so the
 * variables of the machine running them do not matter.
 */
#include "cli/arguments.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"

namespace vantro::cli {
namespace {

Expected<Arguments> parse(std::vector<std::string_view> args,
                          const std::map<std::string, std::string>& env) {
    // The lookup answers like getenv: null for an absent name, otherwise a pointer into env, so a
    // variable set to "" stays distinct from an unset one.
    return parseArguments(args, [&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

TEST(ParseArgumentsTest, AccountFromLineThenEnvironmentThenDefault) {
    const std::map<std::string, std::string> env = {
        {"VANTRO_API_KEY", "env-key"},
        {"VANTRO_SERVICE_CODE", "env-code"},
        {"VANTRO_ENVIRONMENT_NAME", ""},  // empty counts as not set
    };
    struct Case {
        std::vector<std::string_view> args;
        Account want;
    };
    // An empty value on the line counts as not given too: --api-url= yields the default URL. A
    // value starts after the first equals sign, so --api-key=a=b yields a=b.
    const Case cases[] = {
        {{"zones"}, {build::kDefaultApiUrl, "env-key", "env-code", ""}},
        {{"--api-key", "line-key", "zones", "--environment-name=prod"},
         {build::kDefaultApiUrl, "line-key", "env-code", "prod"}},
        {{"--api-url=https://h/v1", "--service-code", "c", "zones"},
         {"https://h/v1", "env-key", "c", ""}},
        {{"--api-url=", "zones"}, {build::kDefaultApiUrl, "env-key", "env-code", ""}},
        {{"--api-key=a=b", "zones"}, {build::kDefaultApiUrl, "a=b", "env-code", ""}},
    };
    for (const auto& c : cases) {
        const auto got = parse(c.args, env);
        ASSERT_TRUE(got) << got.error().text();
        EXPECT_EQ(got->account.apiUrl, c.want.apiUrl);
        EXPECT_EQ(got->account.apiKey, c.want.apiKey);
        EXPECT_EQ(got->account.serviceCode, c.want.serviceCode);
        EXPECT_EQ(got->account.environmentName, c.want.environmentName);
        EXPECT_EQ(got->command, "zones");
    }
}

TEST(ParseArgumentsTest, CommandOperandsAndSwitches) {
    // -h is still taken as a switch after the command, while -- ends the options, so --id behind
    // it becomes the second operand.
    const auto got = parse({"--json", "get", "-h", "templates", "--", "--id"}, {});
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->command, "get");
    EXPECT_EQ(got->operands, (std::vector<std::string>{"templates", "--id"}));
    EXPECT_TRUE(got->json);
    EXPECT_TRUE(got->help);
    EXPECT_FALSE(got->version);
}

TEST(ParseArgumentsTest, ErrorsNameTheOptionNotItsValue) {
    struct Case {
        std::vector<std::string_view> args;
        std::string want;
    };
    // A name is cut at its equals sign before it is reported, so --apikey=secret yields only
    // --apikey and the key stays out of the message.
    const Case cases[] = {
        {{"zones", "--colour"}, "unknown option: --colour"},
        {{"--apikey=secret", "zones"}, "unknown option: --apikey"},
        {{"-api-key", "zones"}, "unknown option: -api-key"},
        {{"--json=yes", "zones"}, "unknown option: --json"},
        {{"zones", "--api-key"}, "option --api-key needs a value"},
    };
    for (const auto& c : cases) {
        const auto got = parse(c.args, {});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.want);
    }
}

TEST(MissingAccountOptionTest, NamesTheFirstMissing) {
    EXPECT_EQ(missingAccountOption({"u", "k", "c", "e"}), "");
    // Key and environment name are both empty; only the key, which is checked first, is named.
    EXPECT_EQ(missingAccountOption({"u", "", "c", ""}),
              "the --api-key option (or VANTRO_API_KEY) is required");
    EXPECT_EQ(missingAccountOption({"u", "k", "c", ""}),
              "the --environment-name option (or VANTRO_ENVIRONMENT_NAME) is required");
}

}  // namespace
}  // namespace vantro::cli
