/*
 * Turns a parsed command line into one action and an exit status. runTool settles version and help
 * first, then the shape of the command, then the account options, and only after that lets show or
 * runLeftovers reach the API. Each usage error is therefore reported before any request is sent.
 * Results and help go to out, errors to err, and the helpers that print an error also return its
 * status, so a caller can return them directly. The help texts and the list of commands are built
 * from resourceCommands(), so a new entry there appears in them by itself.
 */
#include "cli/tool.hpp"

#include <ostream>
#include <string>

#include "build_config.hpp"
#include "cli/api_access.hpp"
#include "cli/commands.hpp"
#include "cli/leftovers.hpp"
#include "json/document.hpp"

namespace vantro::cli {
namespace {

constexpr int kApiFailure = 1;
// Returned for what the user typed or left out, before any request.
constexpr int kUsageFailure = 2;

std::string optionsHelp() {
    // The first literal is made a std::string because two literals, or a literal and a character
    // pointer, cannot be joined with +.
    return std::string(
               "Options (each also from its environment variable):\n"
               "  --api-url URL           VANTRO_API_URL, default ") +
           build::kDefaultApiUrl +
           "\n"
           "  --api-key KEY           VANTRO_API_KEY (required)\n"
           "  --service-code CODE     VANTRO_SERVICE_CODE (required)\n"
           "  --environment-name ENV  VANTRO_ENVIRONMENT_NAME (required)\n"
           "  --json                  the records as the API gave them, one JSON array\n"
           "  -h, --help              this help; COMMAND --help for one command\n"
           "  --version               the version\n"
           "\n"
           "The API's certificate is checked against the system's CA store; SSL_CERT_FILE\n"
           "replaces its bundle and SSL_CERT_DIR its directories, as for Go's programs.\n"
           "Proxies come from HTTPS_PROXY, HTTP_PROXY and NO_PROXY.\n"
           "Exit status: 0 done, 1 an API or transport error, 2 a usage error.\n";
}

std::string toolHelp() {
    std::string text =
        "Usage: vantro [OPTIONS] COMMAND [--json]\n"
        "\n"
        "Lists what a vantro account offers: the names and IDs that\n"
        "docker-machine create -d vantro takes, and what the machines use.\n"
        "\n"
        "Commands:\n";
    for (const auto& c : resourceCommands()) {
        std::string line = "  " + std::string(c.name);
        // Pads to the column where the summaries start: a nine-letter name with its two leading
        // spaces is 11 characters and gets 14 more. resize also cuts, so a name must stay under 23
        // characters to keep a space before its summary. The two fixed lines below are spaced by
        // hand to the same column.
        line.resize(25, ' ');
        text += line + std::string(c.summary) + "\n";
    }
    // get and leftovers are handled by runTool itself and are not taken from resourceCommands(),
    // so their lines are added here.
    text += "  get TYPE ID            one record; TYPE is one of the commands above\n";
    text +=
        "  leftovers              instances and public IPs no machine of the local store knows\n\n";
    return text + optionsHelp();
}

std::string commandHelp(const ResourceCommand& c) {
    // name, summary and fills are string_views, which + does not join to a std::string, hence the
    // conversions; columns is a std::string already.
    std::string text = "Usage: vantro [OPTIONS] " + std::string(c.name) +
                       " [--json]\n"
                       "       vantro [OPTIONS] get " +
                       std::string(c.name) + " ID [--json]\n\nLists " + std::string(c.summary) +
                       ": " + c.columns + ".\n";
    if (!c.fills.empty()) {
        text += std::string(c.fills) + "\n";
    }
    return text + "\n" + optionsHelp();
}

std::string commandNames() {
    std::string names;
    for (const auto& c : resourceCommands()) {
        names += (names.empty() ? "" : ", ") + std::string(c.name);
    }
    return names;
}

std::string getHelp() {
    return "Usage: vantro [OPTIONS] get TYPE ID [--json]\n\nShows one record. TYPE is one of: " +
           commandNames() + ".\n\n" + optionsHelp();
}

int usageError(std::ostream& err, const std::string& text) {
    err << "vantro: " << text
        << "\n"
           "Usage: vantro [OPTIONS] COMMAND [--json]   (vantro --help for more)\n"
           "Commands: "
        << commandNames() << ", get TYPE ID\n";
    return kUsageFailure;
}

// The reply's data as one JSON array on its line: a list as it came, one record inside
// brackets; data that is neither (none at all) gives the empty array, as the table gives no
// rows. The data is written from where it lies, however large, never copied.
void writeJsonArray(std::ostream& out, const std::string& data, bool oneRecord) {
    // A record {"Id":"7"} comes out as [{"Id":"7"}], so a script reads get and a list the same
    // way.
    const auto top = json::topLevelOf(data);
    if (oneRecord && top == json::TopLevel::Object) {
        out << '[' << data << "]\n";
    } else if (!oneRecord && top == json::TopLevel::Array) {
        out << data << '\n';
    } else {
        out << "[]\n";
    }
}

// The library's text as it is, on a line of its own.
int apiError(std::ostream& err, const Error& error) {
    err << error.text();
    if (!error.text().ends_with('\n')) {
        err << '\n';
    }
    return kApiFailure;
}

// Makes the checks that runLeftovers leaves to its caller: operands first, then the account
// options.
int leftovers(const Arguments& a, const Getenv& getenv, std::ostream& out, std::ostream& err) {
    if (!a.operands.empty()) {
        return usageError(err, "leftovers takes no operands");
    }
    if (const auto missing = missingAccountOption(a.account); !missing.empty()) {
        return usageError(err, missing);
    }
    return runLeftovers(a, getenv, out, err);
}

// Relies on runTool's checks: the account is complete and, for get, there are exactly two operands
// with a usable ID in the second.
int show(const ResourceCommand& c, const Arguments& a, std::ostream& out, std::ostream& err) {
    const ApiAccess access(a.account);
    // Null means the whole list. The pointer refers into a.operands, so no ID is copied, and it
    // also tells writeJsonArray below which shape to expect.
    const std::string* id = a.command == "get" ? &a.operands[1] : nullptr;
    if (a.json) {
        // JSON goes by the entity type and prints the reply's data unparsed, while the table below
        // goes through the command's own typed functions.
        const auto entities = access.entities(std::string(c.entityType));
        const auto data = id ? entities.Get(*id, {}) : entities.List({});
        if (!data) {
            return apiError(err, data.error());
        }
        writeJsonArray(out, *data, id != nullptr);
        return 0;
    }
    const auto table = id ? c.get(access.resources(), *id) : c.list(access.resources());
    if (!table) {
        return apiError(err, table.error());
    }
    // Printed with the table only; in JSON mode the array must stand alone.
    if (!c.fills.empty()) {
        out << c.fills << '\n';
    }
    out << formatTable(*table);
    return 0;
}

}  // namespace

int runTool(std::span<const std::string_view> args, const Getenv& getenv, std::ostream& out,
            std::ostream& err) {
    auto parsed = parseArguments(args, getenv);
    if (!parsed) {
        return usageError(err, parsed.error().text());
    }
    const Arguments& a = *parsed;
    const bool isGet = a.command == "get";
    // For get the first operand names the type; otherwise the command itself is looked up. The
    // result may be null, and that is tested only after help and leftovers have had their turn.
    const ResourceCommand* c =
        findResourceCommand(isGet && !a.operands.empty() ? a.operands[0] : a.command);
    // Tested before help, so --version wins when both are given without a command.
    if (a.version && a.command.empty()) {
        out << "vantro " << build::kVersion << '\n';
        return 0;
    }
    // Help needs no account options. An unknown command with --help fails this condition and ends
    // in a usage error further down, as does get with an unknown TYPE.
    if (a.help && (a.command.empty() || c != nullptr || (isGet && a.operands.empty()))) {
        out << (a.command.empty() ? toolHelp() : c != nullptr ? commandHelp(*c) : getHelp());
        return 0;
    }
    if (a.command.empty()) {
        return usageError(err, "no command given");
    }
    if (a.command == "leftovers" && a.help) {
        out << leftoversHelp();
        return 0;
    }
    // Must come before the null test of c, which would report leftovers as an unknown command.
    if (a.command == "leftovers") {
        return leftovers(a, getenv, out, err);
    }
    // The count is settled before operands[0] and operands[1] are read below.
    if (isGet && a.operands.size() != 2) {
        return usageError(err, "get takes a TYPE and an ID");
    }
    if (c == nullptr) {
        return usageError(
            err, isGet ? "get: unknown TYPE " + a.operands[0] : "unknown command: " + a.command);
    }
    // An ID that is empty or holds a "/" would address the collection or another path than
    // the record's, and its answer would be shown as if it were the record.
    if (isGet && (a.operands[1].empty() || a.operands[1].find('/') != std::string::npos)) {
        return usageError(err, "get: an ID is not empty and holds no /");
    }
    if (!isGet && !a.operands.empty()) {
        return usageError(err, a.command + " takes no operands");
    }
    // Checked last, so a mistyped command is reported as such even when no key is set.
    if (const auto missing = missingAccountOption(a.account); !missing.empty()) {
        return usageError(err, missing);
    }
    return show(*c, a, out, err);
}

}  // namespace vantro::cli
