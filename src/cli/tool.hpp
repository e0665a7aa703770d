// The vantro tool as a whole: the command line in, a table or JSON out, and the exit status
// (0 done, 1 an API or transport error, 2 a usage error).
#pragma once

#include <iosfwd>
#include <span>
#include <string_view>

#include "cli/arguments.hpp"

namespace vantro::cli {

int runTool(std::span<const std::string_view> args, const Getenv& getenv, std::ostream& out,
            std::ostream& err);

}  // namespace vantro::cli
