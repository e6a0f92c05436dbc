/*
 * Opens a file read-only and ties its descriptor to one owner, which closes it on destruction or
 * when another file is moved in.
 */
#include "conf/config-file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/fsutil/read-file.hpp"

namespace conf {

namespace {

std::unexpected<Error> systemError(std::string_view op, const std::string& path, int err) {
    return Fail(std::string(op) + " " + path + ": " + std::strerror(err), err);
}

}  // namespace

ConfigFile::ConfigFile(ConfigFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

ConfigFile& ConfigFile::operator=(ConfigFile&& other) noexcept {
    // Without this test, a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

ConfigFile::~ConfigFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Result<std::string> ConfigFile::ReadAll() { return fsutil::ReadAll(fd_, path_); }

Result<ConfigFile> OpenConfigFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // errno is passed by value here, before the message is built, since building strings may
        // change it.
        return systemError("open", path, errno);
    }
    return ConfigFile(fd, path);
}

}  // namespace conf
