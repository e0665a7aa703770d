// The driver's create flags, as the host offers them to the user: fifteen descriptors of the
// host's flag kinds, each with its name, help text, environment variable and default.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vantro::driver {

enum class FlagKind { String, StringSlice, Int, Bool };

struct FlagSpec {
    // The default; a boolean flag has none (std::monostate).
    using Default =
        std::variant<std::monostate, std::string, std::vector<std::string>, std::int64_t>;

    FlagKind kind;
    std::string Name;
    std::string Usage;
    std::string EnvVar;
    Default Value;

    static FlagSpec String(std::string name, std::string usage, std::string envVar,
                           std::string value = {});
    static FlagSpec StringSlice(std::string name, std::string usage, std::string envVar,
                                std::vector<std::string> value = {});
    static FlagSpec Int(std::string name, std::string usage, std::string envVar,
                        std::int64_t value = 0);
    static FlagSpec Bool(std::string name, std::string usage, std::string envVar);

    friend bool operator==(const FlagSpec&, const FlagSpec&) = default;
};

// A new list on every call; it never reflects a record's values.
std::vector<FlagSpec> GetCreateFlags();

}  // namespace vantro::driver
