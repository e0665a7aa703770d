// Undoing what a create made, from its journal: newest first, so the address goes before the
// instance it forwards to. What is already gone counts as done, as it does for removal.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "client/options.hpp"
#include "client/services/vantro/resources.hpp"
#include "common/error.hpp"
#include "driver/create_journal.hpp"
#include "driver/driver.hpp"

namespace vantro::driver {

// Undoes the entries of the journal, dropping each one that is done or that made nothing.
// Rules on an address of this create go with it; rules on an address the record held before
// are deleted. Tasks that the journal names without an ID are followed, as `poll` follows
// them, until `deadline`. Gives nothing when everything is undone, else the first error; the
// journal then holds what is left on the cloud.
std::optional<Error> undoJournal(const Driver& d, const client::Resources& resources,
                                 JournalWriter& journal, const client::PollPolicy& poll,
                                 std::chrono::steady_clock::time_point deadline);

// "; left on the cloud: instance i-1, public IP ip-2", or "" for an empty journal.
std::string leftOnTheCloud(const CreateJournal& journal);

}  // namespace vantro::driver
