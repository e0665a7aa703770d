// What an account holds that no machine of the local store knows of: instances and public IPs
// that no stored record names and no create journal lists, the remains of creates that failed
// before the driver undid them, or of machines whose store was deleted.
#pragma once

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "cli/arguments.hpp"
#include "cli/table.hpp"
#include "client/services/vantro/instance.hpp"
#include "client/services/vantro/public_ip.hpp"
#include "common/error.hpp"

namespace vantro::cli {

// The IDs that the machines of one store record or journal.
struct KnownIds {
    std::set<std::string> instances;
    std::set<std::string> publicIps;
};

// MACHINE_STORAGE_PATH, else ~/.docker/machine, as Docker Machine finds its store.
std::string storePath(const Getenv& getenv);

// Every machine's config.json and create journal under storePath/machines. A store without
// machines knows nothing; a file that cannot be read is an error, since what it names would
// otherwise be shown as left over.
Expected<KnownIds> readStore(const std::string& storePath);

struct Leftovers {
    std::vector<client::Instance> instances;
    std::vector<client::PublicIp> publicIps;
};

// The records that `known` does not name. With a prefix, instances whose name starts with it,
// and addresses that forward to such an instance or to none at all (nothing tells whose those
// are).
Leftovers findLeftovers(const std::vector<client::Instance>& instances,
                        const std::vector<client::PublicIp>& publicIps, const KnownIds& known,
                        const std::string& namePrefix);

Table leftoversTable(const Leftovers& leftovers);
// {"instances":[...],"publicIps":[...]}, each record with the API's keys.
std::string leftoversJson(const Leftovers& leftovers);

std::string leftoversHelp();

// The command: reads the store and lists; changes nothing, locally or on the cloud.
int runLeftovers(const Arguments& a, const Getenv& getenv, std::ostream& out, std::ostream& err);

}  // namespace vantro::cli
