// The journal is small and rewritten whole at each change: a temporary file beside it, written
// with one unbuffered write, then renamed over it, so no reader ever sees half of one. What a
// write hands the kernel outlives the process, however it is killed; the file is not synced to
// the disk, which would cost a create tens of milliseconds on a busy disk for the case of the
// whole host going down, where `vantro leftovers` still finds what is left.
#include "driver/create_journal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "common/log.hpp"
#include "common/quote.hpp"
#include "driver/identity.hpp"
#include "driver/local_file.hpp"
#include "json/codec.hpp"

namespace vantro::driver {
namespace {

std::string systemError(const std::string& what, const std::string& path) {
    return what + " " + quote(path) + ": " + std::strerror(errno);
}

}  // namespace

std::string journalPath(const Driver& d) {
    return ResolveStorePath(d, kJournalFile);
}

Expected<CreateJournal> readJournal(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) {
            return CreateJournal{};
        }
        return fail(systemError("cannot read the create journal", path));
    }
    const std::string data((std::istreambuf_iterator<char>(in)), {});
    CreateJournal journal;
    if (!json::decodeInto(journal, data).ok()) {
        return fail("the create journal " + quote(path) + " is damaged");
    }
    return journal;
}

Status writeJournal(const std::string& path, const CreateJournal& journal) {
    if (journal.Entries.empty()) {
        return removeJournal(path);
    }
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(systemError("cannot write the create journal", temporary));
    }
    auto written = writeAll(fd, json::encode(journal) + "\n");
    if (::close(fd) != 0 && written) {
        written = fail(std::string(std::strerror(errno)));
    }
    if (!written) {
        ::unlink(temporary.c_str());
        return fail("cannot write the create journal " + quote(temporary) + ": " +
                    written.error().text());
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const auto error = systemError("cannot write the create journal", path);
        ::unlink(temporary.c_str());
        return fail(error);
    }
    return {};
}

Status removeJournal(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return fail(systemError("cannot remove the create journal", path));
    }
    return {};
}

std::string kindName(const JournalEntry& entry) {
    return entry.Kind == kInstanceEntry   ? "instance"
           : entry.Kind == kPublicIpEntry ? "public IP"
                                          : "port-forwarding rule";
}

std::string describe(const JournalEntry& entry) {
    const std::string what = kindName(entry);
    if (!entry.Id.empty()) {
        return what + " " + entry.Id;
    }
    if (!entry.TaskId.empty()) {
        return what + " of task " + entry.TaskId;
    }
    return what + " whose ID never came";
}

Status JournalWriter::begin(std::string_view kind, std::string publicIpId) {
    if (stop && stop->requested()) {
        return fail("the host has gone away, so the create stops here");
    }
    current.Entries.push_back(
        JournalEntry{.Kind = std::string(kind), .PublicIpId = std::move(publicIpId)});
    if (auto s = writeJournal(file, current); !s) {
        current.Entries.pop_back();
        return s;
    }
    return {};
}

void JournalWriter::noteTask(const std::string& taskId) {
    if (!current.Entries.empty()) {
        current.Entries.back().TaskId = taskId;
        save();
    }
}

void JournalWriter::made(const std::string& id) {
    if (!current.Entries.empty()) {
        current.Entries.back().Id = id;
        save();
    }
}

void JournalWriter::nothingMade() {
    if (!current.Entries.empty()) {
        drop(current.Entries.size() - 1);
    }
}

void JournalWriter::noteVolume(const std::string& volumeId) {
    for (auto& entry : current.Entries) {
        if (entry.Kind == kInstanceEntry) {
            entry.VolumeId = volumeId;
        }
    }
    save();
}

void JournalWriter::drop(std::size_t index) {
    if (index < current.Entries.size()) {
        current.Entries.erase(current.Entries.begin() + static_cast<std::ptrdiff_t>(index));
        save();
    }
}

void JournalWriter::save() {
    if (auto s = writeJournal(file, current); !s) {
        log::Error(s.error().text());
    }
}

}  // namespace vantro::driver
