#include "common/case_fold.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantro {
namespace {

TEST(EqualFoldTest, SimpleCaseFolding) {
    struct Case {
        std::string a;
        std::string b;
        bool want;
    };
    const Case cases[] = {
        {"", "", true},
        {"SUCCESS", "success", true},
        {"Pending", "pENDING", true},
        {"failed", "failed ", false},
        {"id", "ID", true},
        {"id", "ie", false},
        {"k", "\xe2\x84\xaa", true},           // Kelvin sign
        {"s", "\xc5\xbf", true},               // long s
        {"\xcf\x83", "\xcf\x82", true},        // sigma and final sigma
        {"\xce\xa3", "\xcf\x82", true},        // capital sigma and final sigma
        {"caf\xc3\xa9", "CAF\xc3\x89", true},  // é and É
        {"stra\xc3\x9f"
         "e",
         "STRASSE", false},  // full folding (ß to ss) is not simple folding
        {"\xff", "\xff", true},
        {"\xff", "\xfe", false},
        {"a", "A\xff", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalFold(c.a, c.b), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(equalFold(c.b, c.a), c.want) << c.b << " vs " << c.a;
        EXPECT_EQ(foldKey(c.a) == foldKey(c.b), c.want) << c.a << " vs " << c.b;
    }
}

}  // namespace
}  // namespace vantro
