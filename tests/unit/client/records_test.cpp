// Decoding of every resource and configuration record: one fixture per record type with every
// key present (written in table order, so it also reads back as written), then the lenient rules.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/configuration/environment.hpp"
#include "client/configuration/organization.hpp"
#include "client/configuration/service_connection.hpp"
#include "client/configuration/user.hpp"
#include "client/services/vantro/resources.hpp"
#include "json/codec.hpp"

namespace vantro::client {
namespace {

// Pairs a label with a check that takes no arguments. The std::function hides the record type, so
// cases for Instance, Zone, User and the rest can sit in one vector. decodes and decodesList build
// these, and run executes them. Nothing is parsed while the vector is being built; parsing happens
// inside check, so a failure there is reported under the case's name.
struct DecodeCase {
    std::string name;
    std::function<void()> check;
};

// `data` decodes into exactly `want`; when `canonical`, writing the result gives `data` back.
template <class T>
DecodeCase decodes(std::string name, T (*parse)(std::string_view), std::string data, T want,
                   bool canonical = true) {
    // The closure captures by value because it runs later, from run, when this function's
    // parameters are gone. T is deduced from both parse and want, so a parser paired with the
    // wrong record type doesn't compile.
    return {std::move(name), [=] {
                const T got = parse(data);
                // The comparison sits inside EXPECT_TRUE so that the message can show both records
                // as JSON, which is readable without a gtest printer for each type.
                EXPECT_TRUE(got == want)
                    << "got  " << json::encode(got) << "\nwant " << json::encode(want);
                // Cases whose input the writer would not reproduce pass false. For example,
                // {"ID":"i-1","NAME":"web"} decodes into a proper Instance but would be written
                // with the keys id and name.
                if (canonical) {
                    // This compares text, not parsed JSON. Key order, letter case, spacing and
                    // number format in a fixture must therefore match the writer's output byte for
                    // byte, and a fixture has to change together with the record's key table.
                    EXPECT_EQ(json::encode(got), data);
                }
            }};
}

// The counterpart of decodes for parsers that return a whole list. It compares element by element
// and makes no write-back check, so the input text may be in any form the parser accepts.
template <class T>
DecodeCase decodesList(std::string name, std::vector<T> (*parse)(std::string_view),
                       std::string data, std::vector<T> want) {
    return {std::move(name), [=] {
                const std::vector<T> got = parse(data);
                // A size mismatch has to end the check here, because the loop below indexes want
                // by got's size and would read past its end if got were longer. ASSERT_EQ returns
                // from this closure alone, so run still goes on to the next case.
                ASSERT_EQ(got.size(), want.size()) << data;
                for (std::size_t i = 0; i < got.size(); ++i) {
                    // A mismatch doesn't stop the loop, so one run reports every differing element
                    // with its index.
                    EXPECT_TRUE(got[i] == want[i])
                        << "element " << i << ": got " << json::encode(got[i]);
                }
            }};
}

// Gives json::decode<T> the plain signature T(std::string_view) that decodes takes as a function
// pointer. The tests use it for DestroyOptions, SSHKey and Role, where the other cases pass a
// named parse function.
template <class T>
T decodeRecord(std::string_view data) {
    return json::decode<T>(data);
}

// Derives a variant of a long fixture by changing one spot, so the rest of the text stays in step
// with the original. It takes text by value and edits that copy, leaving the shared constant
// alone. Only the first match is replaced, so from should be long enough to be unique:
// "cpuCount":2 with its key, not just 2.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    // If a fixture is reworded and from no longer occurs, the test fails here instead of quietly
    // decoding the unmodified text. The call happens while the case list is being built, before
    // run sets a trace, so the message carries the missing text itself.
    EXPECT_NE(at, std::string::npos) << from;
    // std::string::replace throws std::out_of_range for npos, so a missing match returns the text
    // unchanged after the failure above has been recorded.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Executes the cases in order. The checks record failures and return, so one bad record doesn't
// hide the results of those after it.
void run(const std::vector<DecodeCase>& cases) {
    for (const auto& c : cases) {
        // Must come before the check: gtest attaches the name to failures raised while this object
        // is in scope, and the scope ends with each iteration.
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// The expected result for instanceJson, with a non-empty value in each field listed. The top-level
// texts and numbers all differ from one another, so a key bound to the wrong text or number field
// shows up as a mismatch. Designated initializers must follow the declaration order of the struct,
// so moving a field there means moving it here. PublicIps[0] also serves as the expected value of
// the separate public IP case, and LenientRules starts from a copy of the whole record.
const Instance fullInstance{
    .Id = "i-1",
    .Name = "web",
    .State = "Running",
    .TemplateId = "t-1",
    .TemplateName = "ubuntu",
    .IsPasswordEnabled = true,
    .IsSSHKeyEnabled = true,
    .Username = "cca-user",
    .Password = "s3cret",
    .SSHKeyName = "key1",
    .ComputeOfferingId = "co-1",
    .ComputeOfferingName = "small",
    .NewComputeOfferingId = "co-2",
    .CpuCount = 2,
    .MemoryInMB = 4096,
    .ZoneId = "z-1",
    .ZoneName = "zone one",
    .ProjectId = "p-1",
    .NetworkId = "n-1",
    .NetworkName = "tier",
    .VpcId = "v-1",
    .VpcName = "vpc one",
    .MacAddress = "02:00:00:00:00:01",
    .UserData = "#cloud-config",
    .RecoveryPoint = {.Name = "rp", .Description = "before"},
    .IpAddress = "10.0.0.5",
    .IpAddressId = "ip-5",
    .PublicIps = {PublicIp{.Id = "pip-1",
                           .IpAddress = "203.0.113.7",
                           .State = "Allocated",
                           .ZoneId = "z-1",
                           .ZoneName = "zone one",
                           .NetworkId = "n-1",
                           .NetworkName = "tier",
                           .VpcId = "v-1",
                           .VpcName = "vpc one",
                           .PrivateIpId = "ip-5",
                           .InstanceNames = {"web"},
                           .InstanceId = "i-1",
                           .Purposes = {"PORT_FORWARDING"},
                           .Ports = {"22"}}},
    .PublicKey = "ssh-rsa AAAA",
    .AdditionalDiskOfferingId = "do-1",
    .AdditionalDiskSizeInGb = "20",
    .AdditionalDiskIops = "500",
    .VolumeIdToAttach = "vol-9",
    .PortsToForward = {"22", "2376"},
    .RootVolumeSizeInGb = 50,
};

// Used alone for parsePublicIp and also embedded in instanceJson. It has to be defined above
// instanceJson, because namespace-scope strings in one source file are initialized from top to
// bottom. The address key here is ipaddress in lower case, while Instance writes ipAddress; the
// write-back check depends on that difference.
const std::string publicIpJson =
    R"({"id":"pip-1","ipaddress":"203.0.113.7","state":"Allocated","zoneId":"z-1",)"
    R"("zoneName":"zone one","networkId":"n-1","networkName":"tier","vpcId":"v-1",)"
    R"("vpcName":"vpc one","privateIpId":"ip-5","instanceNames":["web"],"instanceId":"i-1",)"
    R"("purposes":["PORT_FORWARDING"],"ports":["22"]})";

// The text form of fullInstance; the two must be edited together. Some keys don't follow the field
// name: AdditionalDiskOfferingId is diskOfferingId, PublicIps is publicIPs and IsSSHKeyEnabled is
// isSshKeyEnabled. Types differ too: additionalDiskSizeInGb is the text "20", while
// rootVolumeSizeInGb is the number 50.
const std::string instanceJson =
    R"({"id":"i-1","name":"web","state":"Running","templateId":"t-1","templateName":"ubuntu",)"
    R"("isPasswordEnabled":true,"isSshKeyEnabled":true,"username":"cca-user",)"
    R"("password":"s3cret","sshKeyName":"key1","computeOfferingId":"co-1",)"
    R"("computeOfferingName":"small","newComputeOfferingId":"co-2","cpuCount":2,)"
    R"("memoryInMB":4096,"zoneId":"z-1","zoneName":"zone one","projectId":"p-1",)"
    R"("networkId":"n-1","networkName":"tier","vpcId":"v-1","vpcName":"vpc one",)"
    R"("macAddress":"02:00:00:00:00:01","userData":"#cloud-config",)"
    R"("recoveryPoint":{"name":"rp","description":"before"},"ipAddress":"10.0.0.5",)"
    R"("ipAddressId":"ip-5","publicIPs":[)" +
    publicIpJson +
    R"(],"publicKey":"ssh-rsa AAAA","diskOfferingId":"do-1","additionalDiskSizeInGb":"20",)"
    R"("additionalDiskIops":"500","volumeIdToAttach":"vol-9","portsToForward":["22","2376"],)"
    R"("rootVolumeSizeInGb":50})";

// All cases here keep the default canonical check, so each fixture proves reading and writing at
// once. Watch for keys that differ from their fields: Volume's GbSize is sizeInGb but
// DiskOffering's is gbSize, PortForwardingRule's PublicIp is ipAddress, and Network mixes vpcId
// with zoneid and calls its Services list service. Ports and rule numbers are text, not numbers.
// The byte sizes exceed 32 bits: 10737418240 is 10 * 2^30, and the volume's 21474836480 is 20 *
// 2^30, matching its sizeInGb of 20. They must also be written back as plain digits.
TEST(RecordDecoding, EveryKeyOfEveryResourceRecord) {
    // The network case covers free-form values as well. A service's capabilities aren't bound to
    // fields but kept as json::Value, so text, a number, a list holding null and a nested object
    // must all survive. The number 3 is held as the double 3.0 and has to be written as 3 again,
    // while 1.5 keeps its fraction. The load balancer's stickiness parameters are a simpler map
    // from text to text.
    run(
        {
            decodes("instance", parseInstance, instanceJson, fullInstance),
            decodes("public ip", parsePublicIp, publicIpJson, fullInstance.PublicIps[0]),
            decodes("destroy options", decodeRecord<DestroyOptions>,
                    R"({"purgeImmediately":true,"deleteSnapshots":true,)"
                    R"("publicIpIdsToRelease":["pip-1"],"volumeIdsToDelete":["vol-1","vol-2"]})",
                    DestroyOptions{.PurgeImmediately = true,
                                   .DeleteSnapshots = true,
                                   .PublicIpIdsToRelease = {"pip-1"},
                                   .VolumeIdsToDelete = {"vol-1", "vol-2"}}),
            decodes("template", parseTemplate,
                    R"({"id":"t-1","name":"Ubuntu 22.04","description":"LTS","size":10737418240,)"
                    R"("isPublic":true,"isReady":true,"sshKeyEnabled":true,"extractable":true,)"
                    R"("osType":"Ubuntu","osTypeId":"os-1","hypervisor":"KVM","format":"QCOW2",)"
                    R"("projectId":"p-1","availableInZones":["z-1","z-2"]})",
                    Template{.Id = "t-1",
                             .Name = "Ubuntu 22.04",
                             .Description = "LTS",
                             .Size = 10737418240,
                             .IsPublic = true,
                             .IsReady = true,
                             .SSHKeyEnabled = true,
                             .Extractable = true,
                             .OSType = "Ubuntu",
                             .OSTypeId = "os-1",
                             .Hypervisor = "KVM",
                             .Format = "QCOW2",
                             .ProjectId = "p-1",
                             .AvailableInZones = {"z-1", "z-2"}}),
            decodes("compute offering", parseComputeOffering,
                    R"({"id":"co-1","name":"custom","memoryInMB":2048,"cpuCount":4,"custom":true})",
                    ComputeOffering{.Id = "co-1",
                                    .Name = "custom",
                                    .MemoryInMB = 2048,
                                    .CpuCount = 4,
                                    .Custom = true}),
            decodes("disk offering", parseDiskOffering,
                    R"({"id":"do-1","name":"ssd","gbSize":50,"minIops":100,"maxIops":3000,)"
                    R"("customSize":true,"customIops":true})",
                    DiskOffering{.Id = "do-1",
                                 .Name = "ssd",
                                 .GbSize = 50,
                                 .MinIops = 100,
                                 .MaxIops = 3000,
                                 .CustomSize = true,
                                 .CustomIops = true}),
            decodes("volume", parseVolume,
                    R"({"id":"vol-1","name":"DATA-1","type":"data","creationDate":"2024-01-02",)"
                    R"("size":21474836480,"sizeInGb":20,"diskOfferingId":"do-1",)"
                    R"("diskOfferingName":"ssd","templateId":"t-1","zoneName":"zone one",)"
                    R"("zoneId":"z-1","state":"Ready","instanceName":"web","instanceId":"i-1",)"
                    R"("instanceState":"Running","iops":500})",
                    Volume{.Id = "vol-1",
                           .Name = "DATA-1",
                           .Type = "data",
                           .CreationDate = "2024-01-02",
                           .Size = 21474836480,
                           .GbSize = 20,
                           .DiskOfferingId = "do-1",
                           .DiskOfferingName = "ssd",
                           .TemplateId = "t-1",
                           .ZoneName = "zone one",
                           .ZoneId = "z-1",
                           .State = "Ready",
                           .InstanceName = "web",
                           .InstanceId = "i-1",
                           .InstanceState = "Running",
                           .Iops = 500}),
            decodes("ssh key", decodeRecord<SSHKey>, R"({"name":"key1","fingerprint":"aa:bb"})",
                    SSHKey{.Name = "key1", .Fingerprint = "aa:bb"}),
            decodes("port forwarding rule", parsePortForwardingRule,
                    R"({"id":"pfr-1","instanceId":"i-1","instanceName":"web","networkId":"n-1",)"
                    R"("privateIp":"10.0.0.5","privateIpId":"ip-5","privatePortStart":"22",)"
                    R"("privatePortEnd":"23","ipAddress":"203.0.113.7","ipAddressId":"pip-1",)"
                    R"("publicPortStart":"2222","publicPortEnd":"2223","protocol":"TCP",)"
                    R"("state":"Active","vpcId":"v-1"})",
                    PortForwardingRule{.Id = "pfr-1",
                                       .InstanceId = "i-1",
                                       .InstanceName = "web",
                                       .NetworkId = "n-1",
                                       .PrivateIp = "10.0.0.5",
                                       .PrivateIpId = "ip-5",
                                       .PrivatePortStart = "22",
                                       .PrivatePortEnd = "23",
                                       .PublicIp = "203.0.113.7",
                                       .PublicIpId = "pip-1",
                                       .PublicPortStart = "2222",
                                       .PublicPortEnd = "2223",
                                       .Protocol = "TCP",
                                       .State = "Active",
                                       .VpcId = "v-1"}),
            decodes("network", parseNetwork,
                    R"({"id":"n-1","name":"tier","description":"web tier","vpcId":"v-1",)"
                    R"("networkOfferingId":"no-1","networkAclId":"acl-1","zoneid":"z-1",)"
                    R"("zonename":"zone one","cidr":"10.0.0.0/24","type":"Isolated",)"
                    R"("state":"Implemented","gateway":"10.0.0.1","issystem":true,"domain":"d",)"
                    R"("domainid":"d-1","project":"p","projectid":"p-1","service":[{"name":"Dns",)"
                    R"("capabilities":{"AllowDnsSuffixModification":"true","limit":3,)"
                    R"("list":[1.5,null],"nested":{"on":false}}}]})",
                    Network{.Id = "n-1",
                            .Name = "tier",
                            .Description = "web tier",
                            .VpcId = "v-1",
                            .NetworkOfferingId = "no-1",
                            .NetworkAclId = "acl-1",
                            .ZoneId = "z-1",
                            .ZoneName = "zone one",
                            .Cidr = "10.0.0.0/24",
                            .Type = "Isolated",
                            .State = "Implemented",
                            .Gateway = "10.0.0.1",
                            .IsSystem = true,
                            .Domain = "d",
                            .DomainId = "d-1",
                            .Project = "p",
                            .ProjectId = "p-1",
                            .Services =
                                {
                                    Service{.Name = "Dns",
                                            .Capabilities =
                                                {
                                                    {"AllowDnsSuffixModification",
                                                     json::Value("true")},
                                                    {"limit", json::Value(3.0)},
                                                    {"list",
                                                     json::Value(json::Value::Array{json::Value(1.5), json::Value()})},
                                                    {"nested",
                                                     json::
                                                         Value(json::Object{
                                                             {"on", json::Value(false)}})},
                                                }}}}),
            decodes("network offering", parseNetworkOffering, R"({"id":"no-1","name":"tiered"})",
                    NetworkOffering{.Id = "no-1", .Name = "tiered"}),
            decodes("zone", parseZone, R"({"id":"z-1","name":"zone one"})",
                    Zone{.Id = "z-1", .Name = "zone one"}),
            decodes(
                "vpc", parseVpc,
                R"({"id":"v-1","name":"vpc one","description":"main","vpcOfferingId":"vo-1",)"
                R"("state":"Enabled","cidr":"10.0.0.0/16","zoneId":"z-1","zoneName":"zone one",)"
                R"("networkDomain":"example.internal","sourceNatIp":"203.0.113.1",)"
                R"("vpnStatus":"Disabled","type":"Default"})",
                Vpc{.Id = "v-1",
                    .Name = "vpc one",
                    .Description = "main",
                    .VpcOfferingId = "vo-1",
                    .State = "Enabled",
                    .Cidr = "10.0.0.0/16",
                    .ZoneId = "z-1",
                    .ZoneName = "zone one",
                    .NetworkDomain = "example.internal",
                    .SourceNatIp = "203.0.113.1",
                    .VpnStatus = "Disabled",
                    .Type = "Default"}),
            decodes("vpc offering", parseVpcOffering,
                    R"({"id":"vo-1","name":"default","state":"Enabled"})",
                    VpcOffering{.Id = "vo-1", .Name = "default", .State = "Enabled"}),
            decodes("network acl", parseNetworkAcl,
                    R"({"id":"acl-1","name":"web","description":"open web","vpcId":"v-1"})",
                    NetworkAcl{
                        .Id = "acl-1", .Name = "web", .Description = "open web", .VpcId = "v-1"}),
            decodes("network acl rule", parseNetworkAclRule,
                    R"({"id":"r-1","networkAclId":"acl-1","ruleNumber":"100","cidr":"0.0.0.0/0",)"
                    R"("action":"Allow","protocol":"TCP","startPort":"80","endPort":"443",)"
                    R"("icmpType":"8","icmpCode":"0","trafficType":"Ingress","state":"Active"})",
                    NetworkAclRule{.Id = "r-1",
                                   .NetworkAclId = "acl-1",
                                   .RuleNumber = "100",
                                   .Cidr = "0.0.0.0/0",
                                   .Action = "Allow",
                                   .Protocol = "TCP",
                                   .StartPort = "80",
                                   .EndPort = "443",
                                   .IcmpType = "8",
                                   .IcmpCode = "0",
                                   .TrafficType = "Ingress",
                                   .State = "Active"}),
            decodes(
                "load balancer rule", parseLoadBalancerRule,
                R"({"id":"lb-1","name":"web","instanceIds":["i-1","i-2"],"networkId":"n-1",)"
                R"("publicIp":"203.0.113.7","publicIpId":"pip-1","publicPort":"80",)"
                R"("privatePort":"8080","protocol":"tcp","algorithm":"roundrobin",)"
                R"("stickinessMethod":"LbCookie","stickinessPolicyParameters":{"cookieName":"c",)"
                R"("holdtime":"3600"}})",
                LoadBalancerRule{
                    .Id = "lb-1",
                    .Name = "web",
                    .InstanceIds = {"i-1", "i-2"},
                    .NetworkId = "n-1",
                    .PublicIp = "203.0.113.7",
                    .PublicIpId = "pip-1",
                    .PublicPort = "80",
                    .PrivatePort = "8080",
                    .Protocol = "tcp",
                    .Algorithm = "roundrobin",
                    .StickinessMethod = "LbCookie",
                    .StickinessPolicyParameters = {{"cookieName", "c"}, {"holdtime", "3600"}}}),
        });
}

// What a default Organization is written as. Its three lists are optional, and an unset one is
// written as null, while the empty id, name and entryPoint are left out. roleJson embeds this text
// wherever a nested record has no organization of its own.
const std::string emptyOrganizationJson = R"({"users":null,"environments":null,"roles":null})";

// The configuration records refer to one another: a user holds roles, a role holds an environment
// and users, and an environment holds users and roles again. The fixtures are built from the
// inside out, each text reusing the smaller ones, and the nesting ends where a list is unset and
// written as null.
TEST(RecordDecoding, EveryKeyOfEveryConfigurationRecord) {
    // Mixes the two kinds of empty list on purpose: Users and Roles are present with no elements,
    // Environments is unset. They must stay distinct in both directions, [] for the first and null
    // for the second.
    const Organization org{.Id = "o-1",
                           .Name = "acme",
                           .EntryPoint = "acme.example",
                           .Users = std::vector<User>{},
                           .Environments = std::nullopt,
                           .Roles = std::vector<Role>{}};
    // Embedded unchanged in the user and environment fixtures too, so a change to org or its keys
    // affects three cases.
    const std::string orgJson =
        R"({"id":"o-1","name":"acme","entryPoint":"acme.example","users":[],)"
        R"("environments":null,"roles":[]})";
    // The nested environment and user carry only an id. This shows how partly filled records are
    // written inside another one, which the text below spells out.
    const Role role{.Id = "r-1",
                    .Name = "admin",
                    .Environment = Environment{.Id = "e-2"},
                    .Users = std::vector<User>{User{.Id = "u-2"}},
                    .Organization = Organization{}};
    // Shows which defaults are written and which are dropped. Environment e-2 has no name or
    // description key, yet its organization appears with three nulls, its empty service connection
    // as {}, and its unset users and roles as null. User u-2 likewise loses username but keeps
    // roles as null. Dropping those nulls or the {} from the writer would break the text
    // comparison.
    const std::string roleJson =
        R"({"id":"r-1","name":"admin","environment":{"id":"e-2","organization":)" +
        emptyOrganizationJson + R"(,"serviceConnection":{},"users":null,"roles":null},)" +
        R"("users":[{"id":"u-2","roles":null,"organization":)" + emptyOrganizationJson +
        R"(}],"organization":)" + emptyOrganizationJson + "}";
    // The role is checked alone and also inside a user and an environment, so when all three fail
    // the fault is likely in Role, and when only an outer one fails it is in that record's own
    // keys. The user case reaches four levels down: user, role, environment, organization.
    run({
        decodes("organization", parseOrganization, orgJson, org),
        decodes("service connection", parseServiceConnection,
                R"({"id":"sc-1","name":"compute","serviceCode":"compute-east"})",
                ServiceConnection{.Id = "sc-1", .Name = "compute", .ServiceCode = "compute-east"}),
        decodes("user", parseUser,
                R"({"id":"u-1","username":"ann","roles":[)" + roleJson + R"(],"organization":)" +
                    orgJson + "}",
                User{.Id = "u-1",
                     .Username = "ann",
                     .Roles = std::vector<Role>{role},
                     .Organization = org}),
        decodes("role", decodeRecord<Role>, roleJson, role),
        decodes(
            "environment", parseEnvironment,
            R"({"id":"e-1","name":"prod","description":"production","organization":)" + orgJson +
                R"(,"serviceConnection":{"id":"sc-1","name":"compute","serviceCode":"c1"},)"
                R"("users":[],"roles":[)" +
                roleJson + "]}",
            Environment{.Id = "e-1",
                        .Name = "prod",
                        .Description = "production",
                        .Organization = org,
                        .ServiceConnection = {.Id = "sc-1", .Name = "compute", .ServiceCode = "c1"},
                        .Users = std::vector<User>{},
                        .Roles = std::vector<Role>{role}}),
    });
}

// Covers input that doesn't have the expected shape. Parsing must still return a record or list
// rather than throw, since an escaping exception would fail the test. Each decodes case passes
// false for canonical because these inputs are not what the writer would produce.
TEST(RecordDecoding, LenientRules) {
    // The expected record for the case where cpuCount arrives as text.
    Instance filled = fullInstance;
    // The text "2" is not converted to the number 2, so the field stays at 0. All other fields
    // keep their values, including memoryInMB and the others that follow cpuCount in the text, so
    // one bad value must not stop the decoding of the rest.
    filled.CpuCount = 0;
    // No conversion is attempted between types: 1.5 doesn't become size 1, the number 22 doesn't
    // become the port "22", and the text "z-1" doesn't become a list of one. In the same way, a
    // lone object given to a list parser yields no elements, not one. Letter-case matching is
    // tried on Network because its own keys are zoneid and zonename, so zoneId and ZoneName match
    // only after folding.
    run({
        // Keys no field has exactly match without regard to letter case.
        decodes("upper-case keys", parseInstance, R"({"ID":"i-1","NAME":"web"})",
                Instance{.Id = "i-1", .Name = "web"}, false),
        decodes("an exact key wins over a folded one", parseZone, R"({"ID":"folded","id":"exact"})",
                Zone{.Id = "exact"}, false),
        decodes("mixed-case key of an all-lower-case field", parseNetwork,
                R"({"zoneId":"z-1","ZoneName":"zone one"})",
                Network{.ZoneId = "z-1", .ZoneName = "zone one"}, false),
        decodes("user name in another letter case", parseUser, R"({"UserName":"ann"})",
                User{.Username = "ann"}, false),
        decodes("unknown keys are ignored", parseZone, R"({"id":"z-1","region":"east"})",
                Zone{.Id = "z-1"}, false),
        // A value of the wrong type empties that field alone.
        decodes("number held as a string", parseInstance,
                replaced(instanceJson, R"("cpuCount":2)", R"("cpuCount":"2")"), filled, false),
        decodes("fraction where an integer is due", parseVolume,
                R"({"id":"vol-1","size":1.5,"iops":500})", Volume{.Id = "vol-1", .Iops = 500},
                false),
        decodes("number where text is due", parsePortForwardingRule,
                R"({"id":"pfr-1","publicPortStart":22})", PortForwardingRule{.Id = "pfr-1"}, false),
        decodes("string where a list is due", parseTemplate,
                R"({"id":"t-1","availableInZones":"z-1"})", Template{.Id = "t-1"}, false),
        decodes("null of a configuration list leaves it unset", parseEnvironment,
                R"({"name":"prod","users":null,"organization":null})", Environment{.Name = "prod"},
                false),
        // Anything but an object gives an empty record, anything but an array an empty list.
        decodes("array where an object is due", parseInstance, R"([{"id":"i-1"}])", Instance{},
                false),
        decodes("json null", parseInstance, "null", Instance{}, false),
        decodes("absent data", parseInstance, "", Instance{}, false),
        decodes("not json", parseInstance, "<html>", Instance{}, false),
        decodes("configuration record from a list", parseEnvironment, R"([{"name":"prod"}])",
                Environment{}, false),
        decodesList("object where a list is due", parseInstanceList, R"({"id":"i-1"})",
                    std::vector<Instance>{}),
        decodesList("list of two", parseZoneList, R"([{"id":"z-1"},{"name":"two"}])",
                    std::vector<Zone>{Zone{.Id = "z-1"}, Zone{.Name = "two"}}),
        decodesList("configuration list from an object", parseUserList, R"({"id":"u-1"})",
                    std::vector<User>{}),
        decodesList("empty list", parseTemplateList, "[]", std::vector<Template>{}),
    });
}

// Unlike the optional lists of the configuration records, which are written as null when unset, an
// empty Services list leaves no trace in the output.
TEST(RecordDecoding, NetworkWithoutServicesWritesNoServiceKey) {
    const Network network = parseNetwork(R"({"id":"n-1"})");
    EXPECT_TRUE(network.Services.empty());
    // Comparing the whole text also shows that the other unset fields, such as cidr and issystem,
    // are left out.
    EXPECT_EQ(json::encode(network), R"({"id":"n-1"})");
}

// Both predicates match the whole state, not a prefix and not a trimmed form, and differ from
// plain equality only in letter case.
TEST(InstanceState, RunningAndStoppedIgnoreLetterCase) {
    // Keeps two separate flags because neither implies the other's opposite: a machine that is
    // Starting, Stopping or Destroyed is neither running nor stopped.
    struct Row {
        std::string state;
        bool running;
        bool stopped;
    };
    // The last row rules out a comparison that folds ASCII bytes alone. In UTF-8 the long s takes
    // two bytes, so that state is 8 bytes long against 7 for "stopped", and a check that first
    // compares byte lengths would reject it. "Running " with its trailing space must match
    // nothing.
    const std::vector<Row> rows = {
        {"Running", true, false},      {"running", true, false},
        {"RUNNING", true, false},      {"rUnNiNg", true, false},
        {"Stopped", false, true},      {"stopped", false, true},
        {"STOPPED", false, true},      {"Starting", false, false},
        {"Stopping", false, false},    {"", false, false},
        {"Running ", false, false},    {"Destroyed", false, false},
        {"\u017Ftopped", false, true},  // the long s folds to s
    };
    for (const auto& row : rows) {
        const Instance instance{.State = row.state};
        // The quotes in the message make the empty state and the trailing space visible when a row
        // fails.
        EXPECT_EQ(instance.IsRunning(), row.running) << '"' << row.state << '"';
        EXPECT_EQ(instance.IsStopped(), row.stopped) << '"' << row.state << '"';
    }
}

}  // namespace
}  // namespace vantro::client
