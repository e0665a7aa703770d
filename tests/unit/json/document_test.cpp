#include "json/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantro::json {
namespace {

TEST(ParseValueTest, RejectsInvalidDocuments) {
    const std::string bad[] = {
        "",       "   ",   "{",     "[1,]",      "{\"a\":}",          "nul",
        "\"open", "{} {}", "[1] x", "{\"a\" 1}", "\"bad utf8 \xff\"", "[01]",
    };
    for (const auto& text : bad) {
        EXPECT_FALSE(parseValue(text).has_value()) << "accepted: " << text;
    }
}

TEST(ParseValueTest, ReadsEveryKind) {
    const auto v = parseValue(R"({"s":"x","n":-1.5,"i":7,"t":true,"z":null,"a":[1],"o":{}})");
    ASSERT_TRUE(v.has_value());
    const Object* o = v->get<Object>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->at("s"), Value("x"));
    EXPECT_EQ(o->at("n"), Value(-1.5));
    EXPECT_EQ(o->at("i"), Value(7.0));
    EXPECT_EQ(o->at("t"), Value(true));
    EXPECT_TRUE(o->at("z").isNull());
    EXPECT_EQ(o->at("a"), Value(Value::Array{Value(1.0)}));
    EXPECT_EQ(o->at("o"), Value(Object{}));
}

TEST(RawMembersTest, KeepsMemberTextByteForByte) {
    struct Member {
        std::string key;
        std::string raw;
    };
    struct Case {
        std::string name;
        std::string text;
        bool valid;
        bool object;
        std::vector<Member> members;
    };
    const std::vector<Case> cases = {
        {"empty object", "{}", true, true, {}},
        {"spaced list kept with its spacing",
         "{ \"data\" : [ {\"id\": \"a\"} ,  {\"id\":\"b\"} ] , \"taskId\":\"t\" }",
         true,
         true,
         {{"data", "[ {\"id\": \"a\"} ,  {\"id\":\"b\"} ]"}, {"taskId", "\"t\""}}},
        {"scalars",
         "{\"a\":1.50,\"b\":true,\"c\":null,\"d\":-0}",
         true,
         true,
         {{"a", "1.50"}, {"b", "true"}, {"c", "null"}, {"d", "-0"}}},
        {"brackets and escaped quotes inside strings",
         R"({"data":{"x":"]}\"{[","y":["\\"]},"z":"\\\""})",
         true,
         true,
         {{"data", R"({"x":"]}\"{[","y":["\\"]})"}, {"z", R"("\\\"")"}}},
        {"escaped key", R"({"d\u0061ta":"v"})", true, true, {{"data", "\"v\""}}},
        {"newlines", "{\n\t\"data\":\n\t\t{}\n}\n", true, true, {{"data", "{}"}}},
        {"array top level", "[1,2]", true, false, {}},
        {"string top level", "\"x\"", true, false, {}},
        {"not json", "<html>Not Found</html>", false, false, {}},
        {"empty body", "", false, false, {}},
    };
    for (const auto& c : cases) {
        const RawMembers got = rawMembers(c.text);
        EXPECT_EQ(got.validJson, c.valid) << c.name;
        EXPECT_EQ(got.isObject, c.object) << c.name;
        ASSERT_EQ(got.members.size(), c.members.size()) << c.name;
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            EXPECT_EQ(got.members[i].first, c.members[i].key) << c.name;
            EXPECT_EQ(got.members[i].second, c.members[i].raw) << c.name;
        }
    }
}

TEST(RawMembersTest, FindTakesTheLastOfRepeatedKeys) {
    const RawMembers got = rawMembers(R"({"data":1,"Data":2,"data":3})");
    EXPECT_EQ(got.find("data"), std::optional<std::string_view>("3"));
    EXPECT_EQ(got.find("Data"), std::optional<std::string_view>("2"));
    EXPECT_EQ(got.find("DATA"), std::nullopt);
}

}  // namespace
}  // namespace vantro::json
