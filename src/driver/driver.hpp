// The driver record, with the host-defined MachineBase at its head: the program's only state,
// stored by the host as one flat JSON object between invocations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantro::driver {

struct MachineBase {
    std::string IPAddress;
    std::string MachineName;
    std::string SSHUser;
    std::int64_t SSHPort = 0;
    std::string SSHKeyPath;
    std::string StorePath;
    bool SwarmMaster = false;
    std::string SwarmHost;
    std::string SwarmDiscovery;
};

// MachineBase is embedded the way the host's own drivers embed it: its members are the
// driver's members, and they travel at the same level of the stored object.
struct Driver : MachineBase {
    std::string Id;
    std::string ApiUrl;
    std::string ApiKey;
    std::string ServiceCode;
    std::string EnvironmentName;
    bool UsePrivateIp = false;
    std::string PublicIp;
    std::string PublicIpId;
    std::string PrivateIp;
    std::string PrivateIpId;
    std::string TemplateId;
    std::string ComputeOfferingId;
    std::string CpuCount;
    std::string MemoryInMb;
    std::string NetworkId;
    std::string VpcId;
    std::string RootDiskSizeInGb;
    std::string AdditionalDiskOfferingId;
    std::string AdditionalDiskSizeGb;
    std::string AdditionalDiskIops;
    std::string AdditionalVolumeId;
    // Added after the first releases: records stored before them lack these and read as empty.
    std::string UserDataFile;            // read again by Create, so the record stays small
    std::vector<std::string> OpenPorts;  // "PORT/tcp" or "PORT/udp", checked and in given order
    std::string OwnSshKeyPath;           // copied into the store instead of generating a key
};

}  // namespace vantro::driver
