// The reading of typed-in numbers.
#include "driver/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vantro::driver {
namespace {

TEST(TextForms, ParseDecimal) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string in;
        bool ok;
        std::int64_t value;
        bool outOfRange;
    };
    const std::vector<Case> cases = {
        {"0", true, 0, false},
        {"2048", true, 2048, false},
        {"+5", true, 5, false},
        {"-7", true, -7, false},
        {"007", true, 7, false},
        {"9223372036854775807", true, kMax, false},
        {"-9223372036854775808", true, kMin, false},
        {"9223372036854775808", false, kMax, true},
        {"-9223372036854775809", false, kMin, true},
        {"99999999999999999999999", false, kMax, true},
        {"", false, 0, false},
        {"+", false, 0, false},
        {"-", false, 0, false},
        {"abc", false, 0, false},
        {"12a", false, 0, false},
        {" 12", false, 0, false},
        {"12 ", false, 0, false},
        {"1.5", false, 0, false},
        {"1e3", false, 0, false},
        {"0x10", false, 0, false},
        {"++1", false, 0, false},
    };
    for (const auto& c : cases) {
        const auto got = parseDecimal(c.in);
        EXPECT_EQ(got.ok, c.ok) << c.in;
        EXPECT_EQ(got.value, c.value) << c.in;
        EXPECT_EQ(got.outOfRange, c.outOfRange) << c.in;
    }
}

}  // namespace
}  // namespace vantro::driver
