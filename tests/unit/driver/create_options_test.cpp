// Typed reads of the option bag: the value of the asked kind, else the kind's empty value and
// the host framework's warning lines on standard output.
#include "driver/create_options.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace vantro::driver {
namespace {

// Holds one value of each kind that is read below, so every typed read has a key that matches and
// others that must fail.
const CreateOptions kBag({
    {"text", std::string("hello")},
    {"list", std::vector<std::string>{"a", "b"}},
    {"number", std::int64_t{42}},
    {"flag", true},
});

// The kind is the wording of the message, such as "string slice", and not the name of a C++ type.
std::string warning(const std::string& kind, const std::string& key) {
    return "Type assertion did not go smoothly to " + kind + " for key " + key + "\n";
}
// Covers only the lookup. A missing key also has no value of the asked kind, so the cases below
// expect the type warning right after these two lines.
std::string missing(const std::string& key) {
    return "Trying to access option " + key +
           " which does not exist\nTHIS ***WILL*** CAUSE UNEXPECTED BEHAVIOR\n";
}

// The reads return four different types; rendering each as a string lets them share one table.
struct ReadCase {
    std::string name;
    std::function<std::string(const CreateOptions&)> read;  // the value, rendered
    std::string want;
    std::string wantStdout;
};

// Each element is closed by its own semicolon, so an empty list gives [] while a list holding one
// empty string would give [;].
std::string join(const std::vector<std::string>& v) {
    std::string out = "[";
    for (const auto& s : v) {
        out += s + ";";
    }
    return out + "]";
}

TEST(CreateOptions, TypedReads) {
    const std::vector<ReadCase> cases = {
        {"string", [](auto& o) { return o.String("text"); }, "hello", ""},
        {"string slice", [](auto& o) { return join(o.StringSlice("list")); }, "[a;b;]", ""},
        {"int", [](auto& o) { return std::to_string(o.Int("number")); }, "42", ""},
        {"bool", [](auto& o) { return std::to_string(o.Bool("flag")); }, "1", ""},
        {"string of int", [](auto& o) { return o.String("number"); }, "",
         warning("string", "number")},
        {"string slice of string", [](auto& o) { return join(o.StringSlice("text")); }, "[]",
         warning("string slice", "text")},
        {"int of bool", [](auto& o) { return std::to_string(o.Int("flag")); }, "0",
         warning("int", "flag")},
        {"bool of string", [](auto& o) { return std::to_string(o.Bool("text")); }, "0",
         warning("bool", "text")},
        {"missing string", [](auto& o) { return o.String("vantro-api-key"); }, "",
         missing("vantro-api-key") + warning("string", "vantro-api-key")},
        {"missing slice", [](auto& o) { return join(o.StringSlice("nope")); }, "[]",
         missing("nope") + warning("string slice", "nope")},
        {"missing int", [](auto& o) { return std::to_string(o.Int("nope")); }, "0",
         missing("nope") + warning("int", "nope")},
        {"missing bool", [](auto& o) { return std::to_string(o.Bool("swarm-master")); }, "0",
         missing("swarm-master") + warning("bool", "swarm-master")},
    };
    for (const auto& c : cases) {
        // The warnings are printed during the read, so the capture has to surround exactly that
        // call.
        testing::internal::CaptureStdout();
        std::string got = c.read(kBag);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got, c.want) << c.name;
        // Compared in full, so a read that finds its kind must print nothing at all.
        EXPECT_EQ(out, c.wantStdout) << c.name;
    }
}

}  // namespace
}  // namespace vantro::driver
