/*
 * Checks that adding context to an error puts the new text in front of the old while the typed
 * detail stays reachable, and that an error made from text alone still counts as plain afterwards.
 */
#include "common/error.hpp"

#include <gtest/gtest.h>

namespace vantro {
namespace {

struct NotFound final : ErrorDetail {
    std::string Error() const override { return "not found"; }
};

TEST(ErrorContext, PrefixesTheTextAndKeepsTheDetail) {
    const Error typed = Error::of(NotFound{});
    const Error copied = typed.withContext("Error reading the instance: ");
    EXPECT_EQ(copied.text(), "Error reading the instance: not found");
    EXPECT_NE(copied.as<NotFound>(), nullptr);
    EXPECT_EQ(typed.text(), "not found");  // the original is untouched

    // Each context goes in front of what is already there, so the one added last is read first.
    const Error moved = Error("refused").withContext("step: ").withContext("call: ");
    EXPECT_EQ(moved.text(), "call: step: refused");
    EXPECT_TRUE(moved.isPlain());
}

}  // namespace
}  // namespace vantro
