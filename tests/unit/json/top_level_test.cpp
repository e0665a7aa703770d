/*
 * Checks that topLevelOf tells whether a JSON text is an array, an object or something else, and
 * gives nothing when the text is not one complete document. Every case goes through topLevelOf and
 * then through parseValue, so the two readers have to agree on what they accept, down to the
 * nesting limit and stray bytes after the value.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/document.hpp"

namespace vantro::json {
namespace {

// The event reader accepts what the document reader accepts, and no deeper.
TEST(TopLevelTest, KindOfTheDocument) {
    struct Case {
        std::string name;
        std::string text;
        std::optional<TopLevel> want;
    };
    const Case cases[] = {
        {"list", R"( [ {"id":"a"}, 1 ] )", TopLevel::Array},
        {"record", R"({"id":"a","n":[1,2]})", TopLevel::Object},
        {"scalar", R"("text")", TopLevel::Other},
        {"null", "null", TopLevel::Other},
        {"a number beyond a double", "[1e400]", TopLevel::Array},
        {"a string that is not UTF-8", "[\"\xff\xfe\"]", TopLevel::Array},
        {"a lone surrogate escape", R"({"a":"\ud800x"})", TopLevel::Object},
        {"empty", "", std::nullopt},
        {"not JSON", "<html></html>", std::nullopt},
        {"cut short", R"([{"id":"a"})", std::nullopt},
        {"something after the value", "[] []", std::nullopt},
        {"a zero byte after the value", std::string("[1]\0[2]", 7), std::nullopt},
        {"a zero byte after a scalar", std::string("7\0", 2), std::nullopt},
        {"nested as deep as allowed", std::string(1024, '[') + std::string(1024, ']'),
         TopLevel::Array},
        {"nested deeper", std::string(1025, '[') + std::string(1025, ']'), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(topLevelOf(c.text), c.want) << c.name;
        // This compares acceptance alone, so a reader that drifts from the other is caught even if
        // the table was edited to suit it.
        EXPECT_EQ(topLevelOf(c.text).has_value(), parseValue(c.text).has_value()) << c.name;
    }
}

}  // namespace
}  // namespace vantro::json
