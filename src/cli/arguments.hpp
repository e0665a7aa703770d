// The tool's command line: the account options (as the driver takes them, each also from its
// environment variable), --json, --help and --version, anywhere on the line, and the command
// with its operands.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace vantro::cli {

struct Account {
    std::string apiUrl;
    std::string apiKey;
    std::string serviceCode;
    std::string environmentName;
};

struct Arguments {
    std::string command;  // empty when none was given
    std::vector<std::string> operands;
    Account account;
    std::string namePrefix;  // --name-prefix, for leftovers
    bool json = false;
    bool help = false;
    bool version = false;
};

// Reads an environment variable; nullptr when it is not set.
using Getenv = std::function<const char*(const char*)>;

// A value on the command line wins, then a non-empty environment variable, then the default
// (the build's API URL). An unknown option or a missing value is an error whose text names it;
// the command itself is checked by the caller.
Expected<Arguments> parseArguments(std::span<const std::string_view> args, const Getenv& getenv);

// The account option that a command needs and that was given neither way, as an error text
// naming the option and its variable; empty when all are there.
std::string missingAccountOption(const Account& account);

}  // namespace vantro::cli
