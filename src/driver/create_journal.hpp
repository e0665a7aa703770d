// The journal of what a create asked the cloud for, kept beside the machine's key files: the
// host saves the record only before Create and after its success, so a create that fails or is
// cut short leaves its IDs here and nowhere else.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/error.hpp"
#include "driver/create_stop.hpp"
#include "driver/driver.hpp"
#include "json/fields.hpp"

namespace vantro::driver {

inline constexpr std::string_view kJournalFile = "create-journal.json";

// What an entry asks for.
inline constexpr std::string_view kInstanceEntry = "instance";
inline constexpr std::string_view kPublicIpEntry = "publicIp";
inline constexpr std::string_view kRuleEntry = "portForwardingRule";

// One creating request. It is written before the request goes out, so an entry with neither
// a task nor an ID is a request whose answer never came (or came without an ID).
struct JournalEntry {
    std::string Kind{};
    std::string TaskId{};      // the task that makes it, once a reply names one
    std::string Id{};          // the ID of what it made, once known
    std::string VolumeId{};    // an instance's data volume, once found
    std::string PublicIpId{};  // the address a rule is on
    friend bool operator==(const JournalEntry&, const JournalEntry&) = default;
};

struct CreateJournal {
    std::vector<JournalEntry> Entries;
};

// StorePath/machines/MachineName/create-journal.json.
std::string journalPath(const Driver& d);

// The journal at `path`; an empty one when there is no file. A file that cannot be read or is
// not a journal is an error: it may name what is still on the cloud.
Expected<CreateJournal> readJournal(const std::string& path);

// Replaces the file whole, owner-only: a process killed at any point leaves either the old
// journal or the new one. An empty journal removes the file.
Status writeJournal(const std::string& path, const CreateJournal& journal);

// Removes the file; no file is no error.
Status removeJournal(const std::string& path);

// "instance", "public IP" or "port-forwarding rule".
std::string kindName(const JournalEntry& entry);
// "instance i-1", "public IP of task t-9", "port-forwarding rule whose ID never came".
std::string describe(const JournalEntry& entry);

// The journal of one create as it goes: each change is written through at once. After a stop
// of the create (the host has gone) it takes no new entry, so nothing more is asked for.
class JournalWriter {
  public:
    JournalWriter(std::string path, std::shared_ptr<const CreateStop> stop,
                  CreateJournal start = {})
        : file(std::move(path)), stop(std::move(stop)), current(std::move(start)) {}

    // Notes a request about to go out; an error means it must not be sent.
    Status begin(std::string_view kind, std::string publicIpId = {});
    // What the last request's reply said. A journal that cannot be written then keeps the
    // change in memory, for this process's own undo, and says so on the error stream.
    void noteTask(const std::string& taskId);
    void made(const std::string& id);
    void nothingMade();
    void noteVolume(const std::string& volumeId);
    // An entry that is undone, or was never made.
    void drop(std::size_t index);

    const CreateJournal& journal() const { return current; }

  private:
    void save();

    std::string file;
    std::shared_ptr<const CreateStop> stop;
    CreateJournal current;
};

}  // namespace vantro::driver

template <>
inline constexpr auto vantro::json::json_fields<vantro::driver::JournalEntry> = std::tuple{
    field("Kind", &vantro::driver::JournalEntry::Kind),
    field("TaskId", &vantro::driver::JournalEntry::TaskId),
    field("Id", &vantro::driver::JournalEntry::Id),
    field("VolumeId", &vantro::driver::JournalEntry::VolumeId),
    field("PublicIpId", &vantro::driver::JournalEntry::PublicIpId),
};

template <>
inline constexpr auto vantro::json::json_fields<vantro::driver::CreateJournal> = std::tuple{
    field("Entries", &vantro::driver::CreateJournal::Entries),
};
