/*
 * Exercises the JSON reader through two entry points: parseValue, which gives a value tree or
 * nothing, and rawMembers, which lists the members of a top-level object with their values left as
 * unparsed text. Where the exact repair of an odd input matters, the tree goes back through write
 * and the text is compared, so those cases also rest on the writer's number format and key order.
 * The tests share no state, but the large-text test is ordered within itself: it reads a string,
 * then edits that same string and reads it again.
 */
#include "json/document.hpp"

#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace vantro::json {
namespace {

TEST(ParseValueTest, RejectsInvalidDocuments) {
    // The two entries with a zero byte are built with an explicit length, because a plain literal
    // would end at the zero and leave the valid texts {} and [1]. The byte \xff is refused here
    // because it stands outside a string; inside one it is mended.
    const std::string bad[] = {
        "",
        "   ",
        "{",
        "[1,]",
        "{\"a\":}",
        "nul",
        "\"open",
        "{} {}",
        "[1] x",
        "{\"a\" 1}",
        "[01]",
        "[1.]",
        "[-]",
        "[1e]",
        "[\xff]",
        "[\"\\uZZZZ\"]",
        "[1,\"a\" 12345678901234567890123]",
        std::string("{}\0", 3),
        std::string("[1] \0 ", 6),
        "[\"a\x01\"]",
    };
    for (const auto& text : bad) {
        EXPECT_FALSE(parseValue(text).has_value()) << "accepted: " << text;
    }
}

// A control character in a string is refused wherever it falls, in a key or a value, before or
// after an escape; escaped, it is read.
TEST(ParseValueTest, ControlCharactersOnlyEscaped) {
    for (int c = 1; c < 0x20; ++c) {
        // Sliding the byte over forty positions puts it at every offset of a 16-byte block, in the
        // first block and in later ones, so a scan that takes many bytes at once cannot miss it at
        // some offset.
        for (std::size_t pad = 0; pad < 40; ++pad) {
            const std::string run(pad, 'a');
            const char ch = static_cast<char>(c);
            const std::string texts[] = {
                "{\"" + run + "\":\"" + run + ch + "b\"}",
                "{\"" + run + ch + "\":1}",
                "[\"\\n" + run + ch + "\"]",
            };
            for (const std::string& text : texts) {
                EXPECT_FALSE(parseValue(text).has_value()) << "byte " << c << " after " << pad;
            }
        }
        char escaped[16];
        std::snprintf(escaped, sizeof escaped, "[\"\\u%04x\"]", c);
        const auto v = parseValue(escaped);
        ASSERT_TRUE(v.has_value()) << escaped;
        EXPECT_EQ(*v, Value(Value::Array{Value(std::string(1, static_cast<char>(c)))}));
    }
}

TEST(ParseValueTest, ReadsWhatGoReadsWhereStrictParsersRefuse) {
    struct Case {
        std::string name;
        std::string text;
        std::string want;  // written back
    };
    // Integers too long for 64 bits become the nearest double: -9223372036854775809 rounds to
    // -2^63 and is written -9223372036854776000. Past the double range a number turns into null.
    // Literals are split after \xff or \xbd where a b follows, since the b would otherwise be
    // taken as another hex digit.
    const Case cases[] = {
        {"integer beyond 64 bits", "[12345678901234567890123, 1]", "[1.2345678901234568e+22,1]"},
        {"negative integer beyond 64 bits", "[-9223372036854775809]", "[-9223372036854776000]"},
        {"integer just past the unsigned range", "[18446744073709551616]",
         "[18446744073709552000]"},
        {"number past the double range", R"({"n":1e400,"m":-1E+999,"s":"1e400"})",
         R"({"m":null,"n":null,"s":"1e400"})"},
        {"lone surrogates", R"(["\ud800", "a\udc00b", "\ud83d\ude00"])",
         "[\"\xef\xbf\xbd\",\"a\xef\xbf\xbd"
         "b\",\"\xf0\x9f\x98\x80\"]"},
        {"byte that is not UTF-8 in a string",
         "[\"a\xff"
         "b\"]",
         "[\"a\xef\xbf\xbd"
         "b\"]"},
        {"bytes that are not UTF-8 beside a number past the double range",
         "{\"k\xc0\":[\"\xe2\x82\",\"\xed\xa0\x80?\"],\"n\":1e400}",
         "{\"k\xef\xbf\xbd\":[\"\xef\xbf\xbd\xef\xbf\xbd\",\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd?"
         "\"],"
         "\"n\":null}"},
        {"lone low surrogates", R"(["\udc00", "x\udfff"])", "[\"\xef\xbf\xbd\",\"x\xef\xbf\xbd\"]"},
        {"exponents past the double range on small values", "[0e400, 1e-400, -1e-400]", "[0,0,-0]"},
        {"integer part past the double range scaled down", "[1" + std::string(400, '0') + "e-300]",
         "[1e+100]"},
        {"escaped quote before a big number", R"(["\"", 99999999999999999999])",
         R"(["\"",100000000000000000000])"},
    };
    for (const auto& c : cases) {
        const auto v = parseValue(c.text);
        ASSERT_TRUE(v.has_value()) << c.name;
        // Comparing written text rather than values tells -0 from 0, which are equal as doubles.
        EXPECT_EQ(write(*v), c.want) << c.name;
    }
}

