// Every operation of every typed service, walked against the recording server: what goes on the
// wire (method, request target with its query, body bytes) and how the reply is read.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client.hpp"
#include "json/codec.hpp"
#include "support/http_test_server.hpp"

namespace vantro::client {
namespace {

// The result of an operation as its caller sees it, in one line of text.
template <class T>
std::string show(const Expected<T>& result) {
    // Checked first because the value may be read only when there is one. The prefix "error: "
    // keeps a failure from looking like a successful text or record in the want column.
    if (!result) {
        return "error: " + result.error().text();
    }
    // The order of the branches matters. A std::string also has size(), so it must be caught
    // before the list branch, which would otherwise walk it character by character. Whatever is
    // left is encoded as a single record.
    if constexpr (std::is_same_v<T, bool>) {
        return *result ? "true" : "false";
    } else if constexpr (std::is_same_v<T, std::string>) {
        // The prefix makes an empty string visible: a password reset whose reply lacks a password
        // shows as "text " with nothing after it, still a success.
        return "text " + *result;
    } else if constexpr (requires { result->size(); }) {
        std::string out = "[";
        for (const auto& record : *result) {
            // The opening bracket makes the size 1, so the first record gets no comma and later
            // ones do. Two records give [a,b], and an empty list gives "[]".
            out.append(out.size() > 1 ? "," : "").append(json::encode(record));
        }
        return out + "]";
    } else {
        // Encoding the decoded record again shows which reply fields were really read: keys the
        // record does not know are gone, and the order is the encoder's, not the reply's.
        return json::encode(*result);
    }
}

// For operations that succeed without a value. They show as "ok", so a row also pins whether an
// operation returns a bare status or a bool, which shows as "true".
std::string show(const Status& result) {
    return result ? "ok" : "error: " + result.error().text();
}

test::Reply replyOf(int status, std::string body) {
    // Any status without a case of its own gets the last phrase, so 500 is served by the fallback.
    // A row with a further status needs a case here to be sent with a fitting phrase. The wording
    // matters because one expected error text contains "404 Not Found".
    const char* reason = status == 200   ? "OK"
                         : status == 201 ? "Created"
                         : status == 202 ? "Accepted"
                         : status == 404 ? "Not Found"
                                         : "Internal Server Error";
    // Bodies that are not JSON take this path too, such as the HTML page of the 404 row; nothing
    // here parses the text.
    return test::Reply::json(status, reason, std::move(body));
}

using R = const Resources&;
using C = const VtrClient&;
using Call = std::function<std::string(R, C)>;

// One operation with its expected request and result. The helpers below fill the fields by
// position, so reordering them can silently swap two strings: most of the fields are of the same
// type.
struct Row {
    std::string name;
    Call call;
    std::string method;
    std::string target;               // request target, query included
    // An engaged but empty string is a different expectation from nullopt: it demands a request
    // with Content-Length 0, where nullopt demands that the header is absent.
    std::optional<std::string> body;  // nullopt: the request carries no body at all
    std::string want;                 // the result, as show() writes it
    std::string reply;                // the reply body
    // The helpers leave this default in place; answered() is what changes it.
    int status = 200;
};

// A read: GET without a body, answered with `data`.
Row read(std::string name, Call call, std::string target, std::string data, std::string want) {
    // The data is pasted into the envelope as raw JSON text, so it has to be a complete value.
    // Rows that pass "" would give {"data":} and are therefore wrapped in answered(), which
    // replaces the whole reply.
    return Row{std::move(name), std::move(call),           "GET", std::move(target), std::nullopt,
               std::move(want), R"({"data":)" + data + "}"};
}

// A change: answered with a task that already succeeded, so that no task is fetched.
Row change(std::string name, Call call, std::string method, std::string target, std::string body,
           std::string data, std::string want) {
    // The body arrives as a plain string, so a change always expects a body to be declared, even
    // an empty one. With data {} the reply reads
    // {"taskId":"t-1","taskStatus":"SUCCESS","data":{}}; the test queues no second reply, so an
    // operation that fetched t-1 anyway would fail the request count.
    return Row{std::move(name),
               std::move(call),
               std::move(method),
               std::move(target),
               std::move(body),
               std::move(want),
               R"({"taskId":"t-1","taskStatus":"SUCCESS","data":)" + data + "}"};
}

// A reply with another status.
Row answered(Row row, int status, std::string reply) {
    // The row is a private copy taken by value, so changing it affects no other row. Name, call,
    // request columns and want stay as read() or change() set them; the status and the reply text
    // are replaced, envelope included.
    row.status = status;
    row.reply = std::move(reply);
    return row;
}

// Common start of the targets of registry services. It repeats the "/v1", "svc" and "env" that the
// test puts into the client URL and GetResources, so these have to change together.
const std::string P = "/v1/services/svc/env/";
// A well-formed error reply. The client turns it into the text below: one line for the status,
// then one for the error, each ending in a newline. The missing context is printed as null, while
// the 500 row, whose error has the context {"a":1}, prints that object.
const std::string notFound = R"({"errors":[{"errorCode":"NOT_FOUND","message":"gone"}]})";
const std::string notFoundText =
    "error: [ERROR] Received HTTP status code 404\n"
    "[ERROR] Error Code: NOT_FOUND, Message: gone, Context: null\n";
// How an organization with nothing set is encoded. Its unset lists are written as null instead of
// being left out, whereas unset strings such as the id do not appear. Environments and users embed
// this object, so it recurs in their rows.
const std::string emptyOrg = R"({"users":null,"environments":null,"roles":null})";

// Instances, volumes, templates and the two offering kinds. The Exists rows pin a fine
// distinction: a 200 gives true and a 404 with a readable error body gives false, but a 404 with
// an HTML body stays an error, since it may come from something other than the API. A 500 is an
// error too. Get with an empty id ends up at the list path, and the array it receives reads as a
// blank record rather than a failure.
std::vector<Row> computeRows() {
    // The arguments of change() run name, call, method, target, body, data, want; read() has no
    // method and no body. A target without a query still ends in "?". Instance bodies carry
    // "recoveryPoint":{} even when none is set, while empty strings, zero numbers and false flags
    // are left out. Purge, reboot, recover, start and stop send an empty body, but destroying
    // without purge sends the two bytes {}.
    return {
        // Instances
        change(
            "instance associate ssh key",
            [](R r, C) { return show(r.Instances->AssociateSSHKey("i-1", "key1")); }, "POST",
            P + "instances/i-1?operation=associateSSHKey",
            R"({"sshKeyName":"key1","recoveryPoint":{}})", "{}", "true"),
        change(
            "instance change compute offering",
            [](R r, C) {
                // The id is used twice, in the path and in the body. The other unset fields of the
                // instance are dropped, so the body holds the two ids and the empty recovery
                // point.
                return show(r.Instances->ChangeComputeOffering(
                    Instance{.Id = "i-1", .ComputeOfferingId = "co-2"}));
            },
            "POST", P + "instances/i-1?operation=changeComputeOffering",
            R"({"id":"i-1","computeOfferingId":"co-2","recoveryPoint":{}})", "{}", "true"),
        change(
            "instance create with zero numbers",
            [](R r, C) {
                // The CPU count, memory and root volume size stay at zero and must not reach the
                // wire as 0. The reply has an unknown key "extra", which is skipped: the result
                // shows the id and address fields only, plus the empty recovery point.
                return show(r.Instances->Create(Instance{.Name = "web",
                                                         .TemplateId = "t-1",
                                                         .SSHKeyName = "web",
                                                         .ComputeOfferingId = "co-1",
                                                         .NetworkId = "n-1",
                                                         .PublicKey = "ssh-rsa AAAA"}));
            },
            "POST", P + "instances?",
            R"({"name":"web","templateId":"t-1","sshKeyName":"web","computeOfferingId":"co-1",)"
            R"("networkId":"n-1","recoveryPoint":{},"publicKey":"ssh-rsa AAAA"})",
            R"({"id":"i-1","ipAddress":"10.0.0.5","ipAddressId":"ip-5","extra":1})",
            R"({"id":"i-1","recoveryPoint":{},"ipAddress":"10.0.0.5","ipAddressId":"ip-5"})"),
        change(
            "instance create with sizes and a data disk",
            [](R r, C) {
                // The sizes differ in type: cpuCount, memoryInMB and rootVolumeSizeInGb travel as
                // numbers, the size and IOPS of the additional disk as strings.
                // AdditionalDiskOfferingId is sent under the key diskOfferingId. The reply's data
                // is null, which is read as a blank instance and not as an error.
                return show(r.Instances->Create(Instance{.CpuCount = 2,
                                                         .MemoryInMB = 2048,
                                                         .UserData = "#cloud-config",
                                                         .AdditionalDiskOfferingId = "do-1",
                                                         .AdditionalDiskSizeInGb = "20",
                                                         .AdditionalDiskIops = "500",
                                                         .RootVolumeSizeInGb = 30}));
            },
            "POST", P + "instances?",
            R"({"cpuCount":2,"memoryInMB":2048,"userData":"#cloud-config","recoveryPoint":{},)"
            R"("diskOfferingId":"do-1","additionalDiskSizeInGb":"20",)"
            R"("additionalDiskIops":"500","rootVolumeSizeInGb":30})",
            "null", R"({"recoveryPoint":{}})"),
        change(
            "instance create recovery point",
            [](R r, C) {
                // The recovery point fills the same key that other instance bodies carry as {}.
                // The instance id stands in the path alone.
                return show(r.Instances->CreateRecoveryPoint(
                    "i-1", RecoveryPoint{.Name = "rp", .Description = "before"}));
            },
            "POST", P + "instances/i-1?operation=createRecoveryPoint",
            R"({"recoveryPoint":{"name":"rp","description":"before"}})", "{}", "true"),
        change(
            "instance destroy without purge",
            [](R r, C) { return show(r.Instances->Destroy("i-1", false)); }, "DELETE",
            P + "instances/i-1?", "{}", "{}", "true"),
        change(
            "instance destroy with purge",
            [](R r, C) { return show(r.Instances->Destroy("i-1", true)); }, "DELETE",
            P + "instances/i-1?", R"({"purgeImmediately":true})", "{}", "true"),
        change(
            "instance destroy with options",
            [](R r, C) {
                // With all three options set, the flag and both lists appear. The row after the
                // next one passes empty options and gets {}, so a false flag and empty lists are
                // omitted, and the body then equals that of Destroy without purge.
                return show(r.Instances->DestroyWithOptions(
                    "i-1", DestroyOptions{.PurgeImmediately = true,
                                          .PublicIpIdsToRelease = {"pip-1"},
                                          .VolumeIdsToDelete = {"vol-1"}}));
            },
            "DELETE", P + "instances/i-1?",
            R"({"purgeImmediately":true,"publicIpIdsToRelease":["pip-1"],)"
            R"("volumeIdsToDelete":["vol-1"]})",
            "{}", "true"),
        change(
            "instance destroy with empty options",
            [](R r, C) { return show(r.Instances->DestroyWithOptions("i-1", {})); }, "DELETE",
            P + "instances/i-1?", "{}", "{}", "true"),
        read(
            "instance exists", [](R r, C) { return show(r.Instances->Exists("i-1")); },
            P + "instances/i-1?", R"({"id":"i-1"})", "true"),
        answered(read(
                     "instance exists, 404 error response",
                     [](R r, C) { return show(r.Instances->Exists("i-1")); }, P + "instances/i-1?",
                     "", "false"),
                 404, notFound),
        answered(
            read(
                "instance exists, 404 html",
                [](R r, C) { return show(r.Instances->Exists("i-1")); }, P + "instances/i-1?", "",
                "error: Unexpected. Received status 404 Not Found but no errors in "
                "response body"),
            404, "<html><body>Not Found</body></html>"),
        answered(
            read(
                "instance exists, other error response",
                [](R r, C) { return show(r.Instances->Exists("i-1")); }, P + "instances/i-1?", "",
                "error: [ERROR] Received HTTP status code 500\n"
                "[ERROR] Error Code: INTERNAL, Message: down, Context: {\"a\":1}\n"),
            500, R"({"errors":[{"errorCode":"INTERNAL","message":"down","context":{"a":1}}]})"),
        read(
            "instance get", [](R r, C) { return show(r.Instances->Get("i-1")); },
            P + "instances/i-1?", R"({"id":"i-1","name":"web","state":"Running"})",
            R"({"id":"i-1","name":"web","state":"Running","recoveryPoint":{}})"),
        read(
            "instance get with an empty id lists",
            [](R r, C) { return show(r.Instances->Get("")); }, P + "instances?",
            R"([{"id":"i-1"}])", R"({"recoveryPoint":{}})"),
        answered(read(
                     "instance get, 404", [](R r, C) { return show(r.Instances->Get("i-1")); },
                     P + "instances/i-1?", "", notFoundText),
                 404, notFound),
        read(
            "instance list", [](R r, C) { return show(r.Instances->List()); }, P + "instances?",
            R"([{"id":"i-1"},{"id":"i-2"}])",
            R"([{"id":"i-1","recoveryPoint":{}},{"id":"i-2","recoveryPoint":{}}])"),
        read(
            "instance list with options",
            [](R r, C) {
                // The options are given as zone, name but leave as name, zone: the query is sorted
                // by key, which keeps the target predictable. Values are form-encoded, so "web/1"
                // becomes web%2F1 and the space in "z 1" becomes a plus sign.
                return show(r.Instances->ListWithOptions({{"zone", "z 1"}, {"name", "web/1"}}));
            },
            P + "instances?name=web%2F1&zone=z+1", "[]", "[]"),
        change(
            "instance purge", [](R r, C) { return show(r.Instances->Purge("i-1")); }, "POST",
            P + "instances/i-1?operation=purge", "", "{}", "true"),
        change(
            "instance reboot", [](R r, C) { return show(r.Instances->Reboot("i-1")); }, "POST",
            P + "instances/i-1?operation=reboot", "", "{}", "true"),
        change(
            "instance recover", [](R r, C) { return show(r.Instances->Recover("i-1")); }, "POST",
            P + "instances/i-1?operation=recover", "", "{}", "true"),
        change(
            "instance reset password",
            [](R r, C) { return show(r.Instances->ResetPassword("i-1")); }, "POST",
            P + "instances/i-1?operation=resetPassword", "", R"({"id":"i-1","password":"pw"})",
            "text pw"),
        change(
            "instance reset password without a password",
            [](R r, C) { return show(r.Instances->ResetPassword("i-1")); }, "POST",
            P + "instances/i-1?operation=resetPassword", "", R"({"id":"i-1"})", "text "),
        change(
            "instance start", [](R r, C) { return show(r.Instances->Start("i-1")); }, "POST",
            P + "instances/i-1?operation=start", "", "{}", "true"),
        change(
            "instance stop", [](R r, C) { return show(r.Instances->Stop("i-1")); }, "POST",
            P + "instances/i-1?operation=stop", "", "{}", "true"),
        answered(change(
                     "instance stop, error response",
                     [](R r, C) { return show(r.Instances->Stop("i-1")); }, "POST",
                     P + "instances/i-1?operation=stop", "", "", notFoundText),
                 404, notFound),

        // Volumes
        change(
            "volume attach",
            [](R r, C) {
                // The volume contributes its id to the path and nothing else. Its name is set here
                // to show that it is not sent: the body holds just the instance id.
                return show(
                    r.Volumes->AttachToInstance(Volume{.Id = "vol-1", .Name = "data"}, "i-1"));
            },
            "POST", P + "volumes/vol-1?operation=attachToInstance", R"({"instanceId":"i-1"})", "{}",
            "ok"),
        change(
            "volume create",
            [](R r, C) {
                // GbSize is written and read as sizeInGb for a volume, while a disk offering uses
                // the key gbSize. Mixing the two up would lose the size without an error, as
                // unknown keys are skipped.
                return show(r.Volumes->Create(
                    Volume{.Name = "data", .GbSize = 20, .DiskOfferingId = "do-1"}));
            },
            "POST", P + "volumes?", R"({"name":"data","sizeInGb":20,"diskOfferingId":"do-1"})",
            R"({"id":"vol-1","sizeInGb":20})", R"({"id":"vol-1","sizeInGb":20})"),
        change(
            "volume delete", [](R r, C) { return show(r.Volumes->Delete("vol-1")); }, "DELETE",
            P + "volumes/vol-1?", "", "{}", "ok"),
        change(
            "volume detach",
            [](R r, C) {
                // InstanceId is filled in but must not be sent: detaching needs the volume id in
                // the path, and the body is empty. The error row below leaves InstanceId out and
                // expects the same request.
                return show(
                    r.Volumes->DetachFromInstance(Volume{.Id = "vol-1", .InstanceId = "i-1"}));
            },
            "POST", P + "volumes/vol-1?operation=detachFromInstance", "", "{}", "ok"),
        answered(
            change(
                "volume detach, error response",
                [](R r, C) { return show(r.Volumes->DetachFromInstance(Volume{.Id = "vol-1"})); },
                "POST", P + "volumes/vol-1?operation=detachFromInstance", "", "", notFoundText),
            404, notFound),
        read(
            "volume get", [](R r, C) { return show(r.Volumes->Get("vol-1")); },
            P + "volumes/vol-1?", R"({"id":"vol-1","type":"data"})",
            R"({"id":"vol-1","type":"data"})"),
        read(
            "volume list", [](R r, C) { return show(r.Volumes->List()); }, P + "volumes?",
            R"([{"id":"vol-1"}])", R"([{"id":"vol-1"}])"),
        read(
            "volume list of type", [](R r, C) { return show(r.Volumes->ListOfType("data")); },
            P + "volumes?type=data", R"([{"id":"vol-1","instanceId":"i-1"}])",
            R"([{"id":"vol-1","instanceId":"i-1"}])"),
        read(
            "volume list of the empty type", [](R r, C) { return show(r.Volumes->ListOfType("")); },
            P + "volumes?type=", "[]", "[]"),
        read(
            "volume list with options",
            [](R r, C) {
                // Query names are passed through as the caller spells them, here instance_id,
                // although the JSON key for the same thing is instanceId. An empty value is kept
                // in a query: listing the empty type sends "type=", unlike an empty field in a
                // body.
                return show(r.Volumes->ListWithOptions({{"instance_id", "i-1"}}));
            },
            P + "volumes?instance_id=i-1", "[]", "[]"),

        // Templates, compute offerings, disk offerings
        read(
            "template get", [](R r, C) { return show(r.Templates->Get("t-1")); },
            P + "templates/t-1?", R"({"id":"t-1","name":"Ubuntu"})",
            R"({"id":"t-1","name":"Ubuntu"})"),
        read(
            "template list", [](R r, C) { return show(r.Templates->List()); }, P + "templates?",
            R"([{"id":"t-1"},{"id":"t-2"}])", R"([{"id":"t-1"},{"id":"t-2"}])"),
        read(
            "template list when there are none", [](R r, C) { return show(r.Templates->List()); },
            P + "templates?", "[]", "[]"),
        read(
            "template list with options",
            [](R r, C) {
                // Option values are strings, so a flag is given as the text "true" and reaches the
                // target unchanged.
                return show(r.Templates->ListWithOptions({{"public", "true"}}));
            },
            P + "templates?public=true", "[]", "[]"),
        read(
            "compute offering get", [](R r, C) { return show(r.ComputeOfferings->Get("co-1")); },
            P + "computeofferings/co-1?", R"({"id":"co-1","custom":true,"cpuCount":2})",
            R"({"id":"co-1","cpuCount":2,"custom":true})"),
        read(
            "compute offering list", [](R r, C) { return show(r.ComputeOfferings->List()); },
            P + "computeofferings?", R"([{"id":"co-1"}])", R"([{"id":"co-1"}])"),
        read(
            "compute offering list with options",
            [](R r, C) {
                // The key "k" is no filter of the API; it shows that options are forwarded without
                // a check against known names. In the get row above, the reply has custom before
                // cpuCount and the result has them the other way round, because the record decides
                // the order.
                return show(r.ComputeOfferings->ListWithOptions({{"k", "v"}}));
            },
            P + "computeofferings?k=v", "[]", "[]"),
        read(
            "disk offering get", [](R r, C) { return show(r.DiskOfferings->Get("do-1")); },
            P + "diskofferings/do-1?", R"({"id":"do-1","gbSize":50})",
            R"({"id":"do-1","gbSize":50})"),
        read(
            "disk offering list", [](R r, C) { return show(r.DiskOfferings->List()); },
            P + "diskofferings?", R"([{"id":"do-1"}])", R"([{"id":"do-1"}])"),
        read(
            "disk offering list with options",
            [](R r, C) {
                // The same made-up option as for compute offerings, here to pin the path segment
                // diskofferings along with the query.
                return show(r.DiskOfferings->ListWithOptions({{"k", "v"}}));
            },
            P + "diskofferings?k=v", "[]", "[]"),
    };
}

// Networks with their offerings, zones, public addresses and port-forwarding rules. The rows
// follow the same column order as the compute ones; their records have no nested object, so an
// unset field simply does not appear in a body.
std::vector<Row> networkRows() {
    // Changing the ACL goes out as operation=replace, a name that cannot be guessed from the
    // method, with the new ACL id as the sole body field. The network itself is named by the path.
    return {
        // Networks
        change(
            "network change acl",
            [](R r, C) { return show(r.Networks->ChangeAcl("n-1", "acl-2")); }, "POST",
            P + "networks/n-1?operation=replace", R"({"networkAclId":"acl-2"})", "{}", "true"),
        change(
            "network create with options",
            [](R r, C) {
                // The record goes to the body and the options to the query, so a POST can carry
                // both. The reply spells the key zoneId while the record writes zoneid: the value
                // survives, which shows that keys are matched without regard to case.
                return show(r.Networks->Create(Network{.Name = "tier", .VpcId = "v-1"},
                                               {{"zone_id", "z-1"}}));
            },
            "POST", P + "networks?zone_id=z-1", R"({"name":"tier","vpcId":"v-1"})",
            R"({"id":"n-1","zoneId":"z-1"})", R"({"id":"n-1","zoneid":"z-1"})"),
        change(
            "network delete", [](R r, C) { return show(r.Networks->Delete("n-1")); }, "DELETE",
            P + "networks/n-1?", "", "{}", "true"),
        read(
            "network get", [](R r, C) { return show(r.Networks->Get("n-1")); }, P + "networks/n-1?",
            R"({"id":"n-1","vpcId":"v-1"})", R"({"id":"n-1","vpcId":"v-1"})"),
        read(
            "network list", [](R r, C) { return show(r.Networks->List()); }, P + "networks?",
            R"([{"id":"n-1"}])", R"([{"id":"n-1"}])"),
        read(
            "network list of vpc", [](R r, C) { return show(r.Networks->ListOfVpc("v-1")); },
            P + "networks?vpc_id=v-1", "[]", "[]"),
        read(
            "network list with options",
            [](R r, C) {
                // The caller picks the option name here. ListOfVpc in the row above supplies
                // vpc_id itself and takes just the value.
                return show(r.Networks->ListWithOptions({{"zone", "z-1"}}));
            },
            P + "networks?zone=z-1", "[]", "[]"),
        change(
            "network update addresses the argument id",
            [](R r, C) {
                // The two ids differ on purpose. The argument n-2 decides the path, and the
                // record's n-1 is still sent in the body as it stands; with equal ids the row
                // could not tell which one was used.
                return show(r.Networks->Update("n-2", Network{.Id = "n-1", .Name = "renamed"}));
            },
            "PUT", P + "networks/n-2?", R"({"id":"n-1","name":"renamed"})",
            R"({"id":"n-2","name":"renamed"})", R"({"id":"n-2","name":"renamed"})"),

        // Network offerings, zones
        read(
            "network offering get", [](R r, C) { return show(r.NetworkOfferings->Get("no-1")); },
            P + "networkofferings/no-1?", R"({"id":"no-1"})", R"({"id":"no-1"})"),
        read(
            "network offering list", [](R r, C) { return show(r.NetworkOfferings->List()); },
            P + "networkofferings?", R"([{"name":"x"}])", R"([{"name":"x"}])"),
        read(
            "network offering list with options",
            [](R r, C) {
                // Offerings are read-only through this service as far as the rows go: get, list
                // and a filtered list, each a GET without a body.
                return show(r.NetworkOfferings->ListWithOptions({{"k", "v"}}));
            },
            P + "networkofferings?k=v", "[]", "[]"),
        read(
            "zone get", [](R r, C) { return show(r.Zones->Get("z-1")); }, P + "zones/z-1?",
            R"({"id":"z-1","name":"one"})", R"({"id":"z-1","name":"one"})"),
        read(
            "zone list", [](R r, C) { return show(r.Zones->List()); }, P + "zones?",
            R"([{"id":"z-1"}])", R"([{"id":"z-1"}])"),
        read(
            "zone list with options",
            [](R r, C) {
                // Zones are listed under the service and environment path like other registry
                // entities, not at the top level.
                return show(r.Zones->ListWithOptions({{"k", "v"}}));
            },
            P + "zones?k=v", "[]", "[]"),

        // Public IPs
        change(
            "public ip acquire",
            [](R r, C) { return show(r.PublicIps->Acquire(PublicIp{.VpcId = "v-1"})); }, "POST",
            P + "publicipaddresses?", R"({"vpcId":"v-1"})",
            R"({"id":"pip-1","ipaddress":"203.0.113.7"})",
            R"({"id":"pip-1","ipaddress":"203.0.113.7"})"),
        change(
            "public ip disable static nat",
            [](R r, C) { return show(r.PublicIps->DisableStaticNat("pip-1")); }, "POST",
            P + "publicipaddresses/pip-1?operation=disableStaticNat", "", "{}", "true"),
        change(
            "public ip enable static nat",
            [](R r, C) {
                // The address record is sent whole, so its id appears in the path and again in the
                // body. Attaching a volume behaves differently and sends the instance id alone.
                // Disabling static NAT takes a bare id and has an empty body.
                return show(
                    r.PublicIps->EnableStaticNat(PublicIp{.Id = "pip-1", .InstanceId = "i-1"}));
            },
            "POST", P + "publicipaddresses/pip-1?operation=enableStaticNat",
            R"({"id":"pip-1","instanceId":"i-1"})", "{}", "true"),
        read(
            "public ip get", [](R r, C) { return show(r.PublicIps->Get("pip-1")); },
            P + "publicipaddresses/pip-1?", R"({"id":"pip-1"})", R"({"id":"pip-1"})"),
        read(
            "public ip list", [](R r, C) { return show(r.PublicIps->List()); },
            P + "publicipaddresses?", R"([{"id":"pip-1"}])", R"([{"id":"pip-1"}])"),
        read(
            "public ip list with options, outside the interface",
            [](R r, C) {
                // The slot's type has no ListWithOptions, so the call goes through the concrete
                // PublicIpApi. The cast is to a reference: a slot holding another implementation
                // would throw std::bad_cast here instead of giving null.
                return show(dynamic_cast<const PublicIpApi&>(*r.PublicIps)
                                .ListWithOptions({{"vpc_id", "v-1"}}));
            },
            P + "publicipaddresses?vpc_id=v-1", "[]", "[]"),
        change(
            "public ip release", [](R r, C) { return show(r.PublicIps->Release("pip-1")); },
            "DELETE", P + "publicipaddresses/pip-1?", "", "{}", "true"),
        answered(change(
                     "public ip release of an unknown address",
                     [](R r, C) { return show(r.PublicIps->Release("pip-1")); }, "DELETE",
                     P + "publicipaddresses/pip-1?", "", "", notFoundText),
                 404, notFound),

        // Port-forwarding rules
        change(
            "port forwarding rule create sends ports as strings",
            [](R r, C) {
                // PublicIpId is sent as ipAddressId, not as publicIpId, which is the key a
                // load-balancer rule uses for its field of the same name. The reply's ipAddress is
                // a separate field holding the address itself. Ports are string fields, so 22 is
                // written with quotes.
                return show(
                    r.PortForwardingRules->Create(PortForwardingRule{.PrivateIpId = "ip-5",
                                                                     .PrivatePortStart = "22",
                                                                     .PublicIpId = "pip-1",
                                                                     .PublicPortStart = "22",
                                                                     .Protocol = "TCP"}));
            },
            "POST", P + "portforwardingrules?",
            R"({"privateIpId":"ip-5","privatePortStart":"22","ipAddressId":"pip-1",)"
            R"("publicPortStart":"22","protocol":"TCP"})",
            R"({"id":"pfr-1","ipAddress":"203.0.113.7"})",
            R"({"id":"pfr-1","ipAddress":"203.0.113.7"})"),
        change(
            "port forwarding rule delete",
            [](R r, C) { return show(r.PortForwardingRules->Delete("pfr-1")); }, "DELETE",
            P + "portforwardingrules/pfr-1?", "", "{}", "true"),
        read(
            "port forwarding rule get",
            [](R r, C) { return show(r.PortForwardingRules->Get("pfr-1")); },
            P + "portforwardingrules/pfr-1?", R"({"id":"pfr-1"})", R"({"id":"pfr-1"})"),
        read(
            "port forwarding rule list", [](R r, C) { return show(r.PortForwardingRules->List()); },
            P + "portforwardingrules?", R"([{"id":"pfr-1"}])", R"([{"id":"pfr-1"}])"),
        read(
            "port forwarding rule list with options",
            [](R r, C) {
                // Filtering by instance has no method of its own in these rows; it is done with
                // the plain option instance_id.
                return show(r.PortForwardingRules->ListWithOptions({{"instance_id", "i-1"}}));
            },
            P + "portforwardingrules?instance_id=i-1", "[]", "[]"),
    };
}

// VPCs, their offerings, network ACLs with their rules, and load-balancer rules. The update
// methods differ in where the path id comes from: a VPC and a load-balancer rule use the id inside
// the record, an ACL rule takes a separate argument.
std::vector<Row> vpcRows() {
    // Restarting the router is sent as operation=restart on the VPC itself. The update row has one
    // id for path and body, since the method takes nothing but the record; a record without an id
    // would have none to put in the path.
    return {
        // VPCs and their offerings
        change(
            "vpc create",
            [](R r, C) { return show(r.Vpcs->Create(Vpc{.Name = "v", .Cidr = "10.0.0.0/16"})); },
            "POST", P + "vpcs?", R"({"name":"v","cidr":"10.0.0.0/16"})", R"({"id":"v-1"})",
            R"({"id":"v-1"})"),
        change(
            "vpc destroy", [](R r, C) { return show(r.Vpcs->Destroy("v-1")); }, "DELETE",
            P + "vpcs/v-1?", "", "{}", "true"),
        answered(
            change(
                "vpc destroy, error response", [](R r, C) { return show(r.Vpcs->Destroy("v-1")); },
                "DELETE", P + "vpcs/v-1?", "", "", notFoundText),
            404, notFound),
        read(
            "vpc get", [](R r, C) { return show(r.Vpcs->Get("v-1")); }, P + "vpcs/v-1?",
            R"({"id":"v-1"})", R"({"id":"v-1"})"),
        read(
            "vpc list", [](R r, C) { return show(r.Vpcs->List()); }, P + "vpcs?",
            R"([{"id":"v-1"}])", R"([{"id":"v-1"}])"),
        read(
            "vpc list with options",
            [](R r, C) {
                // An arbitrary pair again, checking that the VPC service hands its options to the
                // query untouched.
                return show(r.Vpcs->ListWithOptions({{"k", "v"}}));
            },
            P + "vpcs?k=v", "[]", "[]"),
        change(
            "vpc restart router", [](R r, C) { return show(r.Vpcs->RestartRouter("v-1")); }, "POST",
            P + "vpcs/v-1?operation=restart", "", "{}", "true"),
        change(
            "vpc update addresses the record's id",
            [](R r, C) { return show(r.Vpcs->Update(Vpc{.Id = "v-1", .Name = "new"})); }, "PUT",
            P + "vpcs/v-1?", R"({"id":"v-1","name":"new"})", R"({"id":"v-1"})", R"({"id":"v-1"})"),
        read(
            "vpc offering get", [](R r, C) { return show(r.VpcOfferings->Get("vo-1")); },
            P + "vpcofferings/vo-1?", R"({"id":"vo-1"})", R"({"id":"vo-1"})"),
        read(
            "vpc offering list", [](R r, C) { return show(r.VpcOfferings->List()); },
            P + "vpcofferings?", R"([{"id":"vo-1"}])", R"([{"id":"vo-1"}])"),
        read(
            "vpc offering list with options",
            [](R r, C) {
                // VPC offerings have a path segment of their own, vpcofferings, directly under the
                // environment and not below vpcs.
                return show(r.VpcOfferings->ListWithOptions({{"k", "v"}}));
            },
            P + "vpcofferings?k=v", "[]", "[]"),

        // Network ACLs
        change(
            "network acl create",
            [](R r, C) {
                // The VPC id is spelled vpcId in this body but vpc_id in the query of ListByVpcId
                // further down. The first comes from the record's encoding, the second from the
                // list method.
                return show(r.NetworkAcls->Create(NetworkAcl{.Name = "web", .VpcId = "v-1"}));
            },
            "POST", P + "networkacls?", R"({"name":"web","vpcId":"v-1"})", R"({"id":"acl-1"})",
            R"({"id":"acl-1"})"),
        change(
            "network acl delete", [](R r, C) { return show(r.NetworkAcls->Delete("acl-1")); },
            "DELETE", P + "networkacls/acl-1?", "", "{}", "true"),
        read(
            "network acl get", [](R r, C) { return show(r.NetworkAcls->Get("acl-1")); },
            P + "networkacls/acl-1?", R"({"id":"acl-1"})", R"({"id":"acl-1"})"),
        read(
            "network acl list", [](R r, C) { return show(r.NetworkAcls->List()); },
            P + "networkacls?", R"([{"id":"acl-1"}])", R"([{"id":"acl-1"}])"),
        read(
            "network acl list by vpc",
            [](R r, C) { return show(r.NetworkAcls->ListByVpcId("v-1")); },
            P + "networkacls?vpc_id=v-1", "[]", "[]"),
        read(
            "network acl list with options",
            [](R r, C) {
                // The general form of the listing; ListByVpcId above yields the same kind of
                // target with its fixed key vpc_id.
                return show(r.NetworkAcls->ListWithOptions({{"k", "v"}}));
            },
            P + "networkacls?k=v", "[]", "[]"),

        // Network ACL rules
        change(
            "network acl rule create sends numbers as strings",
            [](R r, C) {
                // Rule number and ports are strings in the record and must stay quoted:
                // "ruleNumber":"100", not 100. The body is compared byte for byte, so the order of
                // the keys is part of the expectation too. The reply brings the number back as a
                // string as well.
                return show(r.NetworkAclRules->Create(NetworkAclRule{.NetworkAclId = "acl-1",
                                                                     .RuleNumber = "100",
                                                                     .Cidr = "0.0.0.0/0",
                                                                     .Action = "Allow",
                                                                     .Protocol = "TCP",
                                                                     .StartPort = "80",
                                                                     .EndPort = "80",
                                                                     .TrafficType = "Ingress"}));
            },
            "POST", P + "networkaclrules?",
            R"({"networkAclId":"acl-1","ruleNumber":"100","cidr":"0.0.0.0/0","action":"Allow",)"
            R"("protocol":"TCP","startPort":"80","endPort":"80","trafficType":"Ingress"})",
            R"({"id":"r-1","ruleNumber":"100"})", R"({"id":"r-1","ruleNumber":"100"})"),
        change(
            "network acl rule delete",
            [](R r, C) { return show(r.NetworkAclRules->Delete("r-1")); }, "DELETE",
            P + "networkaclrules/r-1?", "", "{}", "true"),
        read(
            "network acl rule get", [](R r, C) { return show(r.NetworkAclRules->Get("r-1")); },
            P + "networkaclrules/r-1?", R"({"id":"r-1"})", R"({"id":"r-1"})"),
        read(
            "network acl rule list", [](R r, C) { return show(r.NetworkAclRules->List()); },
            P + "networkaclrules?", R"([{"id":"r-1"}])", R"([{"id":"r-1"}])"),
        read(
            "network acl rule list by acl",
            [](R r, C) { return show(r.NetworkAclRules->ListByNetworkAclId("acl-1")); },
            P + "networkaclrules?network_acl_id=acl-1", "[]", "[]"),
        read(
            "network acl rule list with options",
            [](R r, C) {
                // The preceding row covers the fixed filter network_acl_id; this one shows that
                // other keys can be passed as well.
                return show(r.NetworkAclRules->ListWithOptions({{"k", "v"}}));
            },
            P + "networkaclrules?k=v", "[]", "[]"),
        change(
            "network acl rule update addresses the argument id",
            [](R r, C) {
                // As with networks, the argument wins for the path: r-2 is addressed while the
                // body still says r-1. The reply holds just an id, so the result does too; the
                // rule number sent is not copied into it.
                return show(r.NetworkAclRules->Update(
                    "r-2", NetworkAclRule{.Id = "r-1", .RuleNumber = "200"}));
            },
            "PUT", P + "networkaclrules/r-2?", R"({"id":"r-1","ruleNumber":"200"})",
            R"({"id":"r-2"})", R"({"id":"r-2"})"),

        // Load-balancer rules
        change(
            "load balancer rule create",
            [](R r, C) {
                // Here PublicIpId keeps the key publicIpId. The private port, algorithm and
                // similar settings that are not set leave no trace in the body.
                return show(r.LoadBalancerRules->Create(
                    LoadBalancerRule{.Name = "web", .PublicIpId = "pip-1", .PublicPort = "80"}));
            },
            "POST", P + "loadbalancerrules?",
            R"({"name":"web","publicIpId":"pip-1","publicPort":"80"})", R"({"id":"lb-1"})",
            R"({"id":"lb-1"})"),
        change(
            "load balancer rule delete",
            [](R r, C) { return show(r.LoadBalancerRules->Delete("lb-1")); }, "DELETE",
            P + "loadbalancerrules/lb-1?", "", "{}", "ok"),
        answered(change(
                     "load balancer rule delete, error response",
                     [](R r, C) { return show(r.LoadBalancerRules->Delete("lb-1")); }, "DELETE",
                     P + "loadbalancerrules/lb-1?", "", "", notFoundText),
                 404, notFound),
        read(
            "load balancer rule get", [](R r, C) { return show(r.LoadBalancerRules->Get("lb-1")); },
            P + "loadbalancerrules/lb-1?", R"({"id":"lb-1","publicIp":"203.0.113.7"})",
            R"({"id":"lb-1","publicIp":"203.0.113.7"})"),
        read(
            "load balancer rule list", [](R r, C) { return show(r.LoadBalancerRules->List()); },
            P + "loadbalancerrules?", R"([{"id":"lb-1"}])", R"([{"id":"lb-1"}])"),
        read(
            "load balancer rule list with options",
            [](R r, C) {
                // Ends the read rows of load-balancer rules; the remaining ones change a rule and
                // show as "ok", apart from the update, which returns the record.
                return show(r.LoadBalancerRules->ListWithOptions({{"k", "v"}}));
            },
            P + "loadbalancerrules?k=v", "[]", "[]"),
        change(
            "load balancer rule remove stickiness",
            [](R r, C) {
                // Removing has no operation of its own: it is updateStickiness with the method
                // "none" and no parameters. The error row further down sends the same body by
                // calling the setter with "none" and an empty map.
                return show(r.LoadBalancerRules->RemoveLoadBalancerRuleStickinessPolicy("lb-1"));
            },
            "POST", P + "loadbalancerrules/lb-1?operation=updateStickiness",
            R"({"id":"lb-1","stickinessMethod":"none"})", "{}", "ok"),
        change(
            "load balancer rule set instances",
            [](R r, C) {
                // The rule id is repeated in the body next to the list. The instance ids keep the
                // order in which they were passed.
                return show(
                    r.LoadBalancerRules->SetLoadBalancerRuleInstances("lb-1", {"i-1", "i-2"}));
            },
            "POST", P + "loadbalancerrules/lb-1?operation=updateInstances",
            R"({"id":"lb-1","instanceIds":["i-1","i-2"]})", "{}", "ok"),
        change(
            "load balancer rule set no instances",
            [](R r, C) {
                // An empty list is omitted like any other empty field, so the body is
                // {"id":"lb-1"} and not one with "instanceIds":[]. Anyone changing how empty lists
                // are encoded will change this request.
                return show(r.LoadBalancerRules->SetLoadBalancerRuleInstances("lb-1", {}));
            },
            "POST", P + "loadbalancerrules/lb-1?operation=updateInstances", R"({"id":"lb-1"})",
            "{}", "ok"),
        change(
            "load balancer rule set stickiness",
            [](R r, C) {
                // The parameters are nested as one JSON object under stickinessPolicyParameters.
                // Their values are strings, so the hold time is "60" with quotes.
                return show(r.LoadBalancerRules->SetLoadBalancerRuleStickinessPolicy(
                    "lb-1", "LbCookie", {{"cookieName", "c"}, {"holdtime", "60"}}));
            },
            "POST", P + "loadbalancerrules/lb-1?operation=updateStickiness",
            R"({"id":"lb-1","stickinessMethod":"LbCookie",)"
            R"("stickinessPolicyParameters":{"cookieName":"c","holdtime":"60"}})",
            "{}", "ok"),
        change(
            "load balancer rule set empty stickiness",
            [](R r, C) {
                // An empty method name and an empty map both disappear, leaving the id alone. This
                // differs from removing the policy, which names the method "none" explicitly.
                return show(
                    r.LoadBalancerRules->SetLoadBalancerRuleStickinessPolicy("lb-1", "", {}));
            },
            "POST", P + "loadbalancerrules/lb-1?operation=updateStickiness", R"({"id":"lb-1"})",
            "{}", "ok"),
        answered(change(
                     "load balancer rule set stickiness, error response",
                     [](R r, C) {
                         // The request columns still apply to a failing call: the full body must
                         // have been sent before the 404 came back. The failure reaches the caller
                         // as the error inside the Status, with the same text that other services
                         // give.
                         return show(r.LoadBalancerRules->SetLoadBalancerRuleStickinessPolicy(
                             "lb-1", "none", {}));
                     },
                     "POST", P + "loadbalancerrules/lb-1?operation=updateStickiness",
                     R"({"id":"lb-1","stickinessMethod":"none"})", "", notFoundText),
                 404, notFound),
        change(
            "load balancer rule update addresses the record's id",
            [](R r, C) {
                // The method has no id argument, so the record's id serves the path and is sent in
                // the body as well.
                return show(r.LoadBalancerRules->Update(
                    LoadBalancerRule{.Id = "lb-1", .Name = "web", .PublicPort = "80"}));
            },
            "PUT", P + "loadbalancerrules/lb-1?", R"({"id":"lb-1","name":"web","publicPort":"80"})",
            R"({"id":"lb-1"})", R"({"id":"lb-1"})"),
    };
}

// These rows use the client instead of the registry, so their lambdas leave the first parameter
// unnamed. The paths start right after "/v1" and hold no service code or environment; service
// connections live under /v1/services/connections. The rows with a pending task return at once:
// the 201 reply gives its data as the result and the 202 delete gives true.
std::vector<Row> configurationRows() {
    // What follows the id and name of an otherwise empty environment. It starts with a comma and
    // ends with the closing brace, so a row writes {"id":"e-1" and appends it. The environment
    // without any id or name needs the comma gone: append(tail, 1) copies from index 1, giving
    // {"organization":... and so on.
    const std::string emptyEnvironmentTail =
        R"(,"organization":)" + emptyOrg + R"(,"serviceConnection":{},"users":null,"roles":null})";
    // An environment is sent with its nested objects and null lists even when just the name is
    // set, so creating "prod" sends much more than the name. The same tail appears in the results,
    // since a reply without those parts decodes to the same empty values.
    return {
        change(
            "environment create with only a name",
            [](R, C c) { return show(c.Environments->Create(Environment{.Name = "prod"})); },
            "POST", "/v1/environments?", R"({"name":"prod")" + emptyEnvironmentTail,
            R"({"id":"e-1","name":"prod"})", R"({"id":"e-1","name":"prod")" + emptyEnvironmentTail),
        // A configuration call never follows a task: one request, whatever the reply reports.
        answered(change(
                     "environment create with a pending task",
                     [](R, C c) { return show(c.Environments->Create(Environment{.Id = "e-1"})); },
                     "POST", "/v1/environments?", R"({"id":"e-1")" + emptyEnvironmentTail, "",
                     R"({"id":"e-1")" + emptyEnvironmentTail),
                 201, R"({"taskId":"t-9","taskStatus":"PENDING","data":{"id":"e-1"}})"),
        answered(change(
                     "environment delete with a pending task",
                     [](R, C c) { return show(c.Environments->Delete("e-1")); }, "DELETE",
                     "/v1/environments/e-1?", "", "", "true"),
                 202, R"({"taskId":"t-9","taskStatus":"PENDING"})"),
        answered(change(
                     "environment delete, error response",
                     [](R, C c) { return show(c.Environments->Delete("e-1")); }, "DELETE",
                     "/v1/environments/e-1?", "", "", notFoundText),
                 404, notFound),
        read(
            "environment get", [](R, C c) { return show(c.Environments->Get("e-1")); },
            "/v1/environments/e-1?", R"({"id":"e-1","name":"prod","unknown":true})",
            R"({"id":"e-1","name":"prod")" + emptyEnvironmentTail),
        read(
            "environment get with an empty id",
            [](R, C c) { return show(c.Environments->Get("")); }, "/v1/environments?",
            R"([{"id":"e-1"}])", std::string("{").append(emptyEnvironmentTail, 1)),
        read(
            "environment list", [](R, C c) { return show(c.Environments->List()); },
            "/v1/environments?", R"([{"id":"e-1"}])",
            R"([{"id":"e-1")" + emptyEnvironmentTail + "]"),
        read(
            "environment list with options",
            [](R, C c) {
                // Configuration services build their query in the same way, on a path without the
                // environment prefix.
                return show(c.Environments->ListWithOptions({{"name", "prod"}}));
            },
            "/v1/environments?name=prod", "[]", "[]"),
        change(
            "environment update addresses the argument id",
            [](R, C c) {
                // The path takes e-2 from the argument and the body keeps e-1 from the record. The
                // reply's e-2 is what the caller gets, with no name, because the reply has none.
                return show(c.Environments->Update("e-2", Environment{.Id = "e-1", .Name = "p"}));
            },
            "PUT", "/v1/environments/e-2?", R"({"id":"e-1","name":"p")" + emptyEnvironmentTail,
            R"({"id":"e-2"})", R"({"id":"e-2")" + emptyEnvironmentTail),
        read(
            "user get", [](R, C c) { return show(c.Users->Get("u-1")); }, "/v1/users/u-1?",
            R"({"id":"u-1","USERNAME":"ann"})",
            R"({"id":"u-1","username":"ann","roles":null,"organization":)" + emptyOrg + "}"),
        read(
            "user list", [](R, C c) { return show(c.Users->List()); }, "/v1/users?", "[]", "[]"),
        read(
            "user list with options",
            [](R, C c) {
                // In the get row above, the reply's USERNAME lands in username, another
                // case-insensitive match, and the absent organization appears as an empty object
                // instead of being left out.
                return show(c.Users->ListWithOptions({{"k", "v"}}));
            },
            "/v1/users?k=v", "[]", "[]"),
        answered(read(
                     "user get, error response", [](R, C c) { return show(c.Users->Get("u-1")); },
                     "/v1/users/u-1?", "", notFoundText),
                 404, notFound),
        read(
            "service connection get",
            [](R, C c) { return show(c.ServiceConnections->Get("sc-1")); },
            "/v1/services/connections/sc-1?", R"({"id":"sc-1","serviceCode":"compute"})",
            R"({"id":"sc-1","serviceCode":"compute"})"),
        read(
            "service connection list", [](R, C c) { return show(c.ServiceConnections->List()); },
            "/v1/services/connections?", R"([{"id":"sc-1"}])", R"([{"id":"sc-1"}])"),
        read(
            "service connection list with options",
            [](R, C c) {
                // The path shares the word services with the registry targets, but "connections"
                // follows it where those have a service code.
                return show(c.ServiceConnections->ListWithOptions({{"k", "v"}}));
            },
            "/v1/services/connections?k=v", "[]", "[]"),
        read(
            "organization get", [](R, C c) { return show(c.Organizations->Get("o-1")); },
            "/v1/organizations/o-1?", R"({"id":"o-1","users":[]})",
            R"({"id":"o-1","users":[],"environments":null,"roles":null})"),
        read(
            "organization list", [](R, C c) { return show(c.Organizations->List()); },
            "/v1/organizations?", "[]", "[]"),
        read(
            "organization list with options",
            [](R, C c) {
                // The get row above keeps the difference between an empty and an absent list:
                // users is [] in the reply and stays [], while environments and roles, which the
                // reply lacks, come out as null.
                return show(c.Organizations->ListWithOptions({{"k", "v"}}));
            },
            "/v1/organizations?k=v", "[]", "[]"),
    };
}

// Plays each row against a real socket server and compares both sides of the exchange: the text of
// the result and the one request that was recorded.
TEST(TypedServices, EveryOperationOnTheWire) {
    std::vector<Row> rows;
    // The braces hold function pointers, which works because the four builders have the same
    // signature. A new builder must be added to this list, or its rows never run.
    for (auto part : {computeRows, networkRows, vpcRows, configurationRows}) {
        for (auto& row : part()) {
            // The vector returned by part() lives for the whole inner loop and is not used
            // afterwards, so its rows can be moved out.
            rows.push_back(std::move(row));
        }
    }
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh server per row keeps the recorded requests and queued replies apart, so a row
        // that fails cannot disturb the next.
        test::HttpTestServer server;
        // Exactly one reply is queued, and before the call, as the operation blocks until it is
        // answered.
        server.enqueue(replyOf(row.status, row.reply));
        // "/v1" here and the "svc" and "env" passed below are the parts that the expected targets
        // spell out.
        const VtrClient client(server.url() + "/v1", "key-1");
        const auto resources =
            std::dynamic_pointer_cast<const Resources>(*client.GetResources("svc", "env"));
        ASSERT_NE(resources, nullptr);

        // The call has to run before the requests are read. It is an EXPECT, so the wire checks
        // below still report when the result is wrong.
        EXPECT_EQ(row.call(*resources, client), row.want);

        const auto requests = server.requests();
        // One request and no more: this is what proves that a finished task is not fetched and
        // that an error reply is not retried. It also guards the index below.
        ASSERT_EQ(requests.size(), 1u);
        const auto& request = requests[0];
        EXPECT_EQ(request.method, row.method);
        // Compared as raw text, so the encoding, the order of query keys and the trailing "?" are
        // all pinned.
        EXPECT_EQ(request.target, row.target);
        EXPECT_EQ(request.header("VT-Api-Key"), "key-1");
        // Tests whether a body is expected, not whether it has content. A start operation expects
        // "" and so takes this branch with a Content-Length of 0.
        if (row.body) {
            // The length is counted in bytes of the expected text: "2" for the body {}.
            EXPECT_EQ(request.header("Content-Length"), std::to_string(row.body->size()));
            EXPECT_EQ(request.body, *row.body);
        } else {
            // An empty body alone would not tell a GET without a body from one that declares a
            // zero length, so both headers that can announce a body must be missing.
            EXPECT_FALSE(request.header("Content-Length").has_value());
            EXPECT_FALSE(request.header("Transfer-Encoding").has_value());
            EXPECT_EQ(request.body, "");
        }
    }
}

// Complements the Exists rows of the table: false is reserved for a 404 that the API itself
// reported, and a server that cannot be reached must not be read as "does not exist".
TEST(TypedServices, ExistsWithATransportErrorAnswersTheError) {
    // Declared outside the block because the address is needed after the server is gone.
    std::string url;
    {
        test::HttpTestServer closed;  // its port is free again once it is gone
        url = closed.url();
    }
    // Building the client and taking the registry succeed although nothing listens at the address;
    // the failure appears with the first request.
    const VtrClient client(url + "/v1", "key-1");
    const auto resources =
        std::dynamic_pointer_cast<const Resources>(*client.GetResources("svc", "env"));
    const auto exists = resources->Instances->Exists("i-1");
    ASSERT_FALSE(exists.has_value());
    // The error is not an API error response, so a caller can tell a failed connection from an
    // answer by its type.
    EXPECT_EQ(exists.error().as<VtrErrorResponse>(), nullptr);
    // Just the presence of a text is checked, as the wording of a connection failure depends on
    // the platform.
    EXPECT_FALSE(exists.error().text().empty());
}

}  // namespace
}  // namespace vantro::client
