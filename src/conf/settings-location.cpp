/*
 * Derives the data directory and the configuration path from the process's directory and two
 * environment variables, which are read on each call, so .env must be loaded beforehand for its
 * values to count.
 */
#include "conf/settings-location.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/pathutil/pathutil.hpp"

namespace conf {

namespace {

// An empty variable counts as unset, as if the line in .env were missing.
std::string envOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

Result<std::string> WorkingDirectory() {
    // With a null buffer getcwd allocates one itself, which is why it is freed below.
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr) {
        const int err = errno;
        return Fail(std::string("getwd: ") + std::strerror(err), err);
    }
    std::string dir = cwd;
    std::free(cwd);
    return dir;
}

std::string DataDirectory(const std::string& workingDir) {
    std::string dataDir = envOrEmpty("DIR_DATA");
    if (!dataDir.empty()) {
        return dataDir;
    }
    return workingDir.empty() ? std::string(".data") : pathutil::Join({workingDir, ".data"});
}

std::string ConfigFilePath(const std::string& dataDir) {
    const std::string configFile = envOrEmpty("CONFIG_FILE");
    if (configFile.empty()) {
        return pathutil::Join({dataDir, "config.yml"});
    }
    if (configFile.front() != '/') {
        // A CONFIG_FILE of "site.yml" with the data directory "/srv/d" gives "/srv/d/site.yml".
        return pathutil::Join({dataDir, configFile});
    }
    return configFile;
}

}  // namespace conf
