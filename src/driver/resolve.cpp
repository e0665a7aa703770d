// The resolvers log every ID they settle on at debug level, so that a name matching several
// records shows each candidate and the one that won (the last).
#include "driver/resolve.hpp"

#include "client/services/vantro/network.hpp"
#include "client/services/vantro/template.hpp"
#include "common/case_fold.hpp"
#include "common/flow.hpp"
#include "common/log.hpp"
#include "common/quote.hpp"

namespace vantro::driver {
namespace {

// std::to_string would print a bool as 1 or 0, while the %+v form that describe imitates needs the
// words.
std::string boolText(bool b) {
    return b ? "true" : "false";
}

}  // namespace

// An ID with upper-case digits fails here, so resolveNameOrId goes on to look it up as a name.
bool isID(std::string_view id) {
    static constexpr std::size_t kGroups[] = {8, 4, 4, 4, 12};
    // 32 digits and 4 hyphens. Checking the length first keeps every id[pos] below in range, and
    // leaves no room for trailing characters.
    if (id.size() != 36) {
        return false;
    }
    std::size_t pos = 0;
    for (std::size_t g = 0; g < std::size(kGroups); ++g) {
        // A hyphen stands before each group but the first, so at positions 8, 13, 18 and 23.
        if (g > 0) {
            if (id[pos] != '-') {
                return false;
            }
            ++pos;
        }
        for (std::size_t k = 0; k < kGroups[g]; ++k, ++pos) {
            const char c = id[pos];
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
                return false;
            }
        }
    }
    return true;
}

std::string describe(const client::ComputeOffering& o) {
    return "{Id:" + o.Id + " Name:" + o.Name + " MemoryInMB:" + std::to_string(o.MemoryInMB) +
           " CpuCount:" + std::to_string(o.CpuCount) + " Custom:" + boolText(o.Custom) + "}";
}

std::string describe(const client::DiskOffering& o) {
    return "{Id:" + o.Id + " Name:" + o.Name + " GbSize:" + std::to_string(o.GbSize) +
           " MinIops:" + std::to_string(o.MinIops) + " MaxIops:" + std::to_string(o.MaxIops) +
           " CustomSize:" + boolText(o.CustomSize) + " CustomIops:" + boolText(o.CustomIops) + "}";
}

namespace {

// The steps that the three name-or-ID options share. `list` reads the full list of records,
// `matched` gives the debug line for a record whose name matched.
template <class List, class Matched>
Status resolveNameOrId(std::string& target, const std::string& value, std::string_view idLine,
                       List list, Matched matched) {
    // The shape alone decides: a record whose name looks like an ID cannot be found by that name,
    // and an ID that matches no record is still stored without an error.
    if (isID(value)) {
        target = value;
        log::Debug(std::string(idLine) + quote(target));
        return {};
    }
    // An option left empty costs no request, and cannot match a record that has an empty name.
    if (value.empty()) {
        return {};
    }
    return list() | transform([&](const auto& records) {
               for (const auto& record : records) {
                   if (equalFold(record.Name, value)) {
                       // The target is set before the log line is built, because setTemplate's
                       // `matched` reads d.TemplateId, which is this same string. The loop runs on
                       // after a match: with "Web" as ID a and then "web" as ID b, the value "WEB"
                       // logs both and leaves b.
                       target = record.Id;
                       log::Debug(matched(record));
                   }
               }
           });
}

}  // namespace

Status setTemplate(Driver& d, const client::Resources& resources, const std::string& templateName) {
    return resolveNameOrId(
        d.TemplateId, templateName, "template id: ",
        [&] { return resources.Templates->List() | withContext("Unable to list templates: "); },
        [&](const client::Template&) { return "template id: " + quote(d.TemplateId); });
}

Status setComputeOffering(Driver& d, const client::Resources& resources,
                          const std::string& computeOffering) {
    // A failed listing comes back without added context, unlike in setTemplate.
    return resolveNameOrId(
        d.ComputeOfferingId, computeOffering,
        "compute offering id: ", [&] { return resources.ComputeOfferings->List(); },
        [](const client::ComputeOffering& o) { return "Found compute offering: " + describe(o); });
}

Status setAdditionalDiskOffering(Driver& d, const client::Resources& resources,
                                 const std::string& diskOffering) {
    return resolveNameOrId(
        d.AdditionalDiskOfferingId, diskOffering,
        "Additional disk offering id: ", [&] { return resources.DiskOfferings->List(); },
        [](const client::DiskOffering& o) { return "Found disk offering: " + describe(o); });
}

Status setNetwork(Driver& d, const client::Resources& resources, const std::string& networkId) {
    // Stored before the request, so when the read fails NetworkId is already the new one while
    // VpcId keeps its earlier value.
    d.NetworkId = networkId;
    return resources.Networks->Get(networkId) |
           transform([&](const client::Network& network) { d.VpcId = network.VpcId; });
}

}  // namespace vantro::driver
