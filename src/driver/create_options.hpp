// The host's bag of create-option values, read by name and kind. A read never fails: a missing
// or mistyped option logs its warning lines and gives the kind's empty value.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vantro::driver {

class CreateOptions {
  public:
    // std::monostate: present, but of a kind the driver never reads (a float, a nil, ...).
    using Value =
        std::variant<std::string, std::vector<std::string>, std::int64_t, bool, std::monostate>;

    CreateOptions() = default;
    explicit CreateOptions(std::map<std::string, Value> values) : options(std::move(values)) {}

    std::string String(const std::string& key) const;
    std::vector<std::string> StringSlice(const std::string& key) const;
    std::int64_t Int(const std::string& key) const;
    bool Bool(const std::string& key) const;

    const std::map<std::string, Value>& values() const { return options; }
    // Options added after the first releases may be missing from a bag built by an older
    // caller; their reads ask first, so that their absence costs no warning.
    bool contains(const std::string& key) const { return options.contains(key); }

  private:
    std::map<std::string, Value> options;
};

}  // namespace vantro::driver
