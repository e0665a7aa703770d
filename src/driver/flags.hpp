// The driver's create flags, as the host offers them to the user: descriptors of the host's flag
// kinds, each with its name, help text, environment variable and default. One table
// (createFlags) holds them, with where each value goes and whether it is required.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"
#include "driver/create_options.hpp"
#include "driver/driver.hpp"

namespace vantro::client {
struct Resources;
}  // namespace vantro::client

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

// One create flag: what the host is told about it and what SetConfigFromFlags does with it.
struct CreateFlag {
    std::string_view name;
    std::string_view usage;
    std::string_view envVar;
    std::string_view value = {};          // a text flag's default
    std::string Driver::*text = nullptr;  // a text flag's value is copied here ...
    Status (*resolve)(Driver&, const client::Resources&,
                      const std::string&) = nullptr;  // ... or resolved by this
    bool Driver::*flag = nullptr;                     // a boolean flag's value goes here
    // ... or read and checked by this, before any request, so that a bad value costs none.
    Status (*load)(Driver&, const CreateOptions&, const std::string& key) = nullptr;
    bool repeatable = false;                  // a text-list flag (with `load`)
    std::string Driver::*required = nullptr;  // must not be empty once the flags are read
    int readStep = 0;  // reads and resolutions run in this order, not in the list's

    FlagKind kind() const {
        if (flag != nullptr) {
            return FlagKind::Bool;
        }
        return repeatable ? FlagKind::StringSlice : FlagKind::String;
    }
};

// The create flags in the order the host lists them: the fifteen that every release has had,
// then the later ones.
std::span<const CreateFlag> createFlags();

// A new list on every call; it never reflects a record's values.
std::vector<FlagSpec> GetCreateFlags();

}  // namespace vantro::driver
