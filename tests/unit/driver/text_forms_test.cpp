// Quoting for log lines and error texts, and the reading of typed-in numbers.
#include "common/quote.hpp"
#include "driver/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace vantro::driver {
namespace {

TEST(TextForms, Quote) {
    struct Case {
        std::string in, want;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"8c5d2f4e-1a2b-4c3d-9e8f-0123456789ab", R"("8c5d2f4e-1a2b-4c3d-9e8f-0123456789ab")"},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(C:\dir)", R"("C:\\dir")"},
        {"line\n", R"("line\n")"},
        {"\a\b\f\r\t\v", R"("\a\b\f\r\t\v")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"\x1b[31m", R"("\x1b[31m")"},
        {"\x7f", R"("\x7f")"},
        {"caf\xc3\xa9", "\"caf\xc3\xa9\""},       // printable UTF-8 stays
        {"\xe2\x80\xa8", R"("\u2028")"},          // line separator
        {"\xc2\x85", R"("\u0085")"},              // C1 control
        {"\xef\xbb\xbf", R"("\ufeff")"},          // byte order mark
        {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // tag character
        {"\xff", R"("\xff")"},                    // not UTF-8
        {"\xc3", R"("\xc3")"},                    // truncated sequence
        {"\xc0\xaf", R"("\xc0\xaf")"},            // overlong form
        {"\xed\xa0\x80", R"("\xed\xa0\x80")"},    // surrogate
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote(c.in), c.want) << c.in;
    }
}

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
