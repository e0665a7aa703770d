// The resource types the tool lists: for each, the command name, the entity type it reads, the
// create option its names fill, and the table of the records.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "cli/table.hpp"
#include "client/services/vantro/resources.hpp"
#include "common/error.hpp"

namespace vantro::cli {

struct ResourceCommand {
    std::string_view name;        // the command, also the TYPE of "get TYPE ID"
    std::string_view entityType;  // "templates", ... as the API names it
    std::string_view summary;     // for the help
    // The line above the table: which option of docker-machine create its names fill, or empty.
    std::string_view fills;
    // Every record of the type, or the one with the ID given.
    std::function<Expected<Table>(const client::Resources&)> list;
    std::function<Expected<Table>(const client::Resources&, const std::string& id)> get;
    std::string columns;  // the headers, for the help
};

std::span<const ResourceCommand> resourceCommands();
const ResourceCommand* findResourceCommand(std::string_view name);

}  // namespace vantro::cli
