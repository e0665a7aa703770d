// The store is read as Docker Machine lays it out (machines/NAME/config.json with the driver's
// record under "Driver") and as the driver writes its create journal beside the key files;
// only the IDs are taken from either.
#include "cli/leftovers.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <tuple>

#include "cli/api_access.hpp"
#include "json/codec.hpp"

namespace vantro::cli {
namespace {

// The members carry the driver record's own key names, which the json_fields entries below repeat
// as strings. An empty ID is as good as none, since add() skips it.
struct StoredDriver {
    std::string Id;
    std::string PublicIpId;
};
struct StoredMachine {
    StoredDriver Driver;
};
// The driver's create journal: what each entry asked for, and its ID once known.
struct JournaledEntry {
    // "instance" files the entry's ID under the instances; any other text files it under the
    // public IPs.
    std::string Kind;
    std::string Id;
};
struct Journal {
    std::vector<JournaledEntry> Entries;
};

}  // namespace
}  // namespace vantro::cli

// A specialization of a vantro::json template cannot be written inside vantro::cli, so the
// namespaces are closed here and reopened below. These four must also stand before readMachine,
// the first code to decode the types. A member without an entry here is not named to the codec.
template <>
inline constexpr auto vantro::json::json_fields<vantro::cli::StoredDriver> = std::tuple{
    field("Id", &vantro::cli::StoredDriver::Id),
    field("PublicIpId", &vantro::cli::StoredDriver::PublicIpId),
};
template <>
inline constexpr auto vantro::json::json_fields<vantro::cli::StoredMachine> = std::tuple{
    field("Driver", &vantro::cli::StoredMachine::Driver),
};
template <>
inline constexpr auto vantro::json::json_fields<vantro::cli::JournaledEntry> = std::tuple{
    field("Kind", &vantro::cli::JournaledEntry::Kind),
    field("Id", &vantro::cli::JournaledEntry::Id),
};
template <>
inline constexpr auto vantro::json::json_fields<vantro::cli::Journal> = std::tuple{
    field("Entries", &vantro::cli::Journal::Entries),
};

namespace vantro::cli {
namespace {

namespace fs = std::filesystem;

constexpr int kFailure = 1;

// The file's text; no file at all gives nothing.
Expected<std::optional<std::string>> readIfThere(const fs::path& path) {
    // With an error_code, exists() tells two cases apart: a file that is not there leaves ec
    // clear, while a path that cannot be examined sets it and becomes a failure.
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        if (ec) {
            return fail("cannot read " + path.string() + ": " + ec.message());
        }
        // An empty optional inside a success. A file that exists but holds no bytes gives an empty
        // string instead, so callers do try to decode that one.
        return std::optional<std::string>();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail("cannot read " + path.string());
    }
    return std::optional<std::string>(std::string((std::istreambuf_iterator<char>(in)), {}));
}

// The set folds duplicates, so an instance named by both config.json and the journal counts once.
void add(std::set<std::string>& ids, const std::string& id) {
    if (!id.empty()) {
        ids.insert(id);
    }
}

// Adds the IDs of one machine to those gathered so far. Either file may be missing without an
// error, so a directory that holds only a journal still makes its IDs known. On failure `known`
// may be partly filled, and readStore then returns the error in its place.
Status readMachine(const fs::path& dir, KnownIds& known) {
    auto config = readIfThere(dir / "config.json");
    if (!config) {
        return fail(std::move(config).error());
    }
    if (*config) {
        const auto machine = json::decode<StoredMachine>(**config);
        add(known.instances, machine.Driver.Id);
        add(known.publicIps, machine.Driver.PublicIpId);
    }
    auto journal = readIfThere(dir / "create-journal.json");
    if (!journal) {
        return fail(std::move(journal).error());
    }
    if (*journal) {
        for (const auto& entry : json::decode<Journal>(**journal).Entries) {
            // Kind "instance" with Id "7" puts "7" among the instances; an entry whose Id is still
            // empty adds nothing.
            add(entry.Kind == "instance" ? known.instances : known.publicIps, entry.Id);
        }
    }
    return {};
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.starts_with(prefix);
}

}  // namespace

// A variable that is set but empty counts as unset. With HOME=/home/u and no MACHINE_STORAGE_PATH
// the result is /home/u/.docker/machine.
std::string storePath(const Getenv& getenv) {
    if (const char* path = getenv("MACHINE_STORAGE_PATH"); path != nullptr && *path != '\0') {
        return path;
    }
    const char* home = getenv("HOME");
    return (fs::path(home != nullptr ? home : "") / ".docker" / "machine").string();
}

Expected<KnownIds> readStore(const std::string& storePath) {
    KnownIds known;
    const fs::path machines = fs::path(storePath) / "machines";
    std::error_code ec;
    // The result is then two empty sets, with which findLeftovers takes no record for a known one.
    if (!fs::is_directory(machines, ec)) {
        return known;
    }
    // The error_code forms report through ec rather than throw. A failed step also ends the loop,
    // so only the test of ec after it tells a full walk from a broken one.
    for (fs::directory_iterator it(machines, ec), end; !ec && it != end; it.increment(ec)) {
        // Plain files beside the machine directories are passed over.
        if (it->is_directory(ec)) {
            if (auto s = readMachine(it->path(), known); !s) {
                return fail(std::move(s).error());
            }
        }
    }
    if (ec) {
        return fail("cannot read " + machines.string() + ": " + ec.message());
    }
    return known;
}

