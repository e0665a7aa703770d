/*
 * Defines the tool's listing commands as data: a name, help texts, and two functions that fetch
 * records through the typed registry and lay them out as a table. The command template pairs a
 * registry slot with a list of columns, and tableOf turns the fetched records into rows of text
 * using those same columns for one record or many. The small formatting helpers decide how zeros,
 * ranges and lists appear in a cell. The whole set is built once, on first use, and lookups by
 * name return pointers into it.
 */
#include "cli/commands.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantro::cli {
namespace {

using client::Resources;

// One table column. The cell is a plain function pointer, so the lambdas given for it must not
// capture anything; whatever a cell shows has to come from the record itself.
template <class T>
struct Column {
    std::string_view header;
    std::string (*cell)(const T&);
};

// Each record is let go once its row is made: a long list is not held twice.
template <class T>
Table tableOf(const std::vector<Column<T>>& columns, std::vector<T>&& records) {
    Table table;
    for (const auto& column : columns) {
        table.headers.emplace_back(column.header);
    }
    table.rows.reserve(records.size());
    for (auto& record : records) {
        auto& row = table.rows.emplace_back();
        row.reserve(columns.size());
        for (const auto& column : columns) {
            row.push_back(column.cell(record));
        }
        // Assigning an empty record frees the strings of the old one at once, instead of when the
        // vector goes. This is why the records are taken by rvalue: the caller's vector is left
        // with blank records.
        record = T{};
    }
    return table;
}

// One command over the registry slot of its service.
template <class T, class Service>
ResourceCommand command(std::string_view name, std::string_view entityType,
                        std::string_view summary, std::string_view fills,
                        std::shared_ptr<const Service> Resources::*slot,
                        std::vector<Column<T>> columns) {
    // Name and texts come from the arguments; the column names and the two functions are filled in
    // below. T is given by the caller, while Service is deduced from the type of the slot.
    ResourceCommand c{name, entityType, summary, fills, {}, {}, {}};
    for (const auto& column : columns) {
        c.columns += (c.columns.empty() ? "" : ", ") + std::string(column.header);
    }
    // Slot and columns are captured by value because the function is called long after this one
    // has returned. The slot is a pointer to member, so the registry is chosen at call time and
    // building the commands needs no account.
    c.list = [slot, columns](const Resources& r) -> Expected<Table> {
        auto records = (r.*slot)->List();
        if (!records) {
            return fail(std::move(records).error());
        }
        return tableOf(columns, std::move(*records));
    };
    // A single record goes through the same layout as a list, as a vector of one, so both forms
    // have the same headers. A failed request is passed on as its error, without a table.
    c.get = [slot, columns](const Resources& r, const std::string& id) -> Expected<Table> {
        auto record = (r.*slot)->Get(id);
        if (!record) {
            return fail(std::move(record).error());
        }
        return tableOf(columns, std::vector<T>{std::move(*record)});
    };
    return c;
}

// Zero gives a blank cell, so a size or count that the record does not carry is not shown as a
// real 0.
std::string number(std::int64_t n) {
    return n == 0 ? std::string() : std::to_string(n);
}

std::string yesNo(bool b) {
    return b ? "yes" : "no";
}

// Joins with a comma and no space: {"a", "b"} gives "a,b", and an empty list a blank cell.
std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) {
        out += (out.empty() ? "" : ",") + t;
    }
    return out;
}

// "start" or "start-end".
std::string range(const std::string& start, const std::string& end) {
    return end.empty() || end == start ? start : start + "-" + end;
}

// Rounds to the nearest GiB by adding half of one before dividing: 1.5 GiB is 1610612736 bytes,
// plus 536870912 makes exactly 2 GiB, so the cell reads "2". Less than half a GiB rounds to 0 and
// so is blank.
std::string gigabytes(std::int64_t bytes) {
    constexpr std::int64_t kGiB = std::int64_t{1} << 30;
    return number((bytes + kGiB / 2) / kGiB);
}