TEST(ParseValueTest, BoundsNesting) {
    const auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // 1024 open arrays are the deepest accepted and 1025 the first refused. The far deeper text
    // shows that the limit stops the reader before the nesting can use up the stack.
    EXPECT_TRUE(parseValue(nested(1024)).has_value());
    EXPECT_FALSE(parseValue(nested(1025)).has_value());
    EXPECT_FALSE(parseValue(nested(100000)).has_value());
}

TEST(ParseValueTest, ReadsEveryKind) {
    const auto v = parseValue(R"({"s":"x","n":-1.5,"i":7,"t":true,"z":null,"a":[1],"o":{}})");
    ASSERT_TRUE(v.has_value());
    const Object* o = v->get<Object>();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->at("s"), Value("x"));
    EXPECT_EQ(o->at("n"), Value(-1.5));
    // An integer in the text has to compare equal to a value made from the double 7.0.
    EXPECT_EQ(o->at("i"), Value(7.0));
    EXPECT_EQ(o->at("t"), Value(true));
    EXPECT_TRUE(o->at("z").isNull());
    EXPECT_EQ(o->at("a"), Value(Value::Array{Value(1.0)}));
    EXPECT_EQ(o->at("o"), Value(Object{}));
}

// A text larger than the reader's reusable buffer is read where it lies when its string has the
// room past its end, and a string without that room (or a view) is read from a copy: both read
// alike, the mended forms included.
TEST(ParseValueTest, ReadsALargeTextWhereItLiesAsFromACopy) {
    const std::string record =
        R"({"s":"plain","e":"a\"b\\c\u00e9\ud83d\ude00","n":[1,-2.5,1e400,123456789012345678901]},)";
    const std::string odd = "{\"bad\":\"a\xff\",\"lone\":\"\\ud800\"},";
    std::string body = "[\"";
    // The filler string alone passes 65 MiB, which makes the text too large for the reusable
    // buffer whatever follows it.
    while (body.size() < (std::size_t{65} << 20)) {
        body += "a long string of plain text, read sixteen bytes at a time ";
    }
    body += "\"," + record + odd + "null]";
    std::string roomy;
    // Assigning to a string that already has the capacity keeps its buffer, so the room reserved
    // past the end is still there after the copy.
    roomy.reserve(body.size() + 4 * kReadSlack);
    roomy = body;
    // Without this check both reads could take the copying path, and their agreement would prove
    // nothing.
    ASSERT_TRUE(Text(roomy).readsInPlace());
    const auto fromCopy = parseValue(std::string_view(body));
    const auto inPlace = parseValue(roomy);
    ASSERT_TRUE(fromCopy.has_value());
    ASSERT_TRUE(inPlace.has_value());
    EXPECT_TRUE(*fromCopy == *inPlace);
    const auto* list = inPlace->get<Value::Array>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ(write((*list)[1]),
              R"({"e":"a\"b\\cé😀","n":[1,-2.5,null,123456789012345680000],"s":"plain"})");
    // The list is the filler, record, odd and null, so size() - 2 is index 2, the object with the
    // bad byte and the lone surrogate.
    EXPECT_EQ(write((*list)[list->size() - 2]),
              "{\"bad\":\"a\xEF\xBF\xBD\",\"lone\":\"\xEF\xBF\xBD\"}");
    // Past its end the text is what was read: a value cut short or followed by more is refused.
    roomy.replace(roomy.rfind(odd), odd.size(), odd.size(), ' ');  // no repair: one pass each
    // Dropping the last character removes the closing bracket and leaves the array open.
    roomy.resize(roomy.size() - 1);
    EXPECT_FALSE(parseValue(roomy).has_value());
    // This closes the array again and puts a second value after it, so the refusal can come from
    // the trailing 1 alone.
    roomy += "] 1";
    ASSERT_TRUE(Text(roomy).readsInPlace());
    EXPECT_FALSE(parseValue(roomy).has_value());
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
        {"spaced scalars and a nested object",
         "{ \"a\" : -1.5e3 , \"b\" : false\t, \"c\":{\"d\":[]} , \"e\" : \"x\" }",
         true,
         true,
         {{"a", "-1.5e3"}, {"b", "false"}, {"c", "{\"d\":[]}"}, {"e", "\"x\""}}},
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
        // The sizes have to match before the loop, which indexes both lists by the expected count.
        ASSERT_EQ(got.members.size(), c.members.size()) << c.name;
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            EXPECT_EQ(got.members[i].first, c.members[i].key) << c.name;
            EXPECT_EQ(got.members[i].second, c.members[i].raw) << c.name;
        }
    }
}

TEST(RawMembersTest, FindTakesTheLastOfRepeatedKeys) {
    const RawMembers got = rawMembers(R"({"data":1,"Data":2,"data":3})");
    // The last repeat wins, and the match is exact: Data is a key of its own, and DATA finds
    // nothing.
    EXPECT_EQ(got.find("data"), std::optional<std::string_view>("3"));
    EXPECT_EQ(got.find("Data"), std::optional<std::string_view>("2"));
    EXPECT_EQ(got.find("DATA"), std::nullopt);
}

}  // namespace
}  // namespace vantro::json
