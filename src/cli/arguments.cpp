/*
 * Turns the command line and the environment into an Arguments value. One table ties each account
 * option to its environment variable and its Account member, and parsing, the environment fallback
 * and the check for missing options all walk it. Parsing first collects what the line gives, then
 * settles each account value, so the place of an option on the line does not matter. Whether a
 * command needs an account is left to the caller, which asks missingAccountOption separately.
 */
#include "cli/arguments.hpp"

#include <optional>

#include "build_config.hpp"

namespace vantro::cli {
namespace {

struct AccountOption {
    std::string_view name;  // on the command line, after "--"
    const char* envVar;
    std::string Account::*member;
};

// The order matters to missingAccountOption, which names the first empty one.
constexpr AccountOption kAccountOptions[] = {
    {"api-url", "VANTRO_API_URL", &Account::apiUrl},
    {"api-key", "VANTRO_API_KEY", &Account::apiKey},
    {"service-code", "VANTRO_SERVICE_CODE", &Account::serviceCode},
    {"environment-name", "VANTRO_ENVIRONMENT_NAME", &Account::environmentName},
};

const AccountOption* findAccountOption(std::string_view name) {
    for (const auto& option : kAccountOptions) {
        if (option.name == name) {
            return &option;
        }
    }
    return nullptr;
}

// Sets a flag option; false when the name is not one.
bool setSwitch(Arguments& out, std::string_view name) {
    if (name == "json") {
        out.json = true;
    } else if (name == "help" || name == "h") {
        out.help = true;
    } else if (name == "version") {
        out.version = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

Expected<Arguments> parseArguments(std::span<const std::string_view> args, const Getenv& getenv) {
    Arguments out;
    // Runs parallel to kAccountOptions. An optional tells an option given as empty from one not
    // given.
    std::optional<std::string> given[std::size(kAccountOptions)];
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // A lone "-" counts as a word, not an option. The first word becomes the command and later
        // ones its operands.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            (out.command.empty() ? out.command : out.operands.emplace_back()) = arg;
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
        std::optional<std::string_view> value;
        if (const auto eq = name.find('='); eq != std::string_view::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        // A switch takes no value, so "--json=1" falls through and ends as an unknown option. A
        // single dash works for switches ("-json") but not for options with values.
        if (!value && setSwitch(out, name)) {
            continue;
        }
        const AccountOption* option = arg.starts_with("--") ? findAccountOption(name) : nullptr;
        if (option == nullptr && name == "name-prefix" && arg.starts_with("--")) {
            if (!value && i + 1 == args.size()) {
                return fail("option --name-prefix needs a value");
            }
            out.namePrefix = std::string(value ? *value : args[++i]);
            continue;
        }
        if (option == nullptr) {
            // Cut at '=' so that a value, perhaps a key, stays out of the error text.
            return fail("unknown option: " + std::string(arg.substr(0, arg.find('='))));
        }
        if (!value) {
            if (i + 1 == args.size()) {
                return fail("option --" + std::string(name) + " needs a value");
            }
            // The next argument is taken whatever it looks like: "--api-key --json" makes "--json"
            // the key.
            value = args[++i];
        }
        // The pointer's distance from the table's start is the index; a repeated option overwrites
        // the earlier value.
        given[option - kAccountOptions] = std::string(*value);
    }
    for (std::size_t k = 0; k < std::size(kAccountOptions); ++k) {
        const auto& option = kAccountOptions[k];
        std::string& member = out.account.*option.member;
        // An option given as empty still keeps the environment out: "--api-url=" skips the
        // variable and then gets the default below.
        if (given[k]) {
            member = *given[k];
        } else if (const char* env = getenv(option.envVar); env != nullptr && *env != '\0') {
            member = env;
        }
    }
    if (out.account.apiUrl.empty()) {
        out.account.apiUrl = build::kDefaultApiUrl;
    }
    return out;
}

std::string missingAccountOption(const Account& account) {
    for (const auto& option : kAccountOptions) {
        if ((account.*option.member).empty()) {
            return "the --" + std::string(option.name) + " option (or " + option.envVar +
                   ") is required";
        }
    }
    return {};
}

}  // namespace vantro::cli
