// The leveled logger. Each line is assembled first and handed to the kernel in as few writes as
// it takes, under one lock, so lines from concurrent calls never interleave.
#include "common/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

namespace vantro::log {
namespace {

std::atomic<bool> debugOn{false};
std::mutex writeMutex;

void writeLine(int fd, std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::lock_guard lock(writeMutex);
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // a closed stream loses log lines, nothing else
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void setDebug(bool on) {
    debugOn.store(on);
}
bool debugEnabled() {
    return debugOn.load();
}

void Debug(std::string_view line) {
    if (debugEnabled()) {
        writeLine(STDERR_FILENO, line);
    }
}
void Info(std::string_view line) {
    writeLine(STDOUT_FILENO, line);
}
void Warn(std::string_view line) {
    writeLine(STDOUT_FILENO, line);
}
void Error(std::string_view line) {
    writeLine(STDERR_FILENO, line);
}

}  // namespace vantro::log
