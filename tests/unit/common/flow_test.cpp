// Composing results: each step runs only on its side, the other side passes on untouched, and an
// error keeps its kind through the chain.
#include "common/flow.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantro {
namespace {

struct Refused : ErrorDetail {
    int code = 0;
    explicit Refused(int c) : code(c) {}
    std::string Error() const override { return "refused " + std::to_string(code); }
};

Expected<int> parsed(const std::string& text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return fail(Error::of(Refused(400)));
    }
    return std::stoi(text);
}

TEST(Flow, StepsRunOnlyOnTheirSide) {
    std::vector<std::string> ran;
    auto chain = [&](Expected<std::string> start) {
        return std::move(start) | andThen(parsed) | transform([&](int n) {
                   ran.push_back("double");
                   return n * 2;
               }) |
               orElse([&](const Error& e) -> Expected<int> {
                   ran.push_back("recover " + e.text());
                   return e.as<Refused>() != nullptr ? Expected<int>(-1) : fail(e);
               });
    };
    EXPECT_EQ(chain(std::string("21")).value_or(0), 42);
    EXPECT_EQ(chain(std::string("x")).value_or(0), -1);
    const auto plain = chain(fail("connection refused"));
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().text(), "connection refused");
    EXPECT_TRUE(plain.error().isPlain());
    EXPECT_EQ(ran, (std::vector<std::string>{"double", "recover refused 400",
                                             "recover connection refused"}));
}

TEST(Flow, StatusOnEitherEnd) {
    int seen = 0;
    // A value step that gives nothing makes a Status; a Status step takes no value.
    const Status done = Expected<int>(7) | transform([&](int n) { seen = n; });
    EXPECT_TRUE(done);
    EXPECT_EQ(seen, 7);
    const Expected<int> after = done | andThen([]() -> Expected<int> { return 8; });
    EXPECT_EQ(after.value_or(0), 8);
    EXPECT_EQ((Expected<int>(3) | withContext("not used: ")).value_or(0), 3);

    // An error goes through every step kind with its detail and context.
    const Status failed = Expected<int>(fail(Error::of(Refused(404)))) | transform([](int) {}) |
                          withContext("Error removing: ");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "Error removing: refused 404");
    ASSERT_NE(failed.error().as<Refused>(), nullptr);
    EXPECT_EQ(failed.error().as<Refused>()->code, 404);
}

}  // namespace
}  // namespace vantro