// Equal bounds give one number, and two zeros a blank cell; 100 and 500 give "100-500".
std::string iops(std::int64_t min, std::int64_t max) {
    return min == max ? number(min) : number(min) + "-" + number(max);
}

// Names the parts of a disk offering that the user may choose, where a plain yes would not tell
// which of the two extra options applies.
std::string customParts(bool size, bool iops) {
    if (size && iops) {
        return "size,iops";
    }
    return size ? "size" : iops ? "iops" : "no";
}

// The order here is the order of resourceCommands(). The first text is the name typed on the
// command line and the second the API's entity type; they can differ, as in "compute-offerings"
// and "computeofferings". A new command needs a registry slot whose service has List and Get for
// the record type.
std::vector<ResourceCommand> makeCommands() {
    using namespace client;
    std::vector<ResourceCommand> out;
    // Size is in bytes here and is converted, unlike the disk offerings and volumes, whose GbSize
    // is printed as it is.
    out.push_back(
        command<Template>("templates", "templates", "the machine images",
                          "For --vantro-template: a NAME or an ID.", &Resources::Templates,
                          {{"ID", [](const Template& t) { return t.Id; }},
                           {"NAME", [](const Template& t) { return t.Name; }},
                           {"OS TYPE", [](const Template& t) { return t.OSType; }},
                           {"SIZE GB", [](const Template& t) { return gigabytes(t.Size); }},
                           {"READY", [](const Template& t) { return yesNo(t.IsReady); }}}));
    // A CPU count or memory of zero shows as blank, so such a row is to be read together with the
    // CUSTOM column.
    out.push_back(command<ComputeOffering>(
        "compute-offerings", "computeofferings", "the CPU and memory sizes",
        "For --vantro-compute-offering: a NAME or an ID (custom: with --vantro-cpu-count and "
        "--vantro-memory-mb).",
        &Resources::ComputeOfferings,
        {{"ID", [](const ComputeOffering& o) { return o.Id; }},
         {"NAME", [](const ComputeOffering& o) { return o.Name; }},
         {"CPUS", [](const ComputeOffering& o) { return number(o.CpuCount); }},
         {"MEMORY MB", [](const ComputeOffering& o) { return number(o.MemoryInMB); }},
         {"CUSTOM", [](const ComputeOffering& o) { return yesNo(o.Custom); }}}));
    out.push_back(command<DiskOffering>(
        "disk-offerings", "diskofferings", "the data disk sizes",
        "For --vantro-additional-disk-offering: a NAME or an ID (custom: with "
        "--vantro-additional-disk-size-gb, --vantro-additional-disk-iops).",
        &Resources::DiskOfferings,
        {{"ID", [](const DiskOffering& o) { return o.Id; }},
         {"NAME", [](const DiskOffering& o) { return o.Name; }},
         {"SIZE GB", [](const DiskOffering& o) { return number(o.GbSize); }},
         {"IOPS", [](const DiskOffering& o) { return iops(o.MinIops, o.MaxIops); }},
         {"CUSTOM",
          [](const DiskOffering& o) { return customParts(o.CustomSize, o.CustomIops); }}}));
    // The VPC column holds the VPC's ID, not its name, so it can be matched with the ID column of
    // the vpcs command.
    out.push_back(command<Network>("networks", "networks", "the networks (tiers of a VPC)",
                                   "For --vantro-network-id: an ID.", &Resources::Networks,
                                   {{"ID", [](const Network& n) { return n.Id; }},
                                    {"NAME", [](const Network& n) { return n.Name; }},
                                    {"VPC", [](const Network& n) { return n.VpcId; }},
                                    {"ZONE", [](const Network& n) { return n.ZoneName; }},
                                    {"CIDR", [](const Network& n) { return n.Cidr; }}}));
    // The empty text is the one that tells which driver option a value is for; no such option is
    // named for this command or those after it.
    out.push_back(command<Vpc>("vpcs", "vpcs", "the VPCs", "", &Resources::Vpcs,
                               {{"ID", [](const Vpc& v) { return v.Id; }},
                                {"NAME", [](const Vpc& v) { return v.Name; }},
                                {"ZONE", [](const Vpc& v) { return v.ZoneName; }},
                                {"CIDR", [](const Vpc& v) { return v.Cidr; }},
                                {"STATE", [](const Vpc& v) { return v.State; }}}));
    out.push_back(command<Zone>("zones", "zones", "the zones", "", &Resources::Zones,
                                {{"ID", [](const Zone& z) { return z.Id; }},
                                 {"NAME", [](const Zone& z) { return z.Name; }}}));
    out.push_back(command<Instance>("instances", "instances", "the instances (machines)", "",
                                    &Resources::Instances,
                                    {{"ID", [](const Instance& i) { return i.Id; }},
                                     {"NAME", [](const Instance& i) { return i.Name; }},
                                     {"STATE", [](const Instance& i) { return i.State; }},
                                     {"PRIVATE IP", [](const Instance& i) { return i.IpAddress; }},
                                     {"PUBLIC IPS", [](const Instance& i) {
                                          // An instance can have several public addresses, so they
                                          // are gathered into one cell: two of them read as "a,b",
                                          // none leaves it blank.
                                          std::vector<std::string> addresses;
                                          for (const auto& ip : i.PublicIps) {
                                              addresses.push_back(ip.IpAddress);
                                          }
                                          return joined(addresses);
                                      }}}));
    out.push_back(command<Volume>("volumes", "volumes", "the volumes", "", &Resources::Volumes,
                                  {{"ID", [](const Volume& v) { return v.Id; }},
                                   {"NAME", [](const Volume& v) { return v.Name; }},
                                   {"TYPE", [](const Volume& v) { return v.Type; }},
                                   {"SIZE GB", [](const Volume& v) { return number(v.GbSize); }},
                                   {"STATE", [](const Volume& v) { return v.State; }},
                                   {"INSTANCE", [](const Volume& v) { return v.InstanceName; }}}));
    out.push_back(command<PublicIp>(
        "public-ips", "publicipaddresses", "the public IP addresses", "", &Resources::PublicIps,
        {{"ID", [](const PublicIp& p) { return p.Id; }},
         {"IP ADDRESS", [](const PublicIp& p) { return p.IpAddress; }},
         {"STATE", [](const PublicIp& p) { return p.State; }},
         {"VPC", [](const PublicIp& p) { return p.VpcId; }},
         {"INSTANCES", [](const PublicIp& p) { return joined(p.InstanceNames); }}}));
    // Ports are kept as text in the rule, so the ranges are compared as strings: "22" with an
    // empty or equal end shows as "22", while "8000" and "8010" show as "8000-8010".
    out.push_back(command<PortForwardingRule>(
        "port-forwarding-rules", "portforwardingrules", "the port-forwarding rules", "",
        &Resources::PortForwardingRules,
        {{"ID", [](const PortForwardingRule& r) { return r.Id; }},
         {"PUBLIC IP", [](const PortForwardingRule& r) { return r.PublicIp; }},
         {"PUBLIC PORT",
          [](const PortForwardingRule& r) { return range(r.PublicPortStart, r.PublicPortEnd); }},
         {"PRIVATE IP", [](const PortForwardingRule& r) { return r.PrivateIp; }},
         {"PRIVATE PORT",
          [](const PortForwardingRule& r) { return range(r.PrivatePortStart, r.PrivatePortEnd); }},
         {"PROTOCOL", [](const PortForwardingRule& r) { return r.Protocol; }},
         {"INSTANCE", [](const PortForwardingRule& r) { return r.InstanceName; }}}));
    return out;
}

}  // namespace

// The static vector is built on the first call, which the language makes thread-safe, and is not
// changed afterwards. The span and the pointers from findResourceCommand therefore stay valid
// until the program ends.
std::span<const ResourceCommand> resourceCommands() {
    static const std::vector<ResourceCommand> all = makeCommands();
    return all;
}

// The name must match exactly, with no prefixes or change of case. An unknown name gives nullptr,
// which the caller has to check before use.
const ResourceCommand* findResourceCommand(std::string_view name) {
    for (const auto& c : resourceCommands()) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace vantro::cli
