/*
 * Checks the JSON writer at three levels: appendString and appendNumber append one token to a
 * caller's string, and write turns a whole tree into compact text. The first two are fed C++
 * values directly. The last is fed trees made by parseValue, so its cases also depend on the
 * reader.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "json/document.hpp"

namespace vantro::json {
namespace {

TEST(WriterTest, StringsAreEscapedAsGoDoes) {
    struct Case {
        std::string in;
        std::string want;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"quote \" and \\ backslash", R"("quote \" and \\ backslash")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("\x00\x01\x08\x0c\x1f", 5), R"("\u0000\u0001\u0008\u000c\u001f")"},
        {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
        {"line\u2028sep\u2029", R"("line\u2028sep\u2029")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        {"bad \xff byte", R"("bad \ufffd byte")"},
        {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
        {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
        {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
        {"del \x7f stays", "\"del \x7f stays\""},
    };
    for (const auto& c : cases) {
        std::string out;
        appendString(out, c.in);
        EXPECT_EQ(out, c.want) << "input: " << c.in;
    }
}

TEST(WriterTest, NumbersInGoForm) {
    struct Case {
        double in;
        std::string want;
    };
    // Magnitudes from 1e-6 up to but not including 1e21 are written as plain digits, others with
    // an exponent that has no padding zero. NaN and infinity have no JSON form and become null.
    const Case cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {1, "1"},
        {-42, "-42"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {1.0 / 3, "0.3333333333333333"},
        {1e20, "100000000000000000000"},
        {123456789012345678.0, "123456789012345680"},
        {1e21, "1e+21"},
        {1.5e300, "1.5e+300"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.25e-10, "1.25e-10"},
        {-2.5e-7, "-2.5e-7"},
        {5e-324, "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        std::string out;
        appendNumber(out, c.in);
        EXPECT_EQ(out, c.want) << "value: " << c.in;
    }
}

TEST(WriterTest, ValuesAreCompactWithSortedKeys) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Keys sort by byte value, so B comes before a. 12345678901234567890 is held as a double, and
    // its shortest digits, filled up with zeros, give 12345678901234567000.
    const Case cases[] = {
        {"null", "null"},
        {" true ", "true"},
        {"[1, 2.5, \"x\", null, false]", R"([1,2.5,"x",null,false])"},
        {R"({"b": 1, "a": {"z": [], "y": {}}, "B": "<"})",
         R"({"B":"\u003c","a":{"y":{},"z":[]},"b":1})"},
        {R"({"n": 1e2, "big": 12345678901234567890, "neg": -0.5})",
         R"({"big":12345678901234567000,"n":100,"neg":-0.5})"},
        {R"({"k": 1, "k": 2})", R"({"k":2})"},
        {R"("\u00e9\ud83d\ude00")", "\"\xc3\xa9\xf0\x9f\x98\x80\""},
    };
    for (const auto& c : cases) {
        const auto v = parseValue(c.in);
        ASSERT_TRUE(v.has_value()) << c.in;
        EXPECT_EQ(write(*v), c.want) << c.in;
    }
}

}  // namespace
}  // namespace vantro::json
