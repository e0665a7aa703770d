// Quoting for log lines and error texts.
#include "common/quote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantro {
namespace {

TEST(QuoteTest, GoQuotedForm) {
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

}  // namespace
}  // namespace vantro
