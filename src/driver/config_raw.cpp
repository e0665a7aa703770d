// The record's stored form: one flat JSON object with all its members in record order, the
// MachineBase members first, every member written.
#include "driver/config_raw.hpp"

#include <string>

#include "driver/identity.hpp"
#include "json/codec.hpp"

namespace vantro::json {

using driver::Driver;
constexpr Write kAlways = Write::Always;

template <>
inline constexpr auto json_fields<Driver> = std::tuple{
    field("IPAddress", &Driver::IPAddress, kAlways),
    field("MachineName", &Driver::MachineName, kAlways),
    field("SSHUser", &Driver::SSHUser, kAlways),
    field("SSHPort", &Driver::SSHPort, kAlways),
    field("SSHKeyPath", &Driver::SSHKeyPath, kAlways),
    field("StorePath", &Driver::StorePath, kAlways),
    field("SwarmMaster", &Driver::SwarmMaster, kAlways),
    field("SwarmHost", &Driver::SwarmHost, kAlways),
    field("SwarmDiscovery", &Driver::SwarmDiscovery, kAlways),
    field("Id", &Driver::Id, kAlways),
    field("ApiUrl", &Driver::ApiUrl, kAlways),
    field("ApiKey", &Driver::ApiKey, kAlways),
    field("ServiceCode", &Driver::ServiceCode, kAlways),
    field("EnvironmentName", &Driver::EnvironmentName, kAlways),
    field("UsePrivateIp", &Driver::UsePrivateIp, kAlways),
    field("PublicIp", &Driver::PublicIp, kAlways),
    field("PublicIpId", &Driver::PublicIpId, kAlways),
    field("PrivateIp", &Driver::PrivateIp, kAlways),
    field("PrivateIpId", &Driver::PrivateIpId, kAlways),
    field("TemplateId", &Driver::TemplateId, kAlways),
    field("ComputeOfferingId", &Driver::ComputeOfferingId, kAlways),
    field("CpuCount", &Driver::CpuCount, kAlways),
    field("MemoryInMb", &Driver::MemoryInMb, kAlways),
    field("NetworkId", &Driver::NetworkId, kAlways),
    field("VpcId", &Driver::VpcId, kAlways),
    field("RootDiskSizeInGb", &Driver::RootDiskSizeInGb, kAlways),
    field("AdditionalDiskOfferingId", &Driver::AdditionalDiskOfferingId, kAlways),
    field("AdditionalDiskSizeGb", &Driver::AdditionalDiskSizeGb, kAlways),
    field("AdditionalDiskIops", &Driver::AdditionalDiskIops, kAlways),
    field("AdditionalVolumeId", &Driver::AdditionalVolumeId, kAlways),
    field("UserDataFile", &Driver::UserDataFile, kAlways),
    field("OpenPorts", &Driver::OpenPorts, kAlways),
    field("OwnSshKeyPath", &Driver::OwnSshKeyPath, kAlways),
};

}  // namespace vantro::json

namespace vantro::driver {
namespace {

// The Go type names a host's own error texts use for the record's member types.
std::string goType(std::string_view expected) {
    if (expected == "integer") {
        return "int";
    }
    if (expected == "list") {
        return "[]string";
    }
    return std::string(expected);
}

// "json: cannot unmarshal <found> into Go struct field Driver.<key> of type <type>", as the
// host's drivers word it.
std::string mismatchText(const json::DecodeReport& report) {
    const json::Mismatch& m = report.details.front();
    std::string found = m.found;
    const std::string& line = report.mismatches.front();
    const std::string from = "cannot unmarshal ", to = " into field ";
    if (auto a = line.find(from), b = line.find(to); a == 0 && b != std::string::npos) {
        found = line.substr(from.size(), b - from.size());
    }
    // Go names the number itself only when it does not fit an integer field.
    if (found.starts_with("number ") && m.expected != "integer") {
        found = "number";
    }
    if (m.key.empty()) {
        return "json: cannot unmarshal " + found + " into Go value of type vantro.Driver";
    }
    return "json: cannot unmarshal " + found + " into Go struct field Driver." + m.key +
           " of type " + goType(m.expected);
}

}  // namespace

std::string GetConfigRaw(const Driver& d) {
    return json::encode(d);
}

Status SetConfigRaw(Driver& d, std::string_view data) {
    json::DecodeReport report = json::decodeInto(d, data);
    if (!report.validJson) {
        return fail("json: the stored driver record is not valid JSON");
    }
    if (!report.details.empty()) {
        // A null record, like a null member, means "nothing stored": nothing changes, no error.
        const json::Mismatch& m = report.details.front();
        if (m.key.empty() && m.found == "null") {
            return {};
        }
        return fail(mismatchText(report));
    }
    return {};
}

}  // namespace vantro::driver
