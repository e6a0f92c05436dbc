#include "platform/fsutil/read-file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fsutil {

namespace {

// The caller passes errno by value, so building the text here cannot change the code that is
// reported.
std::unexpected<Error> systemFailure(const char* op, const std::string& path, int err) {
    return Fail(std::string(op) + " " + path + ": " + std::strerror(err), err);
}

}  // namespace

Result<std::string> ReadAll(int fd, const std::string& path) {
    std::string out;
    // A regular file's size is known, so a large one is read without the
    // string growing and copying itself on the way; any other descriptor,
    // or a file that changes meanwhile, is still read to its end.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        out.reserve(static_cast<size_t>(st.st_size));
    }
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return systemFailure("read", path, errno);
        }
        if (n == 0) {
            return out;
        }
        out.append(chunk, static_cast<size_t>(n));
    }
}

Result<std::string> ReadFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return systemFailure("open", path, errno);
    }
    // The result is held so that the descriptor is closed on failure as well; ReadAll leaves it
    // open.
    Result<std::string> bytes = ReadAll(fd, path);
    ::close(fd);
    return bytes;
}

}  // namespace fsutil
