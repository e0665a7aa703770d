// A file is read after a non-blocking open: a FIFO opened for reading would otherwise wait for
// a writer forever.
#include "driver/local_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace vantro::driver {
namespace {

// Owns the descriptor, so each early return in readLocalFile closes it. A negative value, left by
// a failed open, is not closed.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// The caller passes errno as an argument, so its value is taken before the string building here
// can change it.
Error cause(std::string_view op, const std::string& path, int err) {
    return Error(std::string(op) + " " + path + ": " + std::strerror(err));
}

}  // namespace

Expected<std::string> readLocalFile(const std::string& path, std::size_t maxBytes) {
    const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (file.fd < 0) {
        return fail(cause("open", path, errno));
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) {
        return fail(cause("stat", path, errno));
    }
    // The check looks at the open descriptor, not at the path again, so the file that is checked
    // is the file that is read.
    if (!S_ISREG(st.st_mode)) {
        return fail(path + " is not a regular file");
    }
    std::string data;
    std::array<char, 16384> buf{};
    for (;;) {
        const ssize_t n = ::read(file.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(cause("read", path, errno));
        }
        if (n == 0) {
            return data;
        }
        data.append(buf.data(), static_cast<std::size_t>(n));
        // Tested after each chunk, so memory holds at most one buffer beyond the limit. With a
        // limit of 65536, four full reads pass and one more byte fails.
        if (data.size() > maxBytes) {
            return fail(path + " is larger than " + std::to_string(maxBytes) + " bytes");
        }
    }
}

Status writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return fail(std::string(std::strerror(errno)));
        }
        // A short write drops just the bytes that were taken, and the loop goes on with the rest.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace vantro::driver