// Works on the given lists alone and keeps their order. An empty prefix matches every name, so
// then only the known IDs hold a record back.
Leftovers findLeftovers(const std::vector<client::Instance>& instances,
                        const std::vector<client::PublicIp>& publicIps, const KnownIds& known,
                        const std::string& namePrefix) {
    Leftovers out;
    for (const auto& instance : instances) {
        if (!known.instances.contains(instance.Id) && startsWith(instance.Name, namePrefix)) {
            out.instances.push_back(instance);
        }
    }
    for (const auto& ip : publicIps) {
        // any_of is false for an empty list, hence the separate test for an address with no
        // instances. With prefix "ci-", an address forwarding to "db" and "ci-1" passes, since one
        // match is enough; one forwarding to "db" alone does not.
        const bool ours =
            ip.InstanceNames.empty() ||
            std::any_of(ip.InstanceNames.begin(), ip.InstanceNames.end(),
                        [&](const auto& name) { return startsWith(name, namePrefix); });
        if (!known.publicIps.contains(ip.Id) && ours) {
            out.publicIps.push_back(ip);
        }
    }
    return out;
}

Table leftoversTable(const Leftovers& leftovers) {
    // Each row below must give its five cells in this order.
    Table table{{"KIND", "ID", "NAME", "STATE", "IP ADDRESS"}, {}};
    for (const auto& i : leftovers.instances) {
        table.rows.push_back({"instance", i.Id, i.Name, i.State, i.IpAddress});
    }
    for (const auto& p : leftovers.publicIps) {
        std::string names;
        for (const auto& name : p.InstanceNames) {
            // The comma goes before each name but the first: "a" and "b" become "a,b". With no
            // names the cell stays empty, and formatTable shows it as "-".
            names += (names.empty() ? "" : ",") + name;
        }
        table.rows.push_back({"public IP", p.Id, names, p.State, p.IpAddress});
    }
    return table;
}

namespace {

// Encodes the records one by one with commas only between them; an empty vector gives [].
template <class T>
void appendList(std::string& out, const std::vector<T>& records) {
    out.push_back('[');
    for (std::size_t i = 0; i < records.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        out.append(json::encode(records[i]));
    }
    out.push_back(']');
}

}  // namespace

// The outer keys are written by hand and both are present even when nothing is left over:
// {"instances":[],"publicIps":[]}.
std::string leftoversJson(const Leftovers& leftovers) {
    std::string out = R"({"instances":)";
    appendList(out, leftovers.instances);
    out.append(R"(,"publicIps":)");
    appendList(out, leftovers.publicIps);
    out.push_back('}');
    return out;
}

std::string leftoversHelp() {
    return "Usage: vantro [OPTIONS] leftovers [--name-prefix P] [--json]\n"
           "\n"
           "Lists the instances and public IPs of the account that no machine of the local\n"
           "store records or journals: what a create left on the cloud before its machine was\n"
           "removed, or what belongs to machines whose store was deleted. The store is\n"
           "MACHINE_STORAGE_PATH, else ~/.docker/machine. Nothing is changed.\n"
           "\n"
           "Several runner hosts may share one account, each with its own store: what one host\n"
           "lists may be another's machines. --name-prefix P keeps to the instances whose\n"
           "name starts with P (the names one autoscaler gives) and the public IPs that forward\n"
           "to them; a public IP that forwards to no instance is listed whatever P is, as\n"
           "nothing tells whose it is.\n"
           "--json prints {\"instances\":[...],\"publicIps\":[...]} with the API's keys.\n";
}

// Reads the store before it asks the API, so an unreadable store ends the command without a
// request. The account options are expected to be complete: the caller in tool.cpp checks them
// first.
int runLeftovers(const Arguments& a, const Getenv& getenv, std::ostream& out, std::ostream& err) {
    const std::string store = storePath(getenv);
    const auto known = readStore(store);
    if (!known) {
        err << "vantro: " << known.error().text() << '\n';
        return kFailure;
    }
    const ApiAccess access(a.account);
    const auto instances = access.resources().Instances->List();
    // The public IPs are asked for only once the instances have come. Otherwise a default value
    // fills the place, and the error choice below never looks at it because it tests the instances
    // first.
    const auto publicIps = instances ? access.resources().PublicIps->List()
                                     : Expected<std::vector<client::PublicIp>>();
    // Points into whichever of the two results failed, so both must outlive it.
    const Error* error = !instances   ? &instances.error()
                         : !publicIps ? &publicIps.error()
                                      : nullptr;
    if (error != nullptr) {
        err << error->text() << (error->text().ends_with('\n') ? "" : "\n");
        return kFailure;
    }
    // Both results may be dereferenced only from here on, after the error test.
    const auto leftovers = findLeftovers(*instances, *publicIps, *known, a.namePrefix);
    if (a.json) {
        out << leftoversJson(leftovers) << '\n';
        return 0;
    }
    // The heading names the store that was compared, and appears with the table only, so that
    // --json prints nothing but the object.
    out << "Not recorded by any machine in " << store << ":\n"
        << formatTable(leftoversTable(leftovers));
    return 0;
}

}  // namespace vantro::cli
