// Typed reads of the host's option bag, with the host framework's warning lines for a missing
// or mistyped option.
#include "driver/create_options.hpp"

#include "common/log.hpp"

namespace vantro::driver {
namespace {

// T has to be one of the alternatives of the option variant, and the match is exact, without
// conversion: an option stored as the string "3" and read as an int gives 0, not 3.
template <class T>
T read(const std::map<std::string, CreateOptions::Value>& values, const std::string& key,
       std::string_view kindName) {
    auto it = values.find(key);
    if (it == values.end()) {
        log::Warn("Trying to access option " + key + " which does not exist");
        log::Warn("THIS ***WILL*** CAUSE UNEXPECTED BEHAVIOR");
    } else if (const T* v = std::get_if<T>(&it->second)) {
        // The caller gets a copy, so changing the result leaves the bag as it was.
        return *v;
    }
    // Reached for an absent key as well, so a missing option logs three warnings and a mistyped
    // one logs this line alone.
    log::Warn("Type assertion did not go smoothly to " + std::string(kindName) + " for key " + key);
    return T{};
}

}  // namespace

std::string CreateOptions::String(const std::string& key) const {
    return read<std::string>(options, key, "string");
}
std::vector<std::string> CreateOptions::StringSlice(const std::string& key) const {
    return read<std::vector<std::string>>(options, key, "string slice");
}
std::int64_t CreateOptions::Int(const std::string& key) const {
    return read<std::int64_t>(options, key, "int");
}
bool CreateOptions::Bool(const std::string& key) const {
    return read<bool>(options, key, "bool");
}

}  // namespace vantro::driver
